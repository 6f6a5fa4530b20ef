// What the daemon reads of the board at start: backlight, time zone, WiFi
// adapter position. Files live in a temporary directory.
#include "dalk/openwrt/generic_backlight_driver.hpp"
#include "dalk/startup/shared_state.hpp"
#include "dalk/openwrt/probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace dalk::openwrt {
namespace {

namespace fs = std::filesystem;

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("board-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
};

TEST_F(BoardTest, DisplayNeedsTheBacklightSwitchedOn) {
  ASSERT_TRUE(startup::create_display(std::make_unique<GenericBacklightDriver>(dir), {}).has_value());
  EXPECT_EQ(read(dir / "bl_power"), "0");
  // No device directory: the error, and no display.
  EXPECT_FALSE(startup::create_display(std::make_unique<GenericBacklightDriver>(dir / "gone"), {}).has_value());
}

TEST_F(BoardTest, TimezoneFromTheLinkThenTheFileThenGmt) {
  ZoneFiles files{dir / "localtime", dir / "timezone"};
  EXPECT_EQ(detect_timezone(files).name(), "Etc/GMT");  // neither exists
  EXPECT_EQ(detect_timezone(files).posix(), "GMT0");

  write(files.timezone, "America/New_York\n");
  EXPECT_EQ(detect_timezone(files).name(), "America/New_York");

  fs::create_symlink("/usr/share/zoneinfo/Europe/Prague", files.localtime);
  EXPECT_EQ(detect_timezone(files).name(), "Europe/Prague");

  fs::remove(files.localtime);
  fs::create_symlink("../usr/share/zoneinfo/Nowhere/Atlantis", files.localtime);
  EXPECT_EQ(detect_timezone(files).name(), "Etc/GMT");  // the link names a zone the table lacks

  fs::remove(files.localtime);
  fs::create_symlink("/somewhere/else/Europe/Prague", files.localtime);
  EXPECT_EQ(detect_timezone(files).name(), "America/New_York");  // not below zoneinfo: the file decides
}

TEST_F(BoardTest, WifiDirectoryByVendorId) {
  const std::pair<const char*, bool> cases[] = {
      {"0bda\n", true}, {"0bda", true}, {"0BDA", false}, {"0bda1", false}, {"0bd", false}, {"", false},
  };
  for (auto [vendor, hubless] : cases) {
    SCOPED_TRACE(vendor);
    write(dir / "idVendor", vendor);
    EXPECT_EQ(detect_wifi_device_path(dir), std::string(hubless ? kHublessWifiDir : kHubbedWifiDir));
  }
  fs::remove(dir / "idVendor");
  EXPECT_EQ(detect_wifi_device_path(dir), std::string(kHubbedWifiDir));
}

}  // namespace
}  // namespace dalk::openwrt
