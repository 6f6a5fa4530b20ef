#pragma once
// Every fixed location of the daemon, the web front's listening address and
// the default brightness and volume levels, built once at start and handed
// to the start-up sequence. Nothing here changes at run time.

#include "dalk/config/config_file.hpp"
#include "dalk/web/web_front.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <optional>

namespace dalk::startup {

// The web application: its root and the two directories inside it.
web::WebPaths new_web_paths();

struct Paths {
  web::WebPaths web;
  std::filesystem::path firmware_path;
  std::filesystem::path config_path;
  std::filesystem::path sounds_dir;  // with the trailing separator
  std::optional<std::filesystem::path> crontab_path;
  boost::asio::ip::tcp::endpoint listen_addr;
  std::filesystem::path display_card;  // the panel's DRM/KMS card
  std::filesystem::path touch_device;  // the touch panel's evdev device
  // The SPI device of the LED strip.
  std::filesystem::path led_spi_device;
  // The key and IV of the encrypted support archive (a 0600 settings file).
  std::filesystem::path support_archive_keys;
  // The station settings a WiFi change of the device in use must put back,
  // kept from before its first write until it has ended (0600: keys).
  std::filesystem::path wifi_put_back;
  // The epoch of the login sessions accepted, kept across starts as the
  // sessions are by the platform (0600).
  std::filesystem::path session_epoch;
  config::DefaultLevels defaults;

  // The device's locations; touches no file.
  static Paths new_paths();
};

}  // namespace dalk::startup
