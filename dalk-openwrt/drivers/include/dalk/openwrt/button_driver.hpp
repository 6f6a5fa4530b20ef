#pragma once
// The reset button over the kernel's uevent netlink socket: every uevent is
// parsed; those with BUTTON=reset and the action "pressed" or "released"
// become button events.

#include "dalk/shared/error.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/system/button.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dalk::openwrt {

enum class UEventAction : std::uint8_t { Add, Remove, Change, Move, Online, Offline, Bind, Unbind, Pressed, Released };

// "Unexpected action: <word>" for a word the kernel does not send.
Result<UEventAction> parse_uevent_action(std::string_view word);

struct UEvent {
  std::optional<UEventAction> action;
  std::optional<std::string> devpath;
  std::optional<std::string> subsystem;
  std::map<std::string, std::string> env;  // every KEY=VALUE of the message
  std::optional<std::uint64_t> seq;
  std::optional<std::string> button;

  // One netlink message: UTF-8, pieces split at NUL, each at its first "=";
  // pieces without "=" are skipped. A bad ACTION or SEQNUM fails the whole
  // message.
  static Result<UEvent> parse(std::span<const std::uint8_t> message);
  friend bool operator==(const UEvent&, const UEvent&) = default;
};

// "UEvent { action: Some(Pressed), devpath: Some(\"/x\"), ... }".
std::string debug_text(const UEvent& event);

// The reset button's event in the uevent, if it is one.
std::optional<system::ButtonState> button_event(const UEvent& event);

// The button event stream over an open datagram socket (the uevent socket,
// or in tests one end of a socket pair); the stream owns and closes `fd`.
std::unique_ptr<system::ButtonEventStream> uevent_button_stream(const Executor& ex, int fd);

// Opens the uevent socket (protocol 15, bound to this process's port id and
// the kernel's uevent group) on `ex`.
class UeventButtonDriver final : public system::ButtonDriver {
 public:
  explicit UeventButtonDriver(Executor ex) : ex_(std::move(ex)) {}
  Result<std::unique_ptr<system::ButtonEventStream>> open_uevent_socket() override;

 private:
  Executor ex_;
};

}  // namespace dalk::openwrt
