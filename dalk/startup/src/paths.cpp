/*
 * Fixes where the daemon finds its files and devices: the web directories are derived from one
 * root, then joined with the remaining paths, the listening endpoint and the default levels into a
 * fresh value that start-up reads from.
 */
#include "dalk/startup/paths.hpp"

namespace dalk::startup {

web::WebPaths new_web_paths() {
  // Both subdirectories hang off this root, giving /www/dalk/assets and /www/dalk/var.
  const std::filesystem::path root("/www/dalk");
  return web::WebPaths{root.string(), (root / "assets").string(), (root / "var").string()};
}

Paths Paths::new_paths() {
  return Paths{
      .web = new_web_paths(),
      .firmware_path = "/tmp/firmware.tar",
      .config_path = "/etc/dalk_config.json",
      .sounds_dir = "/usr/share/dalk/sounds/",
      .crontab_path = std::filesystem::path("/etc/crontabs/root"),
      .listen_addr = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 80),
      .display_card = "/dev/dri/card1",
      .touch_device = "/dev/input/event0",
      .led_spi_device = "/dev/spidev0.0",
      .support_archive_keys = "/etc/dalk/support_archive.keys",
      .wifi_put_back = "/etc/dalk/wifi_put_back.json",
      .session_epoch = "/etc/dalk/session_epoch.json",
      .defaults = config::DefaultLevels{60, 25, 60, 40},
  };
}

}  // namespace dalk::startup
