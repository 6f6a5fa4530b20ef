#pragma once
// The display backlight as the core uses it: the driver behind its lock,
// joined with the configuration that says which brightness is wanted.

#include "dalk/config/config_file.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

namespace dalk::system {

using config::SharedConfig;

// The panel's backlight device.
class BacklightDriver {
 public:
  virtual ~BacklightDriver() = default;
  virtual std::string_view name() const = 0;
  // The largest raw brightness the device takes.
  virtual std::uint8_t max_brightness() const = 0;
  // Switches the panel on or off.
  virtual Status set_power(bool on) = 0;
  // Writes a raw brightness; above max_brightness it is refused.
  virtual Status set_brightness(std::uint8_t raw) = 0;
};

// The one driver, shared by whoever drives the backlight.
using SharedBacklightDriver = std::shared_ptr<Mutex<std::unique_ptr<BacklightDriver>>>;

// The raw value for a percent: max * pct / 100, truncated. Percents above
// 100 give at most 255, which the driver refuses unless it is the maximum.
std::uint8_t raw_brightness(std::uint8_t max_brightness, std::uint8_t pct);

// Cheap to copy: two shared handles.
class Backlight {
 public:
  Backlight(SharedConfig config, SharedBacklightDriver driver)
      : config_(std::move(config)), driver_(std::move(driver)) {}

  // The configured day brightness: the document's, else the default (60).
  boost::asio::awaitable<std::uint8_t> current_brightness() const;
  // Stores the day brightness and saves the configuration; on a failed
  // save the error is returned and the document stays as it was.
  boost::asio::awaitable<Status> save_brightness(std::uint8_t pct) const;
  // Writes the percent to the device.
  boost::asio::awaitable<Status> apply_brightness(std::uint8_t pct) const;

  const SharedConfig& config() const { return config_; }

 private:
  SharedConfig config_;
  SharedBacklightDriver driver_;
};

}  // namespace dalk::system
