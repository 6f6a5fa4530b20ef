// Construction, plain queries, system operations, passwords and the
// station network settings of the OpenWrt manager.

#include <dalk/openwrt/openwrt_manager.hpp>

#include "platform_cache.hpp"

#include "dalk/shared/utf8.hpp"

#include <dalk/openwrt/command.hpp>
#include <dalk/openwrt/shadow.hpp>
#include <dalk/shared/change_owner.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/process.hpp>
#include <dalk/shared/runtime.hpp>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stop_token>

namespace dalk::openwrt {

using device::DeviceState;
using device::ManagerError;
using device::ManagerResult;

namespace {

constexpr const char* kManager = "dalk_openwrt::manager";
constexpr const char* kUnix = "dalk_openwrt::unix";

ManagerError shadow_error(const ShadowError& e) { return ManagerError::shadow_file(Error(e.text), e.debug()); }
ManagerError unix_failure(const UnixError& e) { return ManagerError::unix_error(e.to_error(), e.debug()); }
// Keeps the plain message for display and a structured form for debugging; code 2, for instance,
// starts as "Os { code: 2, message: ".
ManagerError io_failure(const std::error_code& ec) {
  return ManagerError::io(Error(ec.message()), fmt::format("Os {{ code: {}, message: {} }}", ec.value(),
                                                           device::debug_quoted(ec.message())));
}

// An absent option and a malformed address both come back as nullopt; the error_code overload
// keeps bad text from throwing.
std::optional<boost::asio::ip::address_v4> parse_ipv4(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v4(*text, ec);
  if (ec) return std::nullopt;
  return address;
}

// The UCI batch that writes the station settings and commits them.
std::string network_config_batch(const device::StaNetworkConfig& config) {
  constexpr const char* kSection = "network.wifi_sta";
  std::vector<std::string> lines;
  auto set = [&](const char* option, const std::string& value) {
    // Values go between single quotes unescaped. That holds because they are fixed words or
    // printed IP addresses; free text would need escaping first.
    lines.push_back(fmt::format("set {}.{}='{}'", kSection, option, value));
  };
  if (std::holds_alternative<device::StaDhcp>(config)) {
    set("proto", "dhcp");
    // Addresses from an earlier static set-up must not linger beside the DHCP protocol.
    for (const char* option : {"ipaddr", "netmask", "gateway", "dns"}) {
      lines.push_back(fmt::format("delete {}.{}", kSection, option));
    }
  } else {
    const auto& fixed = std::get<device::StaStatic>(config);
    set("proto", "static");
    set("ipaddr", fixed.address.to_string());
    set("netmask", fixed.netmask.to_string());
    set("gateway", fixed.gateway.to_string());
    std::string dns;
    for (const auto& server : fixed.dns_servers) {
      if (!dns.empty()) dns += ' ';
      dns += server.to_string();
    }
    set("dns", dns);
  }
  lines.push_back(fmt::format("commit {}", kSection));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

namespace {

// The shell library's answer to one set-up stage question; any failure
// reads as no.
boost::asio::awaitable<bool> shell_check(std::string sh, std::string library, const char* function) {
  // The function runs only if the library could be sourced. The strings are parameters by value
  // because the callers may return the awaitable before it has started; the function name is a
  // bare pointer and so has to be a literal.
  auto done = co_await run_command(std::move(sh), make_args("-c", fmt::format(". {} && {}", library, function)));
  co_return done.has_value();
}

// The order decides: a device that answers yes to both questions counts as factory default.
boost::asio::awaitable<DeviceState> shell_stage(std::string sh, std::string library) {
  // Awaited results go to named values first: GCC 12 mishandles co_await
  // inside an if condition.
  const bool factory_default = co_await shell_check(sh, library, "is_factory_default");
  if (factory_default) co_return DeviceState::FactoryDefault;
  const bool setup_pending = co_await shell_check(sh, library, "is_setup_pending");
  if (setup_pending) co_return DeviceState::DeviceSetup;
  co_return DeviceState::Operational;
}

}  // namespace

// What the manager remembers between calls: the set-up stage, kept while the flag files are
// unchanged, and whether root lacks a password. Methods that change either one (set_password,
// factory_reset, clear_setup_flags) have to drop the matching cache.
struct PlatformCaches {
  explicit PlatformCaches(const OpenWrtOptions& options)
      : stage(options.paths.setup_flag_files,
              // Copies of the paths only: the watcher's reads may outlive the manager.
              [sh = options.paths.sh, library = options.paths.kelo_defaults_lib] { return shell_stage(sh, library); },
              options.setup_flag_poll_interval),
        password(options.shadow_recheck_interval) {}
  SetupStageCache stage;
  PasswordPresenceCache password;
};

// The caches are built from the options_ member, since the parameter has been moved from by then;
// options_ must therefore stay declared before caches_. Only the sending ends of the two channels
// are kept, and receivers are made on subscription.
OpenWrtManager::OpenWrtManager(time::Timezone initial_zone, std::shared_ptr<device::WifiManager> wifi,
                               std::string device_name, OpenWrtOptions options)
    : device_name_(std::move(device_name)),
      wifi_(std::move(wifi)),
      options_(std::move(options)),
      zone_tx_(watch::channel(std::move(initial_zone)).first),
      events_tx_(broadcast::channel<device::PlatformEvent>(device::kPlatformEventCapacity).first),
      caches_(std::make_unique<PlatformCaches>(options_)) {
  // An unreadable identity does not stop the manager from starting; firmware_ just stays as it was
  // default-constructed.
  auto identity = options_.read_firmware_identity();
  if (identity) {
    firmware_ = std::move(*identity);
  } else {
    log::error(kManager, "Failed to load DALK info", {log::str("error", identity.error().chain())});
  }
}

// Defined here because deleting the caches needs PlatformCaches to be a complete type.
OpenWrtManager::~OpenWrtManager() = default;

time::Timezone OpenWrtManager::timezone() const { return zone_tx_.borrow(); }
watch::Receiver<time::Timezone> OpenWrtManager::timezone_receiver() const { return zone_tx_.subscribe(); }
broadcast::Receiver<device::PlatformEvent> OpenWrtManager::subscribe_events() const {
  return events_tx_.subscribe();
}

boost::asio::awaitable<std::optional<device::FirmwareIdentity>> OpenWrtManager::firmware_info() {
  co_return firmware_;
}

// Waits for the installer to end and turns its exit into a message: code 1 is reported as an
// invalid image, while other nonzero codes and an end without a code give the general failure. Its
// output is passed on before the code is judged, so it shows up for failures as well.
boost::asio::awaitable<Status> OpenWrtManager::system_upgrade(std::string image_path, bool keep_settings) {
  log::info(kManager, "Starting system upgrade",
            {log::dbg("keep_settings", keep_settings ? "true" : "false"), log::str("path", image_path)});
  std::vector<std::string> argv{options_.paths.sysupgrade};
  if (!keep_settings) argv.emplace_back("-n");
  argv.push_back(std::move(image_path));
  auto output = co_await process::run(std::move(argv));
  if (!output) co_return tl::unexpected(output.error());
  // The installer talks to the daemon's own console.
  std::fwrite(output->stdout_text.data(), 1, output->stdout_text.size(), stdout);
  std::fwrite(output->stderr_text.data(), 1, output->stderr_text.size(), stderr);
  // stdout may be buffered when it is not a terminal, whereas stderr is unbuffered by default, so
  // one flush is enough.
  std::fflush(stdout);

  if (!output->exit_code) {
    log::error(kManager, "Upgrade process terminated without exit code");
    co_return fail("Upgrade failed");
  }
  const int code = *output->exit_code;
  if (code == 1) {
    log::error(kManager, "Upgrade failed: invalid firmware image", {log::dbg("exit_code", std::to_string(code))});
    co_return fail("Invalid firmware image");
  }
  if (code != 0) {
    // Only a clean exit means the image was taken.
    log::error(kManager, "Upgrade failed", {log::dbg("exit_code", std::to_string(code))});
    co_return fail("Upgrade failed");
  }
  log::info(kManager, "System upgrade completed successfully");
  co_return Status();
}

// Answers once per marker: finding it also removes it, so the next call says false. The file work
// runs in run_blocking() to keep it off the coroutine's own thread of control.
boost::asio::awaitable<bool> OpenWrtManager::take_upgrade_result() {
  const std::filesystem::path marker = options_.paths.upgrade_result;
  // Lambdas are named before co_await: GCC 12 destroys a temporary one twice.
  auto job = [marker] {
    std::error_code ec;
    (void)std::filesystem::symlink_status(marker, ec);
    // A missing file sets ec as well, so the usual case of no marker ends here. symlink_status
    // does not follow links, so a dangling link still counts as a marker.
    if (ec) return false;
    if (!std::filesystem::remove(marker, ec) && ec) {
      log::error(kManager, "Failed to remove upgrade marker file",
                 {log::str("error", ec.message()), log::str("path", marker.string())});
    }
    // Still true when the removal failed; the marker is then reported again by the next call.
    return true;
  };
  co_return co_await run_blocking(std::move(job));
}

boost::asio::awaitable<ManagerResult<bool>> OpenWrtManager::check_password(std::optional<std::string> password) {
  const std::filesystem::path shadow = options_.paths.shadow;
  // Without a password this asks whether root has none, which the login
  // layers ask on every call: kept while the shadow file is unchanged.
  const bool presence_query = !password;
  // Filled by lookup() before the file is read. If the file changes during the read, the result is
  // stored under the older stamp and a later comparison of stamps misses.
  FileStamp stamp;
  if (presence_query) {
    if (auto known = caches_->password.lookup(shadow, stamp)) co_return *known;
  }
  auto job = [shadow, password = std::move(password)]() -> ManagerResult<bool> {
    auto entries = read_shadow_file(shadow);
    if (!entries) return tl::unexpected(shadow_error(entries.error()));
    for (const ShadowEntry& entry : *entries) {
      if (entry.username != "root") continue;
      // Comes before the check of the given password: while root has none, any password is
      // accepted, and the query without one gets its yes here.
      if (!entry.password) return true;
      if (!password) return false;
      return verify_password(*password, *entry.password);
    }
    // Without a root entry nothing matches, and root does not count as lacking a password.
    return false;
  };
  auto checked = co_await run_blocking(std::move(job));
  // Errors are not kept, so the next query reads the file again.
  if (presence_query && checked) caches_->password.store(stamp, *checked);
  co_return checked;
}

boost::asio::awaitable<ManagerResult<void>> OpenWrtManager::set_password(std::optional<std::string> password) {
  const std::filesystem::path shadow = options_.paths.shadow;
  // The job uses this for the mutex, so the manager has to outlive the call.
  auto job = [this, shadow, password = std::move(password)]() -> ManagerResult<void> {
    // Read, change and replace as one step, so two changes never interleave.
    std::lock_guard lock(shadow_mutex_);
    auto entries = read_shadow_file(shadow);
    if (!entries) return tl::unexpected(shadow_error(entries.error()));
    if (auto set = set_entry_password(*entries, "root", password); !set) {
      return tl::unexpected(shadow_error(set.error()));
    }
    // The new file is readable and writable by its owner alone, since it holds the password
    // hashes.
    auto written = replace_file(shadow, format_shadow_file(*entries),
                                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (!written) return tl::unexpected(io_failure(written.error()));
    return {};
  };
  auto result = co_await run_blocking(std::move(job));
  // A changed stamp would not be enough: within the recheck interval lookup() answers without
  // looking at the file. The drop also happens after a failure, which costs no more than one extra
  // read.
  caches_->password.drop();
  if (result) log::info(kManager, "System password updated", {log::str("username", "root")});
  co_return result;
}

// Stores the zone both by name and as a POSIX rule, for example Europe/Berlin with
// CET-1CEST,M3.5.0,M10.5.0/3. The steps run in order and the first failure ends the call, so
// subscribers hear of the new zone only after the system service has restarted with it.
boost::asio::awaitable<Status> OpenWrtManager::set_timezone(time::Timezone zone) {
  const auto& uci = options_.paths.uci;
  const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
      {uci, {"set", fmt::format("system.@system[0].zonename={}", zone.name())}},
      {uci, {"set", fmt::format("system.@system[0].timezone={}", zone.posix())}},
      {uci, {"commit", "system"}},
      {options_.paths.init_system, {"restart"}},
  };
  for (const auto& [program, args] : steps) {
    auto done = co_await run_command(program, args);
    if (!done) co_return tl::unexpected(done.error().to_error());
  }
  {
    // Comparing and sending are one step under the lock, so two calls cannot interleave here, and
    // receivers are not woken for a zone they already have. The scope ends before any further
    // co_await.
    std::lock_guard lock(zone_store_);
    if (!(zone_tx_.borrow() == zone)) zone_tx_.send(zone);
  }
  log::info(kManager, "System timezone updated", {log::dbg("timezone", zone.debug())});
  co_return Status();
}

boost::asio::awaitable<ManagerResult<void>> OpenWrtManager::factory_reset(bool hard) {
  std::vector<std::string> args{"factory_reset"};
  if (hard) args.emplace_back("--hard");
  auto done = co_await run_command(options_.paths.kelo, std::move(args));
  // The reset puts the set-up flags and the root account back.
  caches_->stage.drop();
  caches_->password.drop();
  if (!done) co_return tl::unexpected(unix_failure(done.error()));
  co_return ManagerResult<void>();
}

boost::asio::awaitable<Status> OpenWrtManager::reboot() {
  auto done = co_await run_command(options_.paths.reboot, make_args());
  if (!done) co_return tl::unexpected(done.error().to_error());
  co_return Status();
}

// This and is_setup_pending() ask the shell on each call and bypass the stage cache that
// device_state() uses.
boost::asio::awaitable<bool> OpenWrtManager::is_factory_default() {
  return shell_check(options_.paths.sh, options_.paths.kelo_defaults_lib, "is_factory_default");
}
boost::asio::awaitable<bool> OpenWrtManager::is_setup_pending() {
  return shell_check(options_.paths.sh, options_.paths.kelo_defaults_lib, "is_setup_pending");
}

boost::asio::awaitable<DeviceState> OpenWrtManager::device_state() { return caches_->stage.get(); }
// Answers at once without starting a read: nullopt before the first read and after a drop, until
// the stage has been read again.
std::optional<DeviceState> OpenWrtManager::kept_device_state() const { return caches_->stage.kept(); }

boost::asio::awaitable<Status> OpenWrtManager::clear_setup_flags() {
  // Read afresh instead of from the cache, as the flag to remove depends on the stage right now.
  const DeviceState state = co_await shell_stage(options_.paths.sh, options_.paths.kelo_defaults_lib);
  const char* function = nullptr;
  const char* failure = nullptr;
  // One call removes one flag. A factory-default device that also has set-up pending moves to that
  // stage and needs a second call to become operational.
  if (state == DeviceState::FactoryDefault) {
    function = "unset_factory_default";
    failure = "Failed to remove factory default flag, error: ";
  } else if (state == DeviceState::DeviceSetup) {
    function = "unset_setup_pending";
    failure = "Failed to remove setup pending flag, error: ";
  } else {
    // Neither flag is set, so a repeated call succeeds without doing anything.
    co_return Status();
  }
  auto done = co_await run_command(options_.paths.sh,
                                   make_args("-c", fmt::format(". {} && {}", options_.paths.kelo_defaults_lib, function)));
  // Comes before the error check, so device_state() reads the stage again even if the command
  // failed midway.
  caches_->stage.drop();
  if (!done) co_return fail(failure + done.error().display());
  co_return Status();
}

boost::asio::awaitable<void> OpenWrtManager::wait_for_shutdown() {
  std::vector<int> signals{SIGTERM, SIGQUIT};
  const int signal = co_await wait_for_any_signal(std::move(signals));
  log::info(kUnix, fmt::format("{} signal received. Waiting for {}s, then shutting down", signal_kind_debug(signal),
                               std::chrono::duration_cast<std::chrono::seconds>(options_.shutdown_grace).count()));
  // The grace is the running changes' too: none begins from now on, and
  // those running get until its end to finish (the stop logs any it cuts).
  const auto until = Clock::now() + options_.shutdown_grace;
  co_await ChangeOwner::process().stop(options_.shutdown_grace);
  // The time spent in stop() is part of the grace: with 10 s of grace and changes that finish
  // after 3 s, 7 s are slept. The full grace passes even if nothing was running.
  const auto left = until - Clock::now();
  if (left > Clock::duration::zero()) co_await sleep_for(left);
  log::info(kUnix, "Timeout reached. Forcefully shutting down...");
}

boost::asio::awaitable<ManagerResult<std::vector<std::uint8_t>>> OpenWrtManager::build_support_archive(bool encrypt) {
  // A copy, so that the blocking job does not reach into the manager.
  auto builder = options_.create_support_archive;
  // The blocking build cannot be abandoned half way, but a caller that is
  // cancelled (its client has gone) stops it at its next step; the await
  // below still lasts until the builder has returned.
  auto stop = std::make_shared<std::stop_source>();
  auto state = co_await boost::asio::this_coro::cancellation_state;
  // A cancellation that came before the handler is in place would not be delivered to it, so the
  // state is checked first.
  if (state.cancelled() != boost::asio::cancellation_type::none) stop->request_stop();
  auto slot = state.slot();
  // The handler shares ownership of the stop source, so it stays valid whatever happens to this
  // frame's own pointer.
  if (slot.is_connected()) slot.assign([stop](boost::asio::cancellation_type) { stop->request_stop(); });
  std::string failure;
  std::optional<std::vector<std::uint8_t>> built;
  try {
    // Both ways to fail, an error result and an exception, end up in the failure text and become
    // the same kind of error below.
    auto job = [builder, encrypt, token = stop->get_token()] { return builder(encrypt, token); };
    auto archive = co_await run_blocking(std::move(job));
    if (archive) {
      built = std::move(*archive);
    } else {
      failure = archive.error().display();
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The handler belongs to this build alone and must not stay in the slot for what the caller does
  // next.
  if (slot.is_connected()) slot.clear();
  if (built) co_return std::move(*built);
  co_return tl::unexpected(unix_failure(UnixError::support_archive(std::move(failure))));
}

// The configured name comes first; the kernel's is the fallback when UCI gives none.
boost::asio::awaitable<std::optional<std::string>> OpenWrtManager::hostname() {
  auto name = co_await uci_get(options_.paths.uci, "system.@system[0].hostname");
  if (name) co_return name;
  const std::filesystem::path file = options_.paths.kernel_hostname;
  auto job = [file]() -> std::optional<std::string> {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    // The kernel's file ends in a newline, so "OpenWrt\n" has to be trimmed to "OpenWrt".
    return std::string(utf8::trim(text.str()));
  };
  co_return co_await run_blocking(std::move(job));
}

// Gives a complete configuration or none: a missing or different protocol, or one missing or
// malformed address in a static set-up, yields nullopt instead of a half-filled result.
boost::asio::awaitable<std::optional<device::StaNetworkConfig>> OpenWrtManager::get_network_config() {
  const auto& uci = options_.paths.uci;
  const auto proto = co_await uci_get(uci, "network.wifi_sta.proto");
  if (!proto) co_return std::nullopt;
  if (*proto == "dhcp") co_return device::StaDhcp{};
  if (*proto != "static") co_return std::nullopt;

  device::StaStatic fixed;
  // Each field is paired with the option it is read from, so all three go through the same check.
  for (auto [option, field] : {std::pair{"ipaddr", &fixed.address}, std::pair{"netmask", &fixed.netmask},
                               std::pair{"gateway", &fixed.gateway}}) {
    auto address = parse_ipv4(co_await uci_get(uci, fmt::format("network.wifi_sta.{}", option)));
    if (!address) co_return std::nullopt;
    *field = *address;
  }
  // Unlike the three addresses above, DNS servers are optional: a missing option gives an empty
  // list. A single malformed server still rejects the whole configuration.
  const std::string dns = (co_await uci_get(uci, "network.wifi_sta.dns")).value_or("");
  std::istringstream pieces(dns);
  for (std::string piece; pieces >> piece;) {
    auto address = parse_ipv4(piece);
    if (!address) co_return std::nullopt;
    fixed.dns_servers.push_back(*address);
  }
  co_return fixed;
}

// The network is restarted only after the batch went through. If the restart itself fails, the
// error is returned but the new settings stay written.
boost::asio::awaitable<Status> OpenWrtManager::set_network_config(device::StaNetworkConfig config) {
  auto applied = co_await uci_batch(options_.paths.uci, network_config_batch(config));
  if (!applied) co_return applied;
  auto restarted = co_await run_command(options_.paths.init_network, make_args("restart"));
  if (!restarted) co_return tl::unexpected(restarted.error().to_error());
  co_return Status();
}

// A failed read of the addresses looks the same to the caller as a device without interfaces.
std::vector<NetInterface> OpenWrtManager::interfaces() const {
  auto entries = options_.if_addrs();
  return entries ? group_interfaces(*entries) : std::vector<NetInterface>{};
}

}  // namespace dalk::openwrt
