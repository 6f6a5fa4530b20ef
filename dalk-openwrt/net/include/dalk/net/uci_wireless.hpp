#pragma once
// The sections of the wireless configuration as the ubus uci object returns
// them: interface (wifi-iface) and radio (wifi-device) records, how a "get"
// reply's values become records, and how an interface is written back.

#include <dalk/device/wifi.hpp>
#include <dalk/shared/error.hpp>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dalk::net {

struct UciWirelessIface {
  std::string name;  // the section name (".name" or "name")
  std::string device;
  std::string network;
  std::string mode;
  std::string ssid;
  std::string encryption;
  std::optional<std::string> key;  // the WiFi password; never logged
  std::optional<std::string> disabled;
  friend bool operator==(const UciWirelessIface&, const UciWirelessIface&) = default;
};

struct UciWirelessRadio {
  std::string name;
  std::string path;
  std::optional<std::string> disabled;
  friend bool operator==(const UciWirelessRadio&, const UciWirelessRadio&) = default;
};

// A UCI boolean as the platform reads it: "1", "yes", "on", "true" or
// "enabled" is true, "0", "no", "off", "false" or "disabled" false. Absent,
// or any other text, the option has its default, `otherwise`.
bool uci_boolean(const std::optional<std::string>& value, bool otherwise);

// Section name -> record, in the reply's order (callers must not rely on
// any order).
template <typename T>
using SectionMap = std::vector<std::pair<std::string, T>>;

// `values_json` is the JSON text of a "get" reply's "values" object. Every
// section must read, else the reader's error (type, missing or duplicate
// field).
Result<SectionMap<UciWirelessIface>> read_wireless_ifaces(std::string_view values_json);
Result<SectionMap<UciWirelessRadio>> read_wireless_radios(std::string_view values_json);

// The seven option members of a "set": device, network, mode, ssid,
// encryption, key and disabled (null when absent). The name is not written.
nlohmann::json to_json(const UciWirelessIface& iface);

// The interfaces whose device is `radio`, in map order.
std::vector<UciWirelessIface> ifaces_of_radio(const SectionMap<UciWirelessIface>& ifaces,
                                              std::string_view radio);
// The first interface with this SSID and mode text.
std::optional<UciWirelessIface> find_iface_by_ssid_and_mode(std::vector<UciWirelessIface> ifaces,
                                                            std::string_view ssid,
                                                            device::WifiMode mode);

enum class UciSectionType { WifiDevice, WifiIface };
enum class UciMethod { Get, Set, Add, Commit, Revert };
enum class WifiCommand { Up, Down, Reload, Config };
std::string_view text_of(UciSectionType type);  // "wifi-device", "wifi-iface"
std::string_view text_of(UciMethod method);     // "get", "set", "add", "commit", "revert"
std::string_view text_of(WifiCommand command);  // "up", "down", "reload", "config"
inline constexpr std::string_view kHtModeNoHt = "NOHT";

}  // namespace dalk::net
