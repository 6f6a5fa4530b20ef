/*
 * Checks the operations that open, read and rewrite crontab files against real files in a
 * throwaway directory, mostly by comparing bytes. A parameterised suite copies a golden input into
 * that directory, runs one operation through a Crontab and compares both the resulting file and
 * the error text. The other tests write their input inline and cover opening and reopening,
 * reading through a descriptor, adding entries and the load at start. Tests that write files each
 * make their own directory, so they share nothing but the golden files, which are only read.
 */
#include "dalk/testing/paths.hpp"
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "dalk/scheduler/crontab.hpp"

namespace dalk::scheduler {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR and LF as they are, which the byte comparisons rely on. A path that cannot
// be opened reads as an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces earlier contents, since opening for output truncates. The temporary stream closes at
// the end of the statement, so the bytes have reached the file before the caller opens it again.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Owns a directory for the length of a test. The destructor removes the whole tree, and it also
// runs when an ASSERT returns early from the test body.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // The random suffix keeps tests running at the same time from sharing a directory.
    path_ = fs::temp_directory_path() / ("dalk-crontab-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path kGolden = fs::path(dalk::testing::source_dir()) / "dalk-scheduler/tests/golden";

// The numeric values become part of the generated test names, so reordering them renames tests.
enum class Op { RemoveSource, RemoveCommand, Disclaimer, AddThenDisclaimer };

struct GoldenCase {
  const char* name;
  Op op;
  // The source to remove, the command to remove, or the source of the added entry, depending on
  // op; Disclaimer does not read it.
  const char* arg;
  // Compared only when a removal succeeds, so a failing removal and the other operations just
  // carry 0.
  std::size_t dropped;   // removals
  const char* error;     // empty: succeeds
};

// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class CrontabGolden : public ::testing::TestWithParam<GoldenCase> {};

// Runs one operation on a copy of <name>.before and compares the file with
// <name>.after, or with the untouched input when there is no .after file.
TEST_P(CrontabGolden, FileBytesMatch) {
  const GoldenCase& c = GetParam();
  TempDir dir;
  const fs::path path = dir.path() / "root";
  const std::string before = read_bytes(kGolden / (std::string(c.name) + ".before"));
  write_bytes(path, before);
  const fs::path after_file = kGolden / (std::string(c.name) + ".after");
  const std::string expected = fs::exists(after_file) ? read_bytes(after_file) : before;

  // Nothing opens the crontab first, so each operation has to read the file itself before changing
  // it.
  Crontab crontab(path);
  std::string error;
  switch (c.op) {
    case Op::RemoveSource:
    case Op::RemoveCommand: {
      auto dropped = c.op == Op::RemoveSource ? remove_crontab_source(crontab, c.arg)
                                              : remove_crontab_command(crontab, c.arg);
      // gtest's macros are built to be used in an unbraced if, so the else below pairs with this
      // if and not with one inside the macro.
      if (dropped) EXPECT_EQ(*dropped, c.dropped);
      else error = dropped.error().display();
      break;
    }
    case Op::Disclaimer: {
      auto done = ensure_crontab_disclaimer(crontab);
      if (!done) error = done.error().display();
      break;
    }
    case Op::AddThenDisclaimer: {
      CronEntry entry{CronSchedule::parse("0 0 22 * * *").value(), "true", std::string(c.arg)};
      auto done = add_crontab_entry(crontab, std::move(entry));
      // Runs only after a successful add, so the error that is kept belongs to the first step that
      // failed.
      if (done) done = ensure_crontab_disclaimer(crontab);
      if (!done) error = done.error().display();
      break;
    }
  }
  // Checked on success too: an unexpected success leaves error empty and fails a case that names
  // one.
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(read_bytes(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrontabGolden,
    ::testing::Values(
        GoldenCase{"remove_source_no_match", Op::RemoveSource, "Alarm", 0, ""},
        GoldenCase{"remove_source_three", Op::RemoveSource, "NightMode", 3, ""},
        GoldenCase{"remove_source_other_case", Op::RemoveSource, "nightmode", 0, ""},
        GoldenCase{"remove_source_empty_text", Op::RemoveSource, "", 0, ""},
        GoldenCase{"remove_command", Op::RemoveCommand, "/usr/bin/foo", 2, ""},
        GoldenCase{"remove_last", Op::RemoveSource, "NightMode", 1, ""},
        GoldenCase{"disclaimer_after_remove_last", Op::Disclaimer, "", 0, ""},
        GoldenCase{"disclaimer_text_after_header", Op::Disclaimer, "", 0, ""},
        GoldenCase{"disclaimer_blank_lines_first", Op::Disclaimer, "", 0, ""},
        GoldenCase{"disclaimer_misplaced", Op::Disclaimer, "", 0, ""},
        GoldenCase{"disclaimer_comments_kept", Op::Disclaimer, "", 0, ""},
        GoldenCase{"disclaimer_no_entries", Op::Disclaimer, "", 0, ""},
        GoldenCase{"disclaimer_three_entries", Op::Disclaimer, "", 0, ""},
        GoldenCase{"parse_error", Op::RemoveSource, "A", 0, "Invalid cron line: too few fields: 30 7 * * *"},
        GoldenCase{"parse_error", Op::Disclaimer, "", 0, "Invalid cron line: too few fields: 30 7 * * *"},
        GoldenCase{"non_utf8_disclaimer", Op::Disclaimer, "", 0, "stream did not contain valid UTF-8"},
        GoldenCase{"non_utf8_removal", Op::RemoveSource, "A", 1, ""},
        GoldenCase{"crlf_removal", Op::RemoveSource, "A", 1, ""},
        GoldenCase{"add_to_headed_file", Op::AddThenDisclaimer, "NightMode", 0, ""},
        GoldenCase{"add_replaces_source", Op::AddThenDisclaimer, "NightMode", 0, ""}),
    [](const auto& info) {
      // gtest needs unique names within a suite, and parse_error is listed for two operations. The
      // number tells them apart: parse_error_0 for RemoveSource and parse_error_2 for Disclaimer.
      return std::string(info.param.name) + "_" + std::to_string(static_cast<int>(info.param.op));
    });

TEST(Crontab, DefaultPath) {
  Crontab crontab;
  EXPECT_EQ(crontab.path(), "/etc/crontabs/root");
  EXPECT_TRUE(crontab.entries().empty());
}

TEST(Crontab, OpeningCreatesDirectoryAndEmptyFileThenReadsIt) {
  TempDir dir;
  // TempDir does not make the "crontabs" level, so opening has to create both the directory and
  // the file.
  const fs::path path = dir.path() / "crontabs" / "root";
  Crontab crontab(path);
  ASSERT_TRUE(open_crontab(crontab));
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_TRUE(crontab.entries().empty());

  write_bytes(path, "### A\n0 0 8 * * * true\n0 0 9 * * * true\n0 0 10 * * * true");
  ASSERT_TRUE(open_crontab(crontab));
  ASSERT_TRUE(open_crontab(crontab));
  ASSERT_EQ(crontab.entries().size(), 3u);  // replaced, not appended; last line has no LF
  EXPECT_EQ(crontab.entries()[2].command, "true");
}

TEST(Crontab, FailedOpeningKeepsThePreviousEntries) {
  TempDir dir;
  const fs::path path = dir.path() / "root";
  write_bytes(path, "0 0 8 * * * true\n");
  Crontab crontab(path);
  ASSERT_TRUE(open_crontab(crontab));
  // Six fields start with seconds, so 61 lands in the minutes. The first line is still valid; one
  // bad line fails the whole opening.
  write_bytes(path, "0 0 8 * * * true\n0 61 8 * * * true\n");
  auto failed = open_crontab(crontab);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "Failed to parse cron expression '0 61 8 * * *': Value 61 is out of range 0-59 in the minutes field");
  EXPECT_EQ(crontab.entries().size(), 1u);
}

// On Linux, read() on a directory descriptor fails with EISDIR and never returns 0. A loop that
// waited only for end of file would spin forever, so the reader has to stop on an error as well,
// here with an empty list.
TEST(Crontab, ReadingADirectoryEndsInsteadOfLooping) {
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto entries = read_crontab(fd);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST(Crontab, AddToAMissingFileCreatesItWithTheHeader) {
  TempDir dir;
  const fs::path path = dir.path() / "crontabs" / "root";
  Crontab crontab(path);
  CronEntry entry{CronSchedule::parse("0 0 22 * * *").value(), "echo 'a;b' | cat", "NightMode"};
  ASSERT_TRUE(add_crontab_entry(crontab, std::move(entry)));
  // The add alone writes just the entry, with the quotes, semicolon and pipe of the command
  // unchanged. The header comes from the separate call below, which puts a blank line between it
  // and the entry.
  EXPECT_EQ(read_bytes(path), "### NightMode\n0 0 22 * * * echo 'a;b' | cat\n");
  ASSERT_TRUE(ensure_crontab_disclaimer(crontab));
  EXPECT_EQ(read_bytes(path), std::string(kCrontabHeader) +
                                  "\n\n### NightMode\n0 0 22 * * * echo 'a;b' | cat\n");
}

TEST(Crontab, EntriesWithLineBreaksAreRefused) {
  TempDir dir;
  const fs::path path = dir.path() / "root";
  const std::string before = std::string(kCrontabHeader) + "\n";
  write_bytes(path, before);
  Crontab crontab(path);
  // A break in any part would spread one entry over several crontab lines. The cases put it in the
  // command, in the source, as a lone trailing CR, and inside the schedule, which parses but is
  // refused all the same.
  const CronEntry entries[] = {
      {CronSchedule::parse("0 0 22 * * *").value(), "true\n* * * * * * rm -rf /", "A"},
      {CronSchedule::parse("0 0 22 * * *").value(), "true", "A\n* * * * * * evil"},
      {CronSchedule::parse("0 0 22 * * *").value(), "true\r", "A"},
      {CronSchedule::parse("0 0\n22 * * *").value(), "true", "A"},
  };
  for (const auto& entry : entries) {
    auto added = add_crontab_entry(crontab, entry);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().display(), "Crontab entry must not contain a line break");
  }
  EXPECT_EQ(read_bytes(path), before);
}

TEST(Crontab, StartLoadChecksOtherFilesAndLeavesThemAlone) {
  TempDir dir;
  const fs::path managed = dir.path() / "root";
  write_bytes(managed, "### A\n0 0 8 * * * true\n");
  write_bytes(dir.path() / "other", "0 0 9 * * * true\n");
  // Five fields with no word after them do not make a cron line, yet this neighbour must not fail
  // the load of the managed file.
  write_bytes(dir.path() / "broken", "30 7 * * *\n");
  write_bytes(dir.path() / ".hidden", "not a crontab\n");
  write_bytes(dir.path() / "backup~", "not a crontab\n");
  fs::create_directory(dir.path() / "subdir");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  Crontab crontab(managed);
  ASSERT_TRUE(load_crontabs(crontab));
  // Counts the managed file's entry only; merging the valid line from "other" would give 2.
  EXPECT_EQ(crontab.entries().size(), 1u);
  EXPECT_EQ(read_bytes(dir.path() / "broken"), "30 7 * * *\n");
}

}  // namespace
}  // namespace dalk::scheduler
