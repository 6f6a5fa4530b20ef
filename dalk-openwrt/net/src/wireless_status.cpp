#include <algorithm>
#include <dalk/net/wireless_status.hpp>
#include <nlohmann/json.hpp>

namespace dalk::net {

namespace {

// netifd lists an interface's networks; UCI writes them space-separated.
std::string network_text(const nlohmann::json& networks) {
  if (networks.is_string()) return networks.get<std::string>();
  std::string joined;
  if (!networks.is_array()) return joined;
  for (const auto& name : networks) {
    if (!name.is_string()) continue;
    if (!joined.empty()) joined += ' ';
    joined += name.get<std::string>();
  }
  return joined;
}

std::string text_or(const nlohmann::json& config, const char* name, const char* otherwise) {
  const auto found = config.find(name);
  return found != config.end() && found->is_string() ? found->get<std::string>()
                                                     : std::string(otherwise);
}

RunningIface running(const UciWirelessIface& iface) {
  return RunningIface{iface.mode, iface.ssid, iface.encryption.empty() ? "none" : iface.encryption,
                      iface.key.value_or(""), iface.network};
}

}  // namespace

Result<std::vector<std::pair<std::string, RadioRun>>> read_wireless_status(std::string_view reply) {
  const auto status = nlohmann::json::parse(reply, nullptr, false);
  if (!status.is_object()) return fail("The wireless status is not a JSON object");
  std::vector<std::pair<std::string, RadioRun>> radios;
  for (const auto& [name, radio] : status.items()) {
    const auto up = radio.is_object() ? radio.find("up") : radio.end();
    const auto pending = radio.is_object() ? radio.find("pending") : radio.end();
    const auto ifaces = radio.is_object() ? radio.find("interfaces") : radio.end();
    if (up == radio.end() || !up->is_boolean() || pending == radio.end() ||
        !pending->is_boolean() || ifaces == radio.end() || !ifaces->is_array())
      return fail("The wireless status of radio " + name + " does not say what it runs");
    RadioRun run{up->get<bool>(), pending->get<bool>(), {}};
    for (const auto& iface : *ifaces) {
      const auto config = iface.is_object() ? iface.find("config") : iface.end();
      if (config == iface.end() || !config->is_object())
        return fail("The wireless status of radio " + name +
                    " has an interface without its settings");
      run.ifaces.push_back(RunningIface{text_or(*config, "mode", ""), text_or(*config, "ssid", ""),
                                        text_or(*config, "encryption", "none"),
                                        text_or(*config, "key", ""),
                                        network_text(config->value("network", nlohmann::json()))});
    }
    std::sort(run.ifaces.begin(), run.ifaces.end());
    radios.emplace_back(name, std::move(run));
  }
  return radios;
}

bool runs_settled(const std::vector<std::pair<std::string, RadioRun>>& status,
                  const StationSettings& committed) {
  RadioRun wanted{true, false, {}};
  for (const auto& iface : committed.ifaces) {
    if (iface.device == committed.radio.name && !uci_boolean(iface.disabled, false))
      wanted.ifaces.push_back(running(iface));
  }
  std::sort(wanted.ifaces.begin(), wanted.ifaces.end());
  return std::any_of(status.begin(), status.end(), [&](const auto& radio) {
    return radio.first == committed.radio.name && radio.second == wanted;
  });
}

boost::asio::awaitable<Result<std::vector<std::pair<std::string, RadioRun>>>> wireless_status(
    const WifiTools& tools, std::chrono::milliseconds limit) {
  std::vector<std::string> args{"call", "network.wireless", "status"};
  auto reply = co_await run_ubus_command(tools, std::move(args), limit);
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return read_wireless_status(*reply);
}

}  // namespace dalk::net
