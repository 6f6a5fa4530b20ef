/*
 * Decodes a uevent datagram, a run of NUL-separated KEY=VALUE pieces, and picks the reset button's
 * presses and releases out of it. UEvent::parse fills the typed fields and the env map, refusing
 * the whole message when the text is not UTF-8 or when ACTION or SEQNUM is malformed. button_event
 * then narrows a parsed event to a button state, while debug_text renders the same event for the
 * log.
 */
#include "dalk/openwrt/button_driver.hpp"

#include "dalk/shared/text.hpp"
#include "dalk/shared/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace dalk::openwrt {

namespace {

// The index of a word is cast to UEventAction, and debug_text casts back to index kActionNames, so
// both arrays and the enum must keep one order: "pressed" at index 8 pairs with "Pressed".
constexpr std::array<std::string_view, 10> kActionWords{"add",     "remove", "change", "move",    "online",
                                                        "offline", "bind",   "unbind", "pressed", "released"};
constexpr std::array<std::string_view, 10> kActionNames{"Add",     "Remove", "Change", "Move",    "Online",
                                                        "Offline", "Bind",   "Unbind", "Pressed", "Released"};

Result<std::uint64_t> parse_seq(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps. With 1844674407370955161 read so far, a next
    // digit 5 gives a bound of the same number and passes; a 6 lowers the bound by one and fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return fail("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

std::string optional_debug(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}

}  // namespace

Result<UEventAction> parse_uevent_action(std::string_view word) {
  for (std::size_t i = 0; i < kActionWords.size(); ++i) {
    if (kActionWords[i] == word) return static_cast<UEventAction>(i);
  }
  return fail("Unexpected action: " + std::string(word));
}

Result<UEvent> UEvent::parse(std::span<const std::uint8_t> message) {
  const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  if (!utf8::is_valid(text)) return fail("invalid utf-8 sequence");
  UEvent event;
  std::size_t start = 0;
  // The <= lets a message ending in NUL yield one last empty piece, which has no '=' and is
  // skipped; an empty message likewise gives an event with no fields.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(piece.substr(0, eq));
    // Splits at the first '=', so "A=b=c" gives key A and value "b=c".
    const std::string value(piece.substr(eq + 1));
    if (key == "ACTION") {
      auto action = parse_uevent_action(value);
      if (!action) return tl::unexpected(action.error());
      event.action = *action;
    } else if (key == "DEVPATH") {
      event.devpath = value;
    } else if (key == "SUBSYSTEM") {
      event.subsystem = value;
    } else if (key == "BUTTON") {
      event.button = value;
    } else if (key == "SEQNUM") {
      auto seq = parse_seq(value);
      if (!seq) return tl::unexpected(seq.error());
      event.seq = *seq;
    }
    // Known keys are kept here as well as in their fields, and a repeated key overwrites both.
    event.env[key] = value;
  }
  return event;
}

std::string debug_text(const UEvent& event) {
  std::string env;
  for (const auto& [key, value] : event.env) {
    if (!env.empty()) env += ", ";
    env += debug_quoted(key) + ": " + debug_quoted(value);
  }
  const std::string action =
      event.action ? "Some(" + std::string(kActionNames[static_cast<std::size_t>(*event.action)]) + ")" : "None";
  const std::string seq = event.seq ? fmt::format("Some({})", *event.seq) : "None";
  return fmt::format("UEvent {{ action: {}, devpath: {}, subsystem: {}, env: {{{}}}, seq: {}, button: {} }}", action,
                     optional_debug(event.devpath), optional_debug(event.subsystem), env, seq,
                     optional_debug(event.button));
}

std::optional<system::ButtonState> button_event(const UEvent& event) {
  // An unset button also compares unequal to "reset", and the match is case-sensitive.
  if (event.button != "reset" || !event.action) return std::nullopt;
  if (*event.action == UEventAction::Pressed) {
    return system::ButtonState{system::ButtonState::Kind::Pressed, system::ButtonKind::Reset};
  }
  if (*event.action == UEventAction::Released) {
    return system::ButtonState{system::ButtonState::Kind::Released, system::ButtonKind::Reset};
  }
  return std::nullopt;
}

}  // namespace dalk::openwrt
