/*
 * Works a backlight through two files of its device directory: max_brightness is read, trimmed and
 * parsed into max_brightness_, and bl_power is written to switch the display. A failure to open or
 * write comes back as an error with the system's text and number, and max_brightness_ changes only
 * after a successful parse.
 */
#include "dalk/openwrt/backlight.hpp"

#include "dalk/shared/log.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dalk::openwrt {

namespace {

Error os_error(int err) { return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"); }

// A trailing newline would otherwise fail parse_brightness as an invalid digit.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

Result<std::uint8_t> parse_brightness(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("cannot parse integer from empty string");
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value cannot grow past 2559 and overflow. "256" fails at its
    // last digit: 25 * 10 + 6 is above 255.
    if (value > 255) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint8_t>(value);
}

Status GenericBacklightDriver::load_max_brightness() {
  std::ifstream in(device_ / "max_brightness", std::ios::binary);
  if (!in) return tl::unexpected(os_error(errno));
  std::ostringstream text;
  text << in.rdbuf();
  // Bytes that are not UTF-8 cannot be digits, so they fail the parse as
  // the replacement character would.
  auto value = parse_brightness(trim(text.str()));
  if (!value) return tl::unexpected(value.error());
  max_brightness_ = *value;
  return {};
}

Status GenericBacklightDriver::set_power(bool on) {
  log::info("dalk_openwrt::generic_backlight_driver",
            std::string(name()) + ": Setting display " + (on ? "on" : "off"));
  std::ofstream out(device_ / "bl_power", std::ios::binary | std::ios::trunc);
  if (!out) return tl::unexpected(os_error(errno));
  out << (on ? "0" : "4");
  // The text sits in the stream's buffer until here, so a refused write shows only after the
  // flush.
  out.flush();
  if (!out) return tl::unexpected(os_error(errno ? errno : EIO));
  return {};
}

}  // namespace dalk::openwrt
