// The put-back record of a station change in a real temporary directory:
// what is saved reads back whole, and what cannot be read whole is refused.
#include <sys/stat.h>

#include <dalk/net/station_record.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace dalk::net {
namespace {

namespace fs = std::filesystem;

StationSettings home_settings() {
  StationSettings settings;
  settings.radio = UciWirelessRadio{"radio0", "platform/soc/usb3/3-1:1.0", std::nullopt};
  settings.ifaces.push_back(
      UciWirelessIface{"ap", "radio0", "wifi_ap", "ap", "Orvane Tavlo 1a2", "none", std::nullopt, "1"});
  settings.ifaces.push_back(UciWirelessIface{"sta", "radio0", "wifi_sta", "sta", "Home \"5G\" \xc3\xa9",
                                             "psk2", std::string("swordfish1"), std::nullopt});
  return settings;
}

class StationRecordTest : public ::testing::Test {
 protected:
  StationRecordTest() {
    char pattern[] = "/tmp/dalk-station-record-XXXXXX";
    root = mkdtemp(pattern);
    record = root / "etc/dalk/wifi_put_back.json";
  }
  ~StationRecordTest() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write(const std::string& text) {
    fs::create_directories(record.parent_path());
    std::ofstream(record, std::ios::binary) << text;
  }

  fs::path root;
  fs::path record;
};

TEST_F(StationRecordTest, ASavedRecordReadsBackWholeUntilRemoved) {
  EXPECT_EQ(load_station_record(record).value(), std::nullopt);
  const StationRecord home{home_settings(), BootMoment{"3f1c-boot", 12345678901234}};
  ASSERT_TRUE(save_station_record(record, home));  // its directory is made
  EXPECT_EQ(load_station_record(record).value(), home);
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the keys

  // Without the moment, as earlier versions wrote it.
  StationRecord other{home_settings(), std::nullopt};
  other.settings.ifaces.pop_back();
  other.settings.radio.disabled = "1";
  ASSERT_TRUE(save_station_record(record, other));
  EXPECT_EQ(load_station_record(record).value(), other);
  // Replaced whole: no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(record.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(remove_station_record(record));
  EXPECT_EQ(load_station_record(record).value(), std::nullopt);
  EXPECT_TRUE(remove_station_record(record));  // none is fine
}

TEST_F(StationRecordTest, ARecordThatCannotBeReadWholeIsRefused) {
  const std::string whole = station_record_text(StationRecord{home_settings(), std::nullopt});
  const std::vector<std::string> torn = {
      "",
      whole.substr(0, whole.size() / 2),
      whole.substr(0, whole.size() - 3),
      "[]",
      R"({"ifaces": []})",
      R"({"radio": {"name": "radio0", "path": "p", "disabled": null}})",
      R"({"ifaces": [{"name": "sta"}], "radio": {"name": "radio0", "path": "p", "disabled": null}})",
      R"({"ifaces": [], "radio": {"name": "radio0", "path": 7, "disabled": null}})",
      R"({"ifaces": [], "radio": {"name": "radio0", "path": "p"}})",
      R"({"ifaces": [], "radio": {"name": "radio0", "path": "p", "disabled": null}, "before": {"boot": "b"}})",
      R"({"ifaces": [], "radio": {"name": "radio0", "path": "p", "disabled": null}, "before": {"boot": 1, "monotonic_ns": 5}})",
  };
  for (const auto& text : torn) {
    write(text);
    auto loaded = load_station_record(record);
    EXPECT_FALSE(loaded) << text;
  }

  write(whole.substr(0, whole.size() / 2));
  ASSERT_TRUE(set_aside_station_record(record));
  EXPECT_FALSE(fs::exists(record));
  std::ifstream bad(record.string() + ".bad", std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(bad)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, whole.substr(0, whole.size() / 2));
}

}  // namespace
}  // namespace dalk::net
