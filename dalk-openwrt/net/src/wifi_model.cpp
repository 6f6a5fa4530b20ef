#include <fmt/format.h>
#include <net/if.h>

#include <array>
#include <dalk/net/uci_wireless.hpp>
#include <dalk/net/wifi_model.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/text.hpp>

namespace dalk::net {

using device::WifiEncryption;
using device::WifiMode;

namespace {
constexpr const char* kTarget = "uvo_net_drv::wifi::utils";
constexpr std::array<std::string_view, 8> kEncryptionTexts = {
    "none", "wep", "wep+shared", "psk", "psk-mixed", "psk2", "sae-mixed", "sae"};
}  // namespace

std::string_view uci_text(WifiEncryption encryption) {
  return kEncryptionTexts[static_cast<std::size_t>(encryption) % kEncryptionTexts.size()];
}

std::string_view uci_text(WifiMode mode) { return mode == WifiMode::Ap ? "ap" : "sta"; }

std::optional<WifiEncryption> encryption_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kEncryptionTexts.size(); ++i) {
    if (kEncryptionTexts[i] == text) return static_cast<WifiEncryption>(i);
  }
  log::warn(kTarget, fmt::format("Encryption type not recognized: {}", text));
  return std::nullopt;
}

device::WifiStatus status_from_iface(const UciWirelessIface& iface) {
  device::WifiConfiguration configuration;
  configuration.ssid = iface.ssid;
  configuration.mode = iface.mode == "ap" ? WifiMode::Ap : WifiMode::Station;
  configuration.encryption_type =
      encryption_from_text(iface.encryption).value_or(WifiEncryption::None);
  device::WifiStatus status;
  status.enabled = !uci_boolean(iface.disabled, false);
  status.configuration = std::move(configuration);
  return status;
}

std::vector<device::WifiStatus> to_wifi_statuses(const std::vector<UciWirelessIface>& ifaces,
                                                 const std::optional<device::WifiLinkState>& link) {
  std::vector<device::WifiStatus> statuses;
  statuses.reserve(ifaces.size());
  for (const auto& iface : ifaces) {
    auto status = status_from_iface(iface);
    if (link && status.configuration->ssid == link->ssid) status.sta_link_state = link;
    statuses.push_back(std::move(status));
  }
  return statuses;
}

std::optional<openwrt::NetInterface> find_interface_containing(
    const std::vector<openwrt::NetInterface>& interfaces, std::string_view text) {
  for (const auto& interface : interfaces) {
    if (interface.name.find(text) != std::string::npos) return interface;
  }
  return std::nullopt;
}

std::optional<openwrt::NetInterface> find_active_interface(
    const std::vector<openwrt::NetInterface>& interfaces) {
  for (const auto& interface : interfaces) {
    const bool running = (interface.flags & IFF_RUNNING) != 0;
    const bool loopback = (interface.flags & IFF_LOOPBACK) != 0;
    if (running && !loopback && interface.mac && openwrt::first_ipv4(interface)) return interface;
  }
  return std::nullopt;
}

std::string debug_text(const device::WifiStatus& status) {
  std::string configuration = "None";
  if (status.configuration) {
    const auto& c = *status.configuration;
    configuration =
        fmt::format("Some(WifiConfiguration {{ mode: {}, ssid: {}, encryption_type: {} }})",
                    c.mode == WifiMode::Ap ? "Ap" : "Station", debug_quoted(c.ssid),
                    device::debug_name(c.encryption_type));
  }
  std::string link = "None";
  if (status.sta_link_state) {
    link =
        fmt::format("Some(WifiLinkState {{ ssid: {}, signal_level: {} }})",
                    debug_quoted(status.sta_link_state->ssid), status.sta_link_state->signal_level);
  }
  return fmt::format("WifiStatus {{ enabled: {}, configuration: {}, sta_link_state: {} }}",
                     status.enabled, configuration, link);
}

}  // namespace dalk::net
