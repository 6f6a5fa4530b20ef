#pragma once
// The WiFi scan: iwinfo's scan reply read, each access point's encryption
// mapped, duplicates removed, ordered by signal, hidden and WPA3-only
// networks left out.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <dalk/device/wifi.hpp>
#include <dalk/net/wifi_tools.hpp>
#include <string>
#include <vector>

namespace dalk::net {

struct WifiScanEncryptionJson {
  bool enabled = false;
  std::vector<std::string> wep;
  std::vector<std::int32_t> wpa;
};

struct WifiScanResultJson {
  std::string ssid;
  std::string mode;
  std::int32_t signal = 0;
  WifiScanEncryptionJson encryption;
};

// "WifiScanEncryptionJson { enabled: true, wep: [\"open\"], wpa: [2] }".
std::string debug_text(const WifiScanEncryptionJson& encryption);

// The reply's "results" (the reader's error for any other shape).
Result<std::vector<WifiScanResultJson>> read_scan_reply(std::string_view reply);
// The kind of one access point's encryption; failures are warned and
// returned: "WEP encryption not recognized: ...", "Encryption not
// recognized: ...", "WPA encryption not recognized: ...".
Result<device::WifiEncryption> map_scan_encryption(const WifiScanEncryptionJson& encryption);
// Steps after reading: access points only, mapped (an access point whose
// encryption is unknown is left out after the warning), deduplicated,
// ordered, filtered.
std::vector<device::WifiScanResult> scan_results(const std::vector<WifiScanResultJson>& entries);

// Puts the interface up (a failure only warns), asks iwinfo to scan it and
// reads the reply.
boost::asio::awaitable<Result<std::vector<device::WifiScanResult>>> scan(const WifiTools& tools,
                                                                         std::string interface);

}  // namespace dalk::net
