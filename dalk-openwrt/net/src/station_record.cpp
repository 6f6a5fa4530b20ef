#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <dalk/net/station_record.hpp>
#include <dalk/shared/atomic_file.hpp>
#include <dalk/shared/fd_io.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace dalk::net {

namespace fs = std::filesystem;

namespace {

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// A member that must be a text.
Result<std::string> text_member(const nlohmann::json& record, const char* name, std::string_view what) {
  const auto it = record.find(name);
  if (it == record.end() || !it->is_string())
    return fail(fmt::format("{} has no text \"{}\"", what, name));
  return it->get<std::string>();
}

// A member that is a text or null (absent in the configuration).
Result<std::optional<std::string>> optional_member(const nlohmann::json& record, const char* name,
                                                   std::string_view what) {
  const auto it = record.find(name);
  if (it == record.end() || !(it->is_string() || it->is_null()))
    return fail(fmt::format("{} has no text or null \"{}\"", what, name));
  if (it->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

Result<UciWirelessIface> read_iface(const nlohmann::json& record) {
  constexpr std::string_view what = "an interface";
  if (!record.is_object()) return fail("an interface is not a record");
  UciWirelessIface iface;
  std::string* texts[] = {&iface.name, &iface.device, &iface.network,
                          &iface.mode, &iface.ssid,   &iface.encryption};
  const char* names[] = {"name", "device", "network", "mode", "ssid", "encryption"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto value = text_member(record, names[i], what);
    if (!value) return tl::unexpected(std::move(value.error()));
    *texts[i] = std::move(*value);
  }
  auto key = optional_member(record, "key", what);
  if (!key) return tl::unexpected(std::move(key.error()));
  iface.key = std::move(*key);
  auto disabled = optional_member(record, "disabled", what);
  if (!disabled) return tl::unexpected(std::move(disabled.error()));
  iface.disabled = std::move(*disabled);
  return iface;
}

Result<UciWirelessRadio> read_radio(const nlohmann::json& record) {
  constexpr std::string_view what = "the radio";
  if (!record.is_object()) return fail("the radio is not a record");
  UciWirelessRadio radio;
  auto name = text_member(record, "name", what);
  if (!name) return tl::unexpected(std::move(name.error()));
  auto path = text_member(record, "path", what);
  if (!path) return tl::unexpected(std::move(path.error()));
  auto disabled = optional_member(record, "disabled", what);
  if (!disabled) return tl::unexpected(std::move(disabled.error()));
  radio.name = std::move(*name);
  radio.path = std::move(*path);
  radio.disabled = std::move(*disabled);
  return radio;
}

Result<std::optional<BootMoment>> read_before(const nlohmann::json& record) {
  const auto it = record.find("before");
  if (it == record.end()) return std::optional<BootMoment>();
  const auto boot = it->is_object() ? it->find("boot") : it->end();
  const auto ns = it->is_object() ? it->find("monotonic_ns") : it->end();
  if (boot == it->end() || !boot->is_string() || ns == it->end() || !ns->is_number_integer())
    return fail("the moment before the change is not a boot and a time");
  return std::optional<BootMoment>(BootMoment{boot->get<std::string>(), ns->get<std::int64_t>()});
}

Error os_error_of(const std::error_code& ec) { return Error(os_error_text(ec.value())); }

}  // namespace

std::optional<BootMoment> boot_moment_now() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string boot;
  if (!std::getline(in, boot) || boot.empty()) return std::nullopt;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return BootMoment{boot, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()};
}

std::string station_record_text(const StationRecord& saved) {
  const StationSettings& settings = saved.settings;
  nlohmann::json ifaces = nlohmann::json::array();
  for (const auto& iface : settings.ifaces) {
    nlohmann::json one = to_json(iface);
    one["name"] = iface.name;
    one["key"] = optional_text(iface.key);
    ifaces.push_back(std::move(one));
  }
  nlohmann::json radio = nlohmann::json::object();
  radio["name"] = settings.radio.name;
  radio["path"] = settings.radio.path;
  radio["disabled"] = optional_text(settings.radio.disabled);
  nlohmann::json record = nlohmann::json::object();
  record["ifaces"] = std::move(ifaces);
  record["radio"] = std::move(radio);
  if (saved.before) record["before"] = {{"boot", saved.before->boot}, {"monotonic_ns", saved.before->monotonic_ns}};
  return record.dump() + "\n";
}

Result<StationRecord> read_station_record_text(std::string_view text) {
  const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  if (record.is_discarded()) return fail("not one JSON document");
  if (!record.is_object()) return fail("not a record");
  const auto ifaces = record.find("ifaces");
  if (ifaces == record.end() || !ifaces->is_array()) return fail("no list of interfaces");
  const auto radio = record.find("radio");
  if (radio == record.end()) return fail("no radio");
  StationSettings settings;
  for (const auto& entry : *ifaces) {
    auto iface = read_iface(entry);
    if (!iface) return tl::unexpected(std::move(iface.error()));
    settings.ifaces.push_back(std::move(*iface));
  }
  auto read = read_radio(*radio);
  if (!read) return tl::unexpected(std::move(read.error()));
  settings.radio = std::move(*read);
  auto before = read_before(record);
  if (!before) return tl::unexpected(std::move(before.error()));
  return StationRecord{std::move(settings), std::move(*before)};
}

Status save_station_record(const fs::path& path, const StationRecord& record) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return tl::unexpected(os_error_of(ec));
  AtomicWriteOptions options;
  options.mode = fs::perms::owner_read | fs::perms::owner_write;
  options.sync_directory = true;
  auto written = write_file_atomically(path, station_record_text(record), options);
  if (!written) return tl::unexpected(os_error(written.error().error));
  return Status();
}

Result<std::optional<StationRecord>> load_station_record(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return std::optional<StationRecord>();
    return tl::unexpected(os_error(err != 0 ? err : EIO));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return tl::unexpected(os_error(EIO));
  auto record = read_station_record_text(text.str());
  if (!record) return tl::unexpected(std::move(record.error()));
  return std::optional<StationRecord>(std::move(*record));
}

Status remove_station_record(const fs::path& path) {
  std::error_code ec;
  const bool removed = fs::remove(path, ec);
  if (ec) return tl::unexpected(os_error_of(ec));
  if (removed) {
    if (auto synced = sync_directory(path.parent_path())) return tl::unexpected(os_error_of(synced));
  }
  return Status();
}

Status set_aside_station_record(const fs::path& path) {
  fs::path bad = path;
  bad += ".bad";
  std::error_code ec;
  fs::rename(path, bad, ec);
  if (ec) return tl::unexpected(os_error_of(ec));
  if (auto synced = sync_directory(path.parent_path())) return tl::unexpected(os_error_of(synced));
  return Status();
}

}  // namespace dalk::net
