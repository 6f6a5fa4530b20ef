#include <fmt/format.h>
#include <fmt/ranges.h>

#include <dalk/json/reader.hpp>
#include <dalk/net/wifi_tools.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/process.hpp>
#include <dalk/shared/text.hpp>
#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace dalk::net {

namespace {

constexpr const char* kUtils = "uvo_net_drv::wifi::utils";
constexpr const char* kUciLogTarget = "uvo_net_drv::wifi::uci";

void mask_keys(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      if (name == "key" && !member.is_null()) {
        member = "********";
      } else {
        mask_keys(member);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) mask_keys(element);
  }
}

std::string exit_code_text(const process::Output& output) {
  return output.exit_code ? fmt::format("Some({})", *output.exit_code) : std::string("None");
}

std::string output_debug(std::string_view bytes) {
  if (auto fault = openwrt::utf8_error(bytes)) return fmt::format("Err({})", *fault);
  return fmt::format("Ok({})", debug_quoted(mask_wifi_keys(bytes)));
}

// Reads one whole JSON document; the reader's error otherwise.
Status check_one_document(std::string_view text) {
  json::Reader r(text);
  try {
    r.skip_value();
    r.end_of_input();
    return {};
  } catch (const json::ReadFailure& failure) {
    return tl::unexpected(failure.error().to_error());
  }
}

std::string get_params(UciSectionType type) {
  nlohmann::json params = {{"config", "wireless"}, {"type", std::string(text_of(type))}};
  return params.dump();
}

template <typename Read>
boost::asio::awaitable<Result<typename std::invoke_result_t<Read, std::string_view>::value_type>>
read_sections(const WifiTools& tools, UciSectionType type, Read read) {
  auto params = nlohmann::json::parse(get_params(type));
  auto reply = co_await ubus_uci_call(tools, UciMethod::Get, std::move(params));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  auto values = get_reply_values(*reply);
  if (!values) co_return tl::unexpected(std::move(values.error()));
  co_return read(*values);
}

}  // namespace

std::string mask_wifi_keys(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_structured()) return std::string(text);
  auto before = value;
  mask_keys(value);
  return value == before ? std::string(text) : value.dump();
}

boost::asio::awaitable<Result<std::string>> run_command_with_timeout(std::string program,
                                                                     std::vector<std::string> args,
                                                                     std::chrono::milliseconds limit) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options options;
  options.timeout = limit;
  auto ran = co_await process::run(std::move(argv), std::move(options));
  if (!ran) co_return tl::unexpected(std::move(ran.error()));
  const process::Output& output = *ran;
  if (output.timed_out) co_return fail(fmt::format("Timeout waiting for {} result!", program));

  if (log::enabled(log::Level::Debug, kUtils)) {
    std::vector<std::string> shown;
    for (const auto& arg : args) shown.push_back(debug_quoted(mask_wifi_keys(arg)));
    log::debug(kUtils,
               fmt::format("Command '{} [{}]' returned:{}\nstdout:\n{}\nstderr:\n{}\n", program,
                           fmt::join(shown, ", "), exit_code_text(output),
                           output_debug(output.stdout_text), output_debug(output.stderr_text)));
  }
  if (!output.success()) {
    co_return fail(fmt::format("Command {} returned error {}", program, exit_code_text(output)));
  }
  co_return openwrt::utf8_lossy(output.stdout_text);
}

boost::asio::awaitable<Result<std::string>> run_ubus_command(const WifiTools& tools,
                                                             std::vector<std::string> args) {
  co_return co_await run_command_with_timeout(tools.ubus, std::move(args), tools.limit);
}

boost::asio::awaitable<Result<std::string>> run_ubus_command(const WifiTools& tools,
                                                             std::vector<std::string> args,
                                                             std::chrono::milliseconds limit) {
  const std::chrono::milliseconds within = std::min<std::chrono::milliseconds>(limit, tools.limit);
  co_return co_await run_command_with_timeout(tools.ubus, std::move(args), within);
}

boost::asio::awaitable<Status> run_wifi_command(const WifiTools& tools, WifiCommand command) {
  std::vector<std::string> args(1, std::string(text_of(command)));
  auto ran = co_await run_command_with_timeout(tools.wifi, std::move(args), tools.limit);
  if (!ran) co_return tl::unexpected(std::move(ran.error()));
  co_return Status();
}

boost::asio::awaitable<Result<std::string>> ubus_uci_call(const WifiTools& tools, UciMethod method,
                                                          nlohmann::json params) {
  const std::string text = params.dump();
  if (log::enabled(log::Level::Debug, kUciLogTarget)) {
    log::debug(kUciLogTarget, fmt::format("Ubus uci {} command invoked with params: {}", text_of(method),
                                 mask_wifi_keys(text)));
  }
  std::vector<std::string> args;
  args.emplace_back("call");
  args.emplace_back("uci");
  args.emplace_back(text_of(method));
  args.push_back(text);
  co_return co_await run_ubus_command(tools, std::move(args));
}

boost::asio::awaitable<Status> uci_set_section(const WifiTools& tools, std::string section,
                                               nlohmann::json values) {
  nlohmann::json params = nlohmann::json::object();
  params["config"] = "wireless";
  params["section"] = std::move(section);
  params["values"] = std::move(values);
  auto reply = co_await ubus_uci_call(tools, UciMethod::Set, std::move(params));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return Status();
}

boost::asio::awaitable<Result<std::string>> uci_add_wifi_iface(const WifiTools& tools) {
  auto params = nlohmann::json::parse(get_params(UciSectionType::WifiIface));
  auto reply = co_await ubus_uci_call(tools, UciMethod::Add, std::move(params));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return add_reply_section(*reply);
}

boost::asio::awaitable<Status> uci_commit_wireless(const WifiTools& tools) {
  nlohmann::json params = nlohmann::json::object();
  params["config"] = "wireless";
  auto reply = co_await ubus_uci_call(tools, UciMethod::Commit, std::move(params));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return Status();
}

boost::asio::awaitable<Status> uci_revert_wireless(const WifiTools& tools) {
  nlohmann::json params = nlohmann::json::object();
  params["config"] = "wireless";
  auto reply = co_await ubus_uci_call(tools, UciMethod::Revert, std::move(params));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  co_return Status();
}

boost::asio::awaitable<Result<std::optional<std::chrono::seconds>>> interface_uptime(
    const WifiTools& tools, std::string network, std::chrono::milliseconds limit) {
  std::vector<std::string> args{"call", "network.interface." + network, "status"};
  auto reply = co_await run_ubus_command(tools, std::move(args), limit);
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  const auto status = nlohmann::json::parse(*reply, nullptr, false);
  if (!status.is_object()) co_return fail("The network interface's status is not a JSON object");
  if (status.value("up", nlohmann::json()) != true) co_return std::optional<std::chrono::seconds>();
  // Up with no uptime tells nothing of when it came up.
  const auto seconds = status.find("uptime");
  if (seconds == status.end() || !seconds->is_number_unsigned())
    co_return fail("The network interface is up, but its status has no uptime");
  co_return std::chrono::seconds(seconds->get<std::uint64_t>());
}

Result<std::string> get_reply_values(std::string_view reply) {
  if (auto whole = check_one_document(reply); !whole)
    return tl::unexpected(std::move(whole.error()));
  json::Reader r(reply);
  if (r.peek() != '{') return fail("No values field in json");
  r.begin_object();
  std::string_view key;
  while (r.next_key(key)) {
    r.colon();
    const bool values = key == "values";
    r.peek();
    const std::size_t start = r.offset();
    r.skip_value();
    if (values) return std::string(reply.substr(start, r.offset() - start));
  }
  return fail("No values field in json");
}

Result<std::string> add_reply_section(std::string_view reply) {
  json::Reader r(reply);
  std::optional<std::string> section;
  try {
    if (r.peek() != '{') r.invalid_type("a map");
    r.begin_object();
    std::string_view key;
    while (r.next_key(key)) {
      const bool is_section = key == "section";
      r.colon();
      std::string value(r.read_string());
      if (is_section) section = std::move(value);
    }
    r.end_of_input();
  } catch (const json::ReadFailure& failure) {
    return tl::unexpected(failure.error().to_error());
  }
  if (!section) return fail("Cannot parse new uci section name");
  return *section;
}

boost::asio::awaitable<Result<UciWirelessRadio>> find_radio(const WifiTools& tools,
                                                            std::string device_path) {
  auto radios = co_await read_sections(tools, UciSectionType::WifiDevice, read_wireless_radios);
  if (!radios) co_return tl::unexpected(std::move(radios.error()));
  for (auto& [name, radio] : *radios) {
    if (device_path.find(radio.path) != std::string::npos) co_return std::move(radio);
  }
  co_return fail("Specified radio not found");
}

boost::asio::awaitable<Result<std::vector<UciWirelessIface>>> radio_ifaces(
    const WifiTools& tools, std::string device_path) {
  auto radio = co_await find_radio(tools, device_path);
  if (!radio) co_return tl::unexpected(std::move(radio.error()));
  auto ifaces = co_await read_sections(tools, UciSectionType::WifiIface, read_wireless_ifaces);
  if (!ifaces) co_return tl::unexpected(std::move(ifaces.error()));
  co_return ifaces_of_radio(*ifaces, radio->name);
}

}  // namespace dalk::net
