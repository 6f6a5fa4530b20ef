/*
 * Turns backlight requests into small text files in the device directory given to the driver.
 * read_max_brightness has to succeed first: it goes through read_text, trim and
 * parse_max_brightness and stores the limit that set_brightness compares against. Until then the
 * limit is 0, so 0 is the one level accepted. set_power does not depend on the limit, and both
 * setters finish in write_text, whose failures come back as the returned Status.
 */
#include "dalk/openwrt/generic_backlight_driver.hpp"

#include "dalk/shared/error.hpp"
#include "dalk/shared/log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace dalk::openwrt {

namespace {

constexpr std::string_view kTarget = "dalk_openwrt::generic_backlight_driver";

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  +7 " first is 2 and the last kept position is 3, so two characters, "+7", remain. The
  // result points into the argument, which must outlive it.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

Result<std::string> read_text(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_error(errno));
  std::string text;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the cause of the failed read is saved first.
      const int err = errno;
      ::close(fd);
      return tl::unexpected(os_error(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Replaces the whole content: create or truncate, write, close.
Status write_text(const std::filesystem::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(os_error(errno));
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return tl::unexpected(os_error(err));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failed close counts as a failed write, since the kernel may report a write error this late.
  if (::close(fd) != 0) return tl::unexpected(os_error(errno));
  return {};
}

}  // namespace

Result<std::uint8_t> parse_max_brightness(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("cannot parse integer from empty string");
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value never exceeds 2559 and cannot wrap however long the text
    // is; "256" fails at its third digit.
    if (value > 255) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint8_t>(value);
}

Status GenericBacklightDriver::read_max_brightness() {
  auto text = read_text(device_dir_ / "max_brightness");
  if (!text) return tl::unexpected(text.error());
  // Bytes that are not UTF-8 cannot be digits: they fail the parse as the
  // replacement character would.
  auto value = parse_max_brightness(trim(*text));
  if (!value) return tl::unexpected(value.error());
  // Reached after a successful parse, so a failed read leaves the earlier limit in place.
  max_brightness_ = *value;
  return {};
}

Status GenericBacklightDriver::set_power(bool on) {
  log::info(kTarget, std::string(name()) + ": Setting display " + (on ? "on" : "off"));
  return write_text(device_dir_ / "bl_power", on ? "0" : "4");
}

Status GenericBacklightDriver::set_brightness(std::uint8_t raw) {
  if (raw > max_brightness_) {
    return fail(fmt::format("Brightness value {} cannot be greater than max_brightness {}.", raw, max_brightness_));
  }
  log::info(kTarget, fmt::format("{}: Setting display brightness {}", name(), raw));
  return write_text(device_dir_ / "brightness", std::to_string(raw));
}

}  // namespace dalk::openwrt
