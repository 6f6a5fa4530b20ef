#include <algorithm>
#include <array>
#include <dalk/json/record.hpp>
#include <dalk/net/uci_wireless.hpp>
#include <dalk/net/wifi_model.hpp>
#include <nlohmann/json.hpp>

namespace dalk::net {

namespace {

// One text field of a section record: its key (and the second key that
// fills it), and where it goes.
struct Slot {
  std::string_view key;
  std::string_view alias;
  std::string* text = nullptr;
  std::optional<std::string>* optional = nullptr;
};

template <std::size_t N>
void read_section(json::Reader& r, std::string_view record_name, std::array<Slot, N> slots) {
  if (r.peek() != '{') json::detail::fail_not_record(r, record_name);
  r.begin_object();
  std::array<bool, N> seen{};
  std::string_view key;
  while (r.next_key(key)) {
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (slots[i].key == key || (!slots[i].alias.empty() && slots[i].alias == key)) index = i;
    }
    if (index == N) {
      r.colon();
      r.skip_value();
      continue;
    }
    if (seen[index]) json::detail::fail_duplicate(r, slots[index].key);
    seen[index] = true;
    r.colon();
    if (slots[index].text != nullptr) {
      *slots[index].text = std::string(r.read_string());
    } else if (r.consume_null()) {
      slots[index].optional->reset();
    } else {
      *slots[index].optional = std::string(r.read_string());
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && slots[i].text != nullptr) json::detail::fail_missing(r, slots[i].key);
  }
}

template <typename T, typename ReadOne>
Result<SectionMap<T>> read_map(std::string_view text, ReadOne read_one) {
  json::Reader r(text);
  try {
    if (r.peek() != '{') r.invalid_type("a map");
    r.begin_object();
    SectionMap<T> map;
    std::string_view key;
    while (r.next_key(key)) {
      std::string name(key);
      r.colon();
      T record = read_one(r);
      auto same = std::find_if(map.begin(), map.end(),
                               [&](const auto& entry) { return entry.first == name; });
      if (same != map.end()) {
        same->second = std::move(record);
      } else {
        map.emplace_back(std::move(name), std::move(record));
      }
    }
    r.end_of_input();
    return map;
  } catch (const json::ReadFailure& failure) {
    return tl::unexpected(failure.error().to_error());
  }
}

}  // namespace

bool uci_boolean(const std::optional<std::string>& value, bool otherwise) {
  if (!value) return otherwise;
  constexpr std::array<std::string_view, 5> kTrue{"1", "yes", "on", "true", "enabled"};
  constexpr std::array<std::string_view, 5> kFalse{"0", "no", "off", "false", "disabled"};
  if (std::find(kTrue.begin(), kTrue.end(), *value) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), *value) != kFalse.end()) return false;
  return otherwise;
}

Result<SectionMap<UciWirelessIface>> read_wireless_ifaces(std::string_view values_json) {
  return read_map<UciWirelessIface>(values_json, [](json::Reader& r) {
    UciWirelessIface iface;
    read_section<8>(
        r, "UciWirelessIface",
        {Slot{"name", ".name", &iface.name}, Slot{"device", {}, &iface.device},
         Slot{"network", {}, &iface.network}, Slot{"mode", {}, &iface.mode},
         Slot{"ssid", {}, &iface.ssid}, Slot{"encryption", {}, &iface.encryption},
         Slot{"key", {}, nullptr, &iface.key}, Slot{"disabled", {}, nullptr, &iface.disabled}});
    return iface;
  });
}

Result<SectionMap<UciWirelessRadio>> read_wireless_radios(std::string_view values_json) {
  return read_map<UciWirelessRadio>(values_json, [](json::Reader& r) {
    UciWirelessRadio radio;
    read_section<3>(r, "UciWirelessRadio",
                    {Slot{"name", ".name", &radio.name}, Slot{"path", {}, &radio.path},
                     Slot{"disabled", {}, nullptr, &radio.disabled}});
    return radio;
  });
}

nlohmann::json to_json(const UciWirelessIface& iface) {
  nlohmann::json out = nlohmann::json::object();
  out["device"] = iface.device;
  out["network"] = iface.network;
  out["mode"] = iface.mode;
  out["ssid"] = iface.ssid;
  out["encryption"] = iface.encryption;
  out["key"] = iface.key ? nlohmann::json(*iface.key) : nlohmann::json(nullptr);
  out["disabled"] = iface.disabled ? nlohmann::json(*iface.disabled) : nlohmann::json(nullptr);
  return out;
}

std::vector<UciWirelessIface> ifaces_of_radio(const SectionMap<UciWirelessIface>& ifaces,
                                              std::string_view radio) {
  std::vector<UciWirelessIface> out;
  for (const auto& [name, iface] : ifaces) {
    if (iface.device == radio) out.push_back(iface);
  }
  return out;
}

std::optional<UciWirelessIface> find_iface_by_ssid_and_mode(std::vector<UciWirelessIface> ifaces,
                                                            std::string_view ssid,
                                                            device::WifiMode mode) {
  const std::string_view mode_text = uci_text(mode);
  for (auto& iface : ifaces) {
    if (iface.ssid == ssid && iface.mode == mode_text) return std::move(iface);
  }
  return std::nullopt;
}

std::string_view text_of(UciSectionType type) {
  return type == UciSectionType::WifiDevice ? "wifi-device" : "wifi-iface";
}

std::string_view text_of(UciMethod method) {
  static constexpr std::string_view texts[] = {"get", "set", "add", "commit", "revert"};
  return texts[static_cast<std::size_t>(method)];
}

std::string_view text_of(WifiCommand command) {
  static constexpr std::string_view texts[] = {"up", "down", "reload", "config"};
  return texts[static_cast<std::size_t>(command)];
}

}  // namespace dalk::net
