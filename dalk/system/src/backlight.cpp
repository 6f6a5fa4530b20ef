/*
 * Scales a brightness percentage to the driver's own range, and keeps storing and applying apart:
 * storing rewrites the configuration without touching the driver, applying writes the driver
 * without changing the configuration. Each logs only on success and hands a failure back in its
 * Status.
 */
#include "dalk/system/backlight.hpp"

#include "dalk/shared/log.hpp"

#include <algorithm>

namespace dalk::system {

std::uint8_t raw_brightness(std::uint8_t max_brightness, std::uint8_t pct) {
  // Dividing last keeps precision: 50 percent of 255 is 12750 / 100 = 127. At 200 percent the
  // quotient is 510, held at 255 where the bare cast would wrap to 254.
  const unsigned quotient = static_cast<unsigned>(max_brightness) * pct / 100;
  return static_cast<std::uint8_t>(std::min(quotient, 255u));
}

boost::asio::awaitable<std::uint8_t> Backlight::current_brightness() const {
  auto file = co_await config_->read();
  co_return config::day_levels(*file).brightness_pct;
}

boost::asio::awaitable<Status> Backlight::save_brightness(std::uint8_t pct) const {
  auto file = co_await config_->write();
  std::function<void(config::Config&)> change = [pct](config::Config& c) { c.brightness_pct = pct; };
  auto saved = co_await config::change_and_save(file, change);
  if (!saved) co_return saved;
  log::info("dalk::backlight", "Display brightness configuration updated", {log::disp("brightness_pct", pct)});
  co_return Status{};
}

boost::asio::awaitable<Status> Backlight::apply_brightness(std::uint8_t pct) const {
  Status written;
  {
    auto driver = co_await driver_->lock();
    written = (*driver)->set_brightness(raw_brightness((*driver)->max_brightness(), pct));
  }
  if (written) log::info("dalk::backlight", "Display backlight brightness applied", {log::disp("brightness_pct", pct)});
  co_return written;
}

}  // namespace dalk::system
