/*
 * Checks how the firmware identity is read from files under a given root, and how free space is
 * judged against a given mount table. Both suites share one fixture that builds a private
 * directory, so the tests supply their own files instead of using the machine's. Failures are
 * compared through their display text, which makes the wording part of what is tested.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dalk/upgrade/firmware_identity.hpp"
#include "dalk/upgrade/free_space.hpp"

namespace dalk::upgrade {
namespace {

namespace fs = std::filesystem;

class TempRoot : public ::testing::Test {
 protected:
  TempRoot() {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    root = fs::temp_directory_path() /
           ("upgrade-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "etc");
  }
  ~TempRoot() override { fs::remove_all(root); }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next read. An existing file is replaced.
    std::ofstream(root / name, std::ios::binary) << text;
  }
  fs::path root;
};

using FirmwareIdentityTest = TempRoot;

TEST_F(FirmwareIdentityTest, ReadsTrimmedFilesAfterTheBoardCheck) {
  write("etc/kelo_platform", "  stm32mp157c-uvo3-dalk1\n");
  write("etc/kelo_version", "2024-11-05-1-9f3a07c2-24.11-plus-rc\n");
  write("etc/kelo_major", " 24 \n");
  auto info = read_firmware_identity(root);
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->version, "2024-11-05-1-9f3a07c2-24.11-plus-rc");
  EXPECT_EQ(info->major, "24");
  EXPECT_TRUE(info->plus);

  // The major file is optional: without it the reading succeeds with an empty major. The version
  // text is not checked for form either.
  fs::remove(root / "etc/kelo_major");
  write("etc/kelo_version", "not a version");
  info = read_firmware_identity(root);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->major, "");
  EXPECT_EQ(info->version, "not a version");
  EXPECT_FALSE(info->plus);
}

TEST_F(FirmwareIdentityTest, NamesTheFileThatFailed) {
  auto missing_board = read_firmware_identity(root);
  ASSERT_FALSE(missing_board);
  EXPECT_NE(
      missing_board.error().display().find("Io { path: \"" + (root / "etc/kelo_platform").string()),
      std::string::npos);

  // Upper case and one extra character must both be refused, so neither a case-blind nor a prefix
  // comparison would pass.
  for (const char* board : {"STM32MP157C-UVO3-DALK1", "stm32mp157c-uvo3-dalk1x"}) {
    write("etc/kelo_platform", board);
    auto wrong = read_firmware_identity(root);
    ASSERT_FALSE(wrong);
    // rfind from position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(wrong.error().display().rfind("Parse(", 0), 0u) << board;
  }
  write("etc/kelo_platform", "stm32mp157c-uvo3-dalk1");
  auto no_version = read_firmware_identity(root);
  ASSERT_FALSE(no_version);
  EXPECT_NE(no_version.error().display().find((root / "etc/kelo_version").string()),
            std::string::npos);
  // These two bytes can never occur in UTF-8.
  write("etc/kelo_version", "\xff\xfe");
  auto not_text = read_firmware_identity(root);
  ASSERT_FALSE(not_text);
  EXPECT_NE(not_text.error().display().find("stream did not contain valid UTF-8"),
            std::string::npos);
}

using FreeSpaceTest = TempRoot;

TEST_F(FreeSpaceTest, MeasuresTheNearestMountedAncestor) {
  const fs::path mounted = root / "mnt";
  fs::create_directories(mounted);
  // The directory is only listed as a mount, not really mounted, so the test needs no special
  // rights.
  write("mounts", "proc /proc proc rw 0 0\ntmpfs " + mounted.string() + " tmpfs rw 0 0\n");
  const fs::path table = root / "mounts";

  EXPECT_TRUE(check_free_space(mounted / "firmware.tar", 0, table));
  // A doubled slash and a missing subdirectory must still lead to the mounted ancestor.
  EXPECT_TRUE(check_free_space(mounted.string() + "//sub/", 1, table));
  // No file system has this much room. Only the start of the message is compared, as the free
  // amount after it varies.
  auto too_much = check_free_space(mounted / "firmware.tar", UINT64_MAX, table);
  ASSERT_FALSE(too_much);
  EXPECT_EQ(too_much.error().display().rfind(
                "Not enough space in path: " + (mounted / "firmware.tar").string() +
                    ". Required: 18446744073709551615 bytes, got: ",
                0),
            0u);

  // A relative path fails even for 0 bytes.
  EXPECT_EQ(check_free_space("relative/firmware.tar", 0, table).error().display(),
            "Failed to check disk space");
  // The table lists /proc, yet a path below it is expected to fail.
  EXPECT_EQ(check_free_space("/proc/x", 0, table).error().display(), "Failed to check disk space");
  // With an empty table there is no ancestor to find.
  write("empty", "");
  EXPECT_EQ(check_free_space(mounted / "x", 0, root / "empty").error().display(),
            "Failed to check disk space");
}

}  // namespace
}  // namespace dalk::upgrade
