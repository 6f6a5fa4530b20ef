/*
 * Pins the file locations, listening address and default levels that Paths::new_paths hands out,
 * so changing one of these values means changing it here too.
 */
#include "dalk/startup/paths.hpp"

#include <gtest/gtest.h>

namespace dalk::startup {
namespace {

TEST(PathsTest, DeviceLocationsAddressAndDefaultLevels) {
  const Paths p = Paths::new_paths();
  EXPECT_EQ(p.web.web_root, "/www/dalk");
  EXPECT_EQ(p.web.assets_dir, "/www/dalk/assets");  // one separator, none trailing
  EXPECT_EQ(p.web.var_dir, "/www/dalk/var");
  EXPECT_EQ(p.firmware_path, "/tmp/firmware.tar");
  EXPECT_EQ(p.config_path, "/etc/dalk_config.json");
  EXPECT_EQ(p.sounds_dir.string(), "/usr/share/dalk/sounds/");
  // ASSERT rather than EXPECT: the test must stop here when the optional is empty, because the
  // next line dereferences it.
  ASSERT_TRUE(p.crontab_path.has_value());
  EXPECT_EQ(*p.crontab_path, "/etc/crontabs/root");
  EXPECT_EQ(p.listen_addr.address().to_string(), "0.0.0.0");
  EXPECT_EQ(p.listen_addr.port(), 80);
  EXPECT_EQ(p.display_card, "/dev/dri/card1");
  EXPECT_EQ(p.touch_device, "/dev/input/event0");
  EXPECT_EQ(p.defaults, (config::DefaultLevels{60, 25, 60, 40}));
}

}  // namespace
}  // namespace dalk::startup
