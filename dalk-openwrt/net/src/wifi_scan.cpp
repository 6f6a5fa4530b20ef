#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <dalk/json/record.hpp>
#include <dalk/net/wifi_scan.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/text.hpp>
#include <limits>
#include <nlohmann/json.hpp>

namespace dalk::net {

using device::WifiEncryption;
using device::WifiScanResult;

namespace {

constexpr const char* kWifiScanTarget = "uvo_net_drv::wifi::scanner";

// A whole number that fits a signed 32-bit value.
struct I32 {
  using type = std::int32_t;
  static void read(json::Reader& r, std::int32_t& v) {
    const int c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) r.invalid_type("i32");
    const json::Number n = r.read_number("i32");
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (n.kind == json::Number::Kind::Float)
      r.fail(fmt::format("invalid type: floating point `{}`, expected i32", n.f));
    if (n.kind == json::Number::Kind::Unsigned && n.u > static_cast<std::uint64_t>(hi)) {
      r.fail(fmt::format("invalid value: integer `{}`, expected i32", n.u));
    }
    if (n.kind == json::Number::Kind::Negative && n.i < lo) {
      r.fail(fmt::format("invalid value: integer `{}`, expected i32", n.i));
    }
    v = n.kind == json::Number::Kind::Unsigned ? static_cast<std::int32_t>(n.u)
                                               : static_cast<std::int32_t>(n.i);
  }
  static void write(json::Writer&, std::int32_t) {}
};

constexpr auto kEncryption = json::record<WifiScanEncryptionJson>(
    "WifiScanEncryptionJson", json::field<&WifiScanEncryptionJson::enabled, json::Bool>("enabled"),
    json::field<&WifiScanEncryptionJson::wep, json::List<json::String>>("wep",
                                                                        json::Presence::Optional),
    json::field<&WifiScanEncryptionJson::wpa, json::List<I32>>("wpa", json::Presence::Optional));

constexpr auto kResult = json::record<WifiScanResultJson>(
    "WifiScanResultJson",
    json::field<&WifiScanResultJson::ssid, json::String>("ssid", json::Presence::Optional),
    json::field<&WifiScanResultJson::mode, json::String>("mode", json::Presence::Optional),
    json::field<&WifiScanResultJson::signal, I32>("signal", json::Presence::Optional),
    json::field<&WifiScanResultJson::encryption, json::Nested<kEncryption>>(
        "encryption", json::Presence::Optional));

struct Container {
  std::vector<WifiScanResultJson> results;
};
constexpr auto kContainer = json::record<Container>(
    "WifiScanResultJsonContainer",
    json::field<&Container::results, json::List<json::Nested<kResult>>>("results"));

Result<WifiEncryption> refuse(std::string message) {
  log::warn(kWifiScanTarget, message);
  return fail(std::move(message));
}

// Descending by (ssid, encryption, signal).
bool stronger_first(const WifiScanResult& a, const WifiScanResult& b) {
  if (a.ssid != b.ssid) return a.ssid > b.ssid;
  if (a.encryption != b.encryption) return a.encryption > b.encryption;
  return a.signal > b.signal;
}

}  // namespace

std::string debug_text(const WifiScanEncryptionJson& encryption) {
  std::vector<std::string> wep;
  for (const auto& mode : encryption.wep) wep.push_back(debug_quoted(mode));
  return fmt::format("WifiScanEncryptionJson {{ enabled: {}, wep: [{}], wpa: [{}] }}",
                     encryption.enabled, fmt::join(wep, ", "), fmt::join(encryption.wpa, ", "));
}

Result<std::vector<WifiScanResultJson>> read_scan_reply(std::string_view reply) {
  auto container = json::read_document<json::Nested<kContainer>>(reply);
  if (!container) return tl::unexpected(std::move(container.error()));
  return std::move(container->results);
}

Result<WifiEncryption> map_scan_encryption(const WifiScanEncryptionJson& encryption) {
  if (!encryption.enabled) return WifiEncryption::None;
  if (!encryption.wep.empty()) {
    if (encryption.wep.front() == "open") return WifiEncryption::Wep;
    if (encryption.wep.front() == "shared") return WifiEncryption::WepShared;
    return refuse("WEP encryption not recognized: " + debug_text(encryption));
  }
  if (encryption.wpa.empty()) return refuse("Encryption not recognized: " + debug_text(encryption));
  auto versions = encryption.wpa;
  std::sort(versions.begin(), versions.end());
  using V = std::vector<std::int32_t>;
  if (versions == V{1}) return WifiEncryption::Wpa;
  if (versions == V{2}) return WifiEncryption::Wpa2;
  if (versions == V{3}) return WifiEncryption::Wpa3;
  if (versions == V{1, 2}) return WifiEncryption::Wpa1_2;
  if (versions == V{2, 3}) return WifiEncryption::Wpa2_3;
  if (versions == V{1, 2, 3}) return WifiEncryption::Wpa3;
  return refuse("WPA encryption not recognized: " + debug_text(encryption));
}

std::vector<WifiScanResult> scan_results(const std::vector<WifiScanResultJson>& entries) {
  std::vector<WifiScanResult> found;
  for (const auto& entry : entries) {
    if (entry.mode != "Master") continue;
    // One access point the mapping does not know (already warned) must
    // not hide every other network.
    auto encryption = map_scan_encryption(entry.encryption);
    if (!encryption) continue;
    found.push_back(WifiScanResult{entry.ssid, entry.signal, *encryption});
  }
  std::stable_sort(found.begin(), found.end(), stronger_first);
  auto same_network = [](const WifiScanResult& a, const WifiScanResult& b) {
    return a.ssid == b.ssid && a.encryption == b.encryption;
  };
  found.erase(std::unique(found.begin(), found.end(), same_network), found.end());
  std::stable_sort(found.begin(), found.end(),
                   [](const WifiScanResult& a, const WifiScanResult& b) {
                     if (a.signal != b.signal) return a.signal > b.signal;
                     return a.ssid < b.ssid;
                   });
  std::erase_if(found, [](const WifiScanResult& r) {
    return r.encryption == WifiEncryption::Wpa3 || r.ssid.empty();
  });
  return found;
}

boost::asio::awaitable<Result<std::vector<WifiScanResult>>> scan(const WifiTools& tools,
                                                                 std::string interface) {
  nlohmann::json params = nlohmann::json::object();
  params["device"] = interface;
  std::vector<std::string> up_args;
  up_args.push_back(interface);
  up_args.emplace_back("up");
  auto up = co_await run_command_with_timeout(tools.ifconfig, std::move(up_args), tools.limit);
  if (!up)
    log::warn(kWifiScanTarget,
              fmt::format("Cannot put {} interface up: {}", interface, up.error().display()));

  std::vector<std::string> args;
  args.emplace_back("call");
  args.emplace_back("iwinfo");
  args.emplace_back("scan");
  args.push_back(params.dump());
  auto reply = co_await run_ubus_command(tools, std::move(args));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  auto entries = read_scan_reply(*reply);
  if (!entries) co_return tl::unexpected(std::move(entries.error()));
  co_return scan_results(*entries);
}

}  // namespace dalk::net
