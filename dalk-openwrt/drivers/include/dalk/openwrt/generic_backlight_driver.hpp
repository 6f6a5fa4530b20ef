#pragma once
// The panel backlight through its sysfs directory (max_brightness,
// bl_power, brightness).

#include "dalk/shared/error.hpp"
#include "dalk/system/backlight.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace dalk::openwrt {

inline constexpr std::string_view kBacklightDeviceDir = "/sys/class/backlight/display-bl";

class GenericBacklightDriver final : public system::BacklightDriver {
 public:
  // Touches no file; max_brightness is 0 until read.
  explicit GenericBacklightDriver(std::filesystem::path device_dir) : device_dir_(std::move(device_dir)) {}

  std::string_view name() const override { return "Generic LCD backlight driver"; }
  const std::filesystem::path& device_dir() const { return device_dir_; }
  std::uint8_t max_brightness() const override { return max_brightness_; }

  // Reads "max_brightness": decimal 0-255, an optional leading "+",
  // surrounding white space ignored.
  Status read_max_brightness();
  // Writes "0" (on) or "4" (off) to "bl_power".
  Status set_power(bool on) override;
  // Writes the raw value to "brightness"; above max_brightness it fails
  // with "Brightness value R cannot be greater than max_brightness M."
  // and writes nothing.
  Status set_brightness(std::uint8_t raw) override;

 private:
  std::filesystem::path device_dir_;
  std::uint8_t max_brightness_ = 0;
};

// The number rule of read_max_brightness.
Result<std::uint8_t> parse_max_brightness(std::string_view text);

}  // namespace dalk::openwrt
