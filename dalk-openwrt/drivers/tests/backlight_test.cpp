/*
 * Runs the backlight driver against a temporary directory in place of sysfs. Each test writes
 * max_brightness, loads it through read_max_brightness, and then checks the stored limit, the
 * files the driver wrote or its refusals. The files bl_power and brightness do not exist
 * beforehand, so the tests also depend on the driver creating them.
 */
#include "dalk/openwrt/generic_backlight_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace dalk::openwrt {
namespace {

// The process id in the name keeps test processes running at the same time apart, and TearDown
// clears the place for the next test.
class BacklightDriverTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dalk-bl-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void put(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  // A file that does not exist reads as an empty string.
  std::string get(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(BacklightDriverTest, ReadsMaxBrightness) {
  const std::pair<std::string, int> good[] = {{"255\n", 255}, {"  +7 ", 7}, {"0", 0}};
  for (const auto& [text, value] : good) {
    put("max_brightness", text);
    GenericBacklightDriver driver(dir);
    ASSERT_TRUE(driver.read_max_brightness()) << text;
    EXPECT_EQ(driver.max_brightness(), value);
  }
  for (std::string bad : {"", "256", "12a", "-1", "\xff"}) {
    put("max_brightness", bad);
    // A new driver for each text, so the 0 below cannot be hidden by a limit left from an earlier
    // one.
    GenericBacklightDriver driver(dir);
    EXPECT_FALSE(driver.read_max_brightness()) << bad;
    EXPECT_EQ(driver.max_brightness(), 0);
  }
  GenericBacklightDriver missing(dir / "none");
  auto r = missing.read_max_brightness();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No such file or directory (os error 2)");
}

TEST_F(BacklightDriverTest, WritesPowerAndBoundedBrightness) {
  put("max_brightness", "200\n");
  GenericBacklightDriver driver(dir);
  ASSERT_TRUE(driver.read_max_brightness());
  ASSERT_TRUE(driver.set_power(false));
  EXPECT_EQ(get("bl_power"), "4");
  ASSERT_TRUE(driver.set_power(true));
  EXPECT_EQ(get("bl_power"), "0");

  ASSERT_TRUE(driver.set_brightness(200));
  EXPECT_EQ(get("brightness"), "200");
  // Shorter than the 200 before it: without truncation the file would read "700".
  ASSERT_TRUE(driver.set_brightness(7));
  EXPECT_EQ(get("brightness"), "7");
  auto refused = driver.set_brightness(201);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Brightness value 201 cannot be greater than max_brightness 200.");
  EXPECT_EQ(get("brightness"), "7");
}

TEST_F(BacklightDriverTest, ZeroMaximumTakesOnlyZero) {
  put("max_brightness", "0");
  GenericBacklightDriver driver(dir);
  ASSERT_TRUE(driver.read_max_brightness());
  // The driver refuses only raw > max, and 0 > 0 is false.
  EXPECT_TRUE(driver.set_brightness(0));
  EXPECT_FALSE(driver.set_brightness(1));
}

}  // namespace
}  // namespace dalk::openwrt
