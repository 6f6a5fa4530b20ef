#include "dalk/system/backlight.hpp"

#include "dalk/shared/log.hpp"

#include <algorithm>

namespace dalk::system {

std::uint8_t raw_brightness(std::uint8_t max_brightness, std::uint8_t pct) {
  const unsigned quotient = static_cast<unsigned>(max_brightness) * pct / 100;
  return static_cast<std::uint8_t>(std::min(quotient, 255u));
}

boost::asio::awaitable<std::uint8_t> Backlight::current_brightness() const {
  auto file = co_await config_->read();
  co_return file->config.brightness_pct.value_or(file->default_levels.default_brightness_pct);
}

boost::asio::awaitable<Status> Backlight::save_brightness(std::uint8_t pct) const {
  auto file = co_await config_->write();
  config::ConfigFile changed = *file;
  changed.config.brightness_pct = pct;
  auto saved = co_await config::save_config(changed);
  if (!saved) co_return saved;
  *file = std::move(changed);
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
