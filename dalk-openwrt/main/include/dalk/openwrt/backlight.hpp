#pragma once
// The display's backlight through its sysfs directory.

#include "dalk/shared/error.hpp"
#include "dalk/startup/shared_state.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace dalk::openwrt {

inline constexpr std::string_view kBacklightDevice = "/sys/class/backlight/display-bl";

class GenericBacklightDriver final : public startup::BacklightDriver {
 public:
  explicit GenericBacklightDriver(std::filesystem::path device) : device_(std::move(device)) {}

  std::string_view name() const override { return "Generic LCD backlight driver"; }
  const std::filesystem::path& device() const { return device_; }
  std::uint8_t max_brightness() const { return max_brightness_; }

  // Reads "max_brightness": decimal 0-255, an optional leading "+",
  // surrounding white space ignored.
  Status load_max_brightness();
  // Writes "0" (on) or "4" (off) to "bl_power".
  Status set_power(bool on) override;

 private:
  std::filesystem::path device_;
  std::uint8_t max_brightness_ = 0;
};

// The number rule of load_max_brightness.
Result<std::uint8_t> parse_brightness(std::string_view text);

}  // namespace dalk::openwrt
