/*
 * Translates between the web API's protobuf network messages and the device layer's records, in
 * both directions. Requests are checked before a record is built, so a caller gets either a
 * complete record or an error status. The address checks gather their complaints in one
 * FieldViolations list, so a static configuration with several bad fields is answered once. Two
 * coroutines ask the DeviceManager directly: the state guard that WiFi calls run first, and the
 * scan. Nothing is kept between calls.
 */
#include "network_requests.hpp"

#include <string>
#include <string_view>

#include "dalk/api/field_checks.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/shared/log.hpp"

namespace dalk::api_settings {
namespace {

namespace pb = orvane::dalk::web;
using boost::asio::ip::address_v4;

constexpr std::string_view kNetworkRequestsTarget = "dalk::api::network";

// Four decimal parts 0-255, no leading zeros, nothing else.
std::optional<address_v4> parse_dotted_ipv4(std::string_view text) {
  // Each pass reads one run of digits and the dot after it. The fourth pass returns either way, so
  // `part` never indexes past the four bytes.
  address_v4::bytes_type bytes{};
  std::size_t part = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::size_t digits = end - pos;
    // An empty run covers "", ".1" and "1..2". The cap of three digits comes before std::stoi, so
    // the conversion cannot overflow and throw. "0" passes, "01" does not.
    if (digits == 0 || digits > 3 || (digits > 1 && text[pos] == '0')) return std::nullopt;
    const int value = std::stoi(std::string(text.substr(pos, digits)));
    if (value > 255) return std::nullopt;
    bytes[part++] = static_cast<unsigned char>(value);
    if (part == 4) return end == text.size() ? std::optional(address_v4(bytes)) : std::nullopt;
    if (end >= text.size() || text[end] != '.') return std::nullopt;
    pos = end + 1;
  }
}

// A nullopt return goes together with exactly one violation added, so an empty list means that
// each field parsed so far has a value.
std::optional<address_v4> parse_ipv4_field(const std::string& field, const std::string& text,
                                           api::FieldViolations& violations) {
  if (text.empty()) {
    violations.add(field, "Missing value!");
    return std::nullopt;
  }
  auto address = parse_dotted_ipv4(text);
  if (!address) violations.add(field, "'" + text + "' is not a valid IPv4!");
  return address;
}

// The API enum keeps 0 for UNSPECIFIED, so device value 0 becomes 1 and 7 becomes 8.
// to_wifi_credentials takes the 1 off again; both enums must keep the same order.
pb::EncryptionType to_api(device::WifiEncryption e) { return static_cast<pb::EncryptionType>(static_cast<int>(e) + 1); }

}  // namespace

boost::asio::awaitable<std::optional<api::Status>> ensure_device_state(device::DeviceManager& device,
                                                                       device::DeviceState required) {
  // nullopt means "go on". The state is read once, so it can still change after the guard has let
  // a call through.
  const device::DeviceState current = co_await device.device_state();
  if (current == required) co_return std::nullopt;
  co_return api::Status(api::Code::FailedPrecondition,
                        "Function is only available when the device is in '" + std::string(to_string(required)) +
                            "' state. Current state is '" + std::string(to_string(current)) + "'.");
}

tl::expected<device::WifiCredentials, api::Status> to_wifi_credentials(const pb::SetWifiRequest& r) {
  // A proto3 enum field can carry a number that has no name, so the range check refuses 9 as well
  // as the unset 0. Without it the cast below could yield a value outside the device enum.
  const int number = static_cast<int>(r.encryption_type());
  if (number < 1 || number > 8) {
    return api::fail(api::FieldViolations("encryption_type",
                                          "Encryption type must be specified and cannot be UNSPECIFIED.")
                         .to_status());
  }
  device::WifiCredentials credentials;
  credentials.ssid = r.ssid();
  if (r.has_password()) credentials.password = r.password();
  credentials.encryption = static_cast<device::WifiEncryption>(number - 1);
  return credentials;
}

tl::expected<device::StaNetworkConfig, api::Status> check_network_config(const pb::NetworkConfig& r) {
  switch (r.protocol_case()) {
    case pb::NetworkConfig::kDhcp:
      return device::StaNetworkConfig(device::StaDhcp{});
    case pb::NetworkConfig::kStatic: {
      const auto& s = r.static_();
      api::FieldViolations violations;
      auto address = parse_ipv4_field("address", s.address(), violations);
      auto netmask = parse_ipv4_field("netmask", s.netmask(), violations);
      auto gateway = parse_ipv4_field("gateway", s.gateway(), violations);
      std::vector<address_v4> dns;
      for (int i = 0; i < s.dns_servers_size(); ++i) {
        // The index is part of the field name: a bad second server is reported as
        // "dns_servers[1]". An empty list is accepted.
        auto server = parse_ipv4_field("dns_servers[" + std::to_string(i) + "]", s.dns_servers(i), violations);
        if (server) dns.push_back(*server);
      }
      if (!violations.empty()) return api::fail(violations.to_status());
      // The three dereferences rely on the check above: an address that did not parse has left a
      // violation and returned already.
      return device::StaNetworkConfig(device::StaStatic{*address, *netmask, *gateway, std::move(dns)});
    }
    default:
      return api::fail(api::Code::InvalidArgument, "Protocol must be specified!");
  }
}

pb::NetworkConfig to_network_config(const device::StaNetworkConfig& config) {
  pb::NetworkConfig out;
  if (std::holds_alternative<device::StaDhcp>(config)) {
    // Touching the mutable accessor is what selects DHCP in the oneof; without it the reply would
    // carry no protocol.
    out.mutable_dhcp();
    return out;
  }
  const auto& s = std::get<device::StaStatic>(config);
  auto* st = out.mutable_static_();
  st->set_address(s.address.to_string());
  st->set_netmask(s.netmask.to_string());
  st->set_gateway(s.gateway.to_string());
  for (const auto& dns : s.dns_servers) st->add_dns_servers(dns.to_string());
  return out;
}

// Maps dBm to the API's steps: -60 is strong, -61 to -75 moderate, -76 weak. 0 stands for "no
// reading" and must be tested first, or it would count as strong.
pb::SignalStrength signal_strength(std::int32_t dbm) {
  if (dbm == 0) return pb::SIGNAL_STRENGTH_UNSPECIFIED;
  if (dbm > -61) return pb::SIGNAL_STRENGTH_STRONG;
  if (dbm >= -75) return pb::SIGNAL_STRENGTH_MODERATE;
  return pb::SIGNAL_STRENGTH_WEAK;
}

pb::WifiStatus to_wifi_status(const device::WifiStatus& status) {
  pb::WifiStatus out;
  out.set_enabled(status.enabled);
  // This marks the network part as present even when there is no configuration; SSID and
  // encryption then keep their protobuf defaults.
  auto* network = out.mutable_network();
  if (status.configuration) {
    network->set_ssid(status.configuration->ssid);
    network->set_encryption_type(to_api(status.configuration->encryption_type));
  }
  network->set_signal_strength(status.sta_link_state ? signal_strength(status.sta_link_state->signal_level)
                                                     : pb::SIGNAL_STRENGTH_UNSPECIFIED);
  return out;
}

boost::asio::awaitable<api::UnaryResult<pb::ScanWifiResponse>> scan_wifi_response(device::DeviceManager& device) {
  auto scanned = co_await device.scan_wifi();
  if (!scanned) {
    log::warn(kNetworkRequestsTarget, "Failed to scan WiFi networks: " + scanned.error().display());
    co_return api::fail(api::Code::Internal, "Failed to scan WiFi networks");
  }
  pb::ScanWifiResponse reply;
  for (const auto& network : *scanned) {
    if (network.signal == 0) continue;
    auto* n = reply.add_networks();
    n->set_ssid(network.ssid);
    n->set_encryption_type(to_api(network.encryption));
    n->set_signal_strength(signal_strength(network.signal));
  }
  co_return api::reply(std::move(reply));
}

}  // namespace dalk::api_settings
