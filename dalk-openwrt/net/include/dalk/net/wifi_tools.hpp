#pragma once
// The lowest layer of the WiFi driver: OpenWrt's tools run as child
// processes under a time limit, and the wireless configuration read and
// changed only through ubus's uci object. Nothing here keeps state or takes
// a lock: a caller's sequence of "set" calls and its "commit" is not atomic.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <dalk/net/uci_wireless.hpp>
#include <dalk/shared/error.hpp>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dalk::net {

// The programs the driver runs; tests point them at fakes.
struct WifiTools {
  std::string ubus = "/bin/ubus";
  std::string wifi = "/sbin/wifi";
  std::string ifconfig = "/sbin/ifconfig";
  std::chrono::seconds limit{20};
};

// Standard output (invalid UTF-8 replaced) when the program exits 0.
// Errors: "Timeout waiting for <program> result!" (the child is killed and
// reaped), "Command <program> returned error Some(<code>)" or "... None"
// for a signal, or the system's error when it cannot start.
boost::asio::awaitable<Result<std::string>> run_command_with_timeout(std::string program,
                                                                     std::vector<std::string> args,
                                                                     std::chrono::milliseconds limit);
boost::asio::awaitable<Result<std::string>> run_ubus_command(const WifiTools& tools,
                                                             std::vector<std::string> args);
// The same within `limit` (a wait that must end sooner than the tools' own).
boost::asio::awaitable<Result<std::string>> run_ubus_command(const WifiTools& tools,
                                                             std::vector<std::string> args,
                                                             std::chrono::milliseconds limit);
boost::asio::awaitable<Status> run_wifi_command(const WifiTools& tools, WifiCommand command);

// `ubus call uci <method> <params as compact JSON>`.
boost::asio::awaitable<Result<std::string>> ubus_uci_call(const WifiTools& tools, UciMethod method,
                                                          nlohmann::json params);
boost::asio::awaitable<Status> uci_set_section(const WifiTools& tools, std::string section,
                                               nlohmann::json values);
// The name UCI gave the new wifi-iface section.
boost::asio::awaitable<Result<std::string>> uci_add_wifi_iface(const WifiTools& tools);
boost::asio::awaitable<Status> uci_commit_wireless(const WifiTools& tools);
// Drops the wireless changes staged since the last commit.
boost::asio::awaitable<Status> uci_revert_wireless(const WifiTools& tools);

// The radio whose path occurs in `device_path` ("Specified radio not found").
boost::asio::awaitable<Result<UciWirelessRadio>> find_radio(const WifiTools& tools,
                                                            std::string device_path);
// That radio's interface sections.
boost::asio::awaitable<Result<std::vector<UciWirelessIface>>> radio_ifaces(const WifiTools& tools,
                                                                           std::string device_path);

// How long netifd's interface `network` (e.g. "wifi_sta") has been up, from
// `ubus call network.interface.<network> status` ("up" and "uptime", in
// whole seconds); none while it is down. An error when there is no such
// interface or the reply does not say. Within `limit`.
boost::asio::awaitable<Result<std::optional<std::chrono::seconds>>> interface_uptime(
    const WifiTools& tools, std::string network, std::chrono::milliseconds limit);

// The "values" object of a "get" reply, as JSON text ("No values field in
// json"; the reader's error when the reply is not one JSON document).
Result<std::string> get_reply_values(std::string_view reply);
// The "section" member of an "add" reply.
Result<std::string> add_reply_section(std::string_view reply);
// `text` with the value of every JSON member named "key" masked, when the
// text is JSON; unchanged otherwise.
std::string mask_wifi_keys(std::string_view text);

}  // namespace dalk::net
