/*
 * Tests logging from the filter to the file: which directives let a line through, how a line is
 * laid out, how a full file is rotated and compressed, and how the installed logger buffers its
 * output. The filter and format tests call functions directly, and the rotation tests share a
 * fixture with a directory per test. The install tests call init in a child process, because a
 * second init in the same process fails. Environment variables are shared by the whole process, so
 * tests that set them outside a child unset them again.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dalk/shared/log_setup.hpp"
#include "dalk/testing/time_scale.hpp"

#include <unistd.h>

namespace dalk::log {
namespace {

namespace fs = std::filesystem;

TEST(LogFilterTest, DirectivesDecideLevelPerTarget) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool enabled;
  };
  // Targets match by plain text prefix, not by whole name segments: dalk::webby falls under
  // dalk::web=error, so Debug is off although dalk=debug would allow it. A list that names only
  // targets turns other targets off, while text with no directive at all falls back to a default
  // that passes Info but not Debug.
  const Case cases[] = {
      {"debug", Level::Debug, "dalk::config", true},
      {"debug", Level::Trace, "dalk::config", false},
      {"warn", Level::Info, "dalk::config", false},
      {"dalk::web=trace", Level::Trace, "dalk::web::grpc", true},
      {"dalk::web=trace", Level::Error, "dalk::config", false},  // no default: off
      {"info,dalk::web=trace", Level::Debug, "dalk::config", false},
      {"info,dalk::web=trace", Level::Trace, "dalk::web", true},
      {"trace,dalk::web=warn", Level::Info, "dalk::web", false},
      {"trace,dalk::web=warn", Level::Info, "dalk_openwrt::log", true},
      {"dalk=debug,dalk::web=error", Level::Debug, "dalk::webby", false},  // longest prefix wins
      {"DEBUG", Level::Debug, "x", true},
      {"dalk::alarm", Level::Trace, "dalk::alarm", true},  // bare target: everything
      {"off", Level::Error, "dalk", false},
      {" info , ", Level::Info, "dalk", true},
      {"", Level::Error, "dalk", true},  // no directive at all: the default
      {",,", Level::Info, "dalk", true},
      {" , ", Level::Debug, "dalk", false},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.directives);
    ASSERT_TRUE(f.has_value()) << c.directives;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.directives << " / " << c.target;
  }
  // One bad piece rejects the whole text: "debug" alone would parse, but "debug,nonsense=loud"
  // does not.
  for (const char* bad : {"debug,nonsense=loud", "=debug", "dalk web=info", "a=b=c"}) {
    EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
  }
}

TEST(LogFilterTest, UnsetOrInvalidVariableMeansInfoForEverything) {
  ::unsetenv("DALK_TEST_FILTER");
  Filter unset = Filter::from_env("DALK_TEST_FILTER");
  EXPECT_TRUE(unset.enabled(Level::Info, "dalk"));
  EXPECT_FALSE(unset.enabled(Level::Debug, "dalk"));

  ::setenv("DALK_TEST_FILTER", "dalk=trace,dalk::web=wrong", 1);
  // The well-formed half, dalk=trace, is not kept: Trace stays off for dalk, and Warn is on for a
  // target that no directive names.
  Filter invalid = Filter::from_env("DALK_TEST_FILTER");
  EXPECT_FALSE(invalid.enabled(Level::Trace, "dalk"));
  EXPECT_TRUE(invalid.enabled(Level::Warn, "anything"));
  ::unsetenv("DALK_TEST_FILTER");
}

TEST(LogFormatTest, PlainLineLayoutAndQuoting) {
  using namespace std::chrono;
  auto when = sys_days(year_month_day(year(2025), month(1), day(31))) + hours(8) + minutes(15) +
              microseconds(123456);
  // A str value is quoted and its quotes, backslashes and newline are escaped, so a newline in a
  // value cannot split the log line; the disp and dbg values appear bare.
  auto line =
      format_line(when, Level::Info, "dalk::startup", "Loaded",
                  {str("path", "a \"b\"\\c\n"), disp("count", 3), dbg("err", "Io(5)")}, false);
  EXPECT_EQ(line,
            "2025-01-31T08:15:00.123456Z  INFO dalk::startup: Loaded path=\"a \\\"b\\\"\\\\c\\n\" "
            "count=3 err=Io(5)\n");
  // Levels are padded on the left to five characters, so ERROR follows one space where INFO above
  // follows two.
  auto error_line = format_line(when, Level::Error, "t", "m", {}, false);
  EXPECT_EQ(error_line, "2025-01-31T08:15:00.123456Z ERROR t: m\n");
  auto ctl = format_line(when, Level::Trace, "t", "m", {str("k", std::string("\x01\t", 2))}, false);
  EXPECT_EQ(ctl, "2025-01-31T08:15:00.123456Z TRACE t: m k=\"\\u{1}\\t\"\n");
}

TEST(LogFormatTest, ColouredLineKeepsTheSameText) {
  auto coloured = format_line(std::chrono::system_clock::now(), Level::Warn, "dalk::web", "Slow",
                              {disp("ms", 12)}, true);
  // The padding space of the level lies inside the colour codes.
  EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m"), std::string::npos);
  std::string stripped;
  for (std::size_t i = 0; i < coloured.size(); ++i) {
    if (coloured[i] == '\x1b') {
      // An escape sequence ends at its "m". The index is left there and the loop's increment steps
      // past it.
      i = coloured.find('m', i);
      continue;
    }
    stripped += coloured[i];
  }
  EXPECT_NE(stripped.find("  WARN dalk::web: Slow ms=12\n"), std::string::npos);
}

TEST(LogFormatTest, NoColorMustBeNonEmptyToTurnColoursOff) {
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(colour_from_env());
  ::setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(colour_from_env());
  ::unsetenv("NO_COLOR");
  EXPECT_TRUE(colour_from_env());
}

// ---------------------------------------------------------------- rotation
class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dalk-log-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // The "dalk" subdirectory is deliberately not created here, so a test that writes nothing
    // beforehand also checks that opening the log makes its directories.
    log_ = dir_ / "dalk" / "dalk.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Number 1 is the newest rotated file; higher numbers are older.
  fs::path gz(int n) const { return fs::path(log_.string() + "." + std::to_string(n) + ".gz"); }
  int gz_count() const {
    int count = 0;
    for (const auto& e : fs::directory_iterator(log_.parent_path())) {
      if (e.path().extension() == ".gz") ++count;
    }
    return count;
  }
  // Decompresses with zlib; std::nullopt when the file is not valid gzip.
  static std::optional<std::string> gunzip(const fs::path& p) {
    gzFile f = ::gzopen(p.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string out;
    char buf[65536];
    int n;
    while ((n = ::gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // A truncated gzip file can also end with n == 0, and then only gzerror reports the problem,
    // so both values are checked.
    int err = 0;
    ::gzerror(f, &err);
    bool ok = n == 0 && err == Z_OK && ::gzclose(f) == Z_OK;
    if (!ok) return std::nullopt;
    return out;
  }
  static std::string read(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, so a comparison with expected text
    // fails instead of throwing.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write_bytes(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
  }

  fs::path dir_;
  fs::path log_;
};

TEST_F(RotatingFileTest, ManyLinesGiveAtMostNineValidGzipFilesAndLoseNothingRecent) {
  auto w = RotatingFileWriter::open(log_);
  ASSERT_TRUE(w.has_value());
  std::string all;
  const std::string pad(90, '.');
  int i = 0;
  // About 2.3 MB: four rotations.
  for (; i < 24000; ++i) {
    std::string line = "line " + std::to_string(i) + " " + pad + "\n";
    (*w)->write(line);
    all += line;
  }
  EXPECT_TRUE(fs::exists(log_));
  // Lines are 98 to 102 bytes long, 2,436,890 bytes in all. At slightly over 524,288 bytes per
  // rotated file, four are filled and about 339,000 bytes stay in the live file.
  EXPECT_EQ(gz_count(), 4);
  std::string joined;
  // Oldest first, with the live file last, puts the lines back in the order they were written.
  for (int n = 4; n >= 1; --n) {
    auto content = gunzip(gz(n));
    ASSERT_TRUE(content.has_value()) << gz(n);
    // The line that crosses the limit is still written whole and the rotation comes before the
    // next one. A rotated file is therefore larger than the limit, but by no more than one line:
    // at most 102 bytes, within the 90 + 20 allowed here.
    EXPECT_GT(content->size(), RotatingFileWriter::kDefaultLimit);
    EXPECT_LE(content->size(), RotatingFileWriter::kDefaultLimit + pad.size() + 20);
    joined += *content;
  }
  joined += read(log_);
  EXPECT_EQ(joined, all);

  // Keep going far past nine rotations.
  for (; i < 80000; ++i) (*w)->write("line " + std::to_string(i) + " " + pad + "\n");
  // 80,000 lines are about 8.1 MB and cause fifteen rotations, so the six oldest files have been
  // dropped by now.
  EXPECT_EQ(gz_count(), 9);
  EXPECT_FALSE(fs::exists(gz(10)));
  for (int n = 1; n <= 9; ++n) EXPECT_TRUE(gunzip(gz(n)).has_value()) << n;
  // Newest first: the last line of .1.gz directly precedes the live file.
  auto newest = *gunzip(gz(1));
  auto live = read(log_);
  // The text ends with a newline, so searching back from size - 2 finds the start of the last
  // line. Adding 5 skips "line ", and stoi stops at the space after the number.
  auto last_rotated = std::stoi(newest.substr(newest.rfind("line ", newest.size() - 2) + 5));
  EXPECT_EQ(live.substr(0, live.find(' ', 5)), "line " + std::to_string(last_rotated + 1));
}

TEST_F(RotatingFileTest, SizeFoundAtStartCountsAndOnlyMoreThanTheLimitRotates) {
  // The file is over the limit before the writer opens it. The writer has to count these bytes, or
  // the first line would be appended to them instead of starting a fresh file.
  write_bytes(log_, 600000);
  {
    auto w = RotatingFileWriter::open(log_);
    (*w)->write("first\n");
  }
  EXPECT_EQ(read(log_), "first\n");
  EXPECT_EQ(gunzip(gz(1))->size(), 600000u);

  fs::remove_all(dir_);
  // Exactly at the limit, so "first" still goes into this file. Its 6 bytes bring the size to
  // 524,294, and the next write rotates.
  write_bytes(log_, 524288);
  {
    auto w = RotatingFileWriter::open(log_);
    (*w)->write("first\n");
    EXPECT_FALSE(fs::exists(gz(1)));
    (*w)->write("second\n");  // now over the limit: rotated before this line
  }
  EXPECT_EQ(read(log_), "second\n");
  EXPECT_EQ(gunzip(gz(1))->size(), 524288u + 6);
}

TEST_F(RotatingFileTest, ExistingRotatedFilesMoveUpAndTheOldestIsDropped) {
  fs::create_directories(log_.parent_path());
  // The text of each file records its original number, which makes the shift visible: after one
  // rotation .2.gz holds "old 1", .9.gz holds "old 8", and "old 9" is gone.
  for (int n = 1; n <= 9; ++n) {
    gzFile f = ::gzopen(gz(n).c_str(), "wb");
    std::string text = "old " + std::to_string(n);
    ::gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    ::gzclose(f);
  }
  write_bytes(log_, 600000);
  auto w = RotatingFileWriter::open(log_);
  (*w)->write("new\n");
  EXPECT_EQ(gz_count(), 9);
  EXPECT_EQ(gunzip(gz(1))->size(), 600000u);
  EXPECT_EQ(*gunzip(gz(2)), "old 1");
  EXPECT_EQ(*gunzip(gz(9)), "old 8");
}

// A plain ".1" is left behind when compressing it failed; the next rotation
// must not rename the current file over it.
TEST_F(RotatingFileTest, UncompressedLeftoverIsKeptAndCompressedAtTheNextRotation) {
  // The live file is over the limit, so one write triggers the rotation. The leftover is older
  // than the live file and must therefore end up behind it, as .2.gz, with the live contents as
  // .1.gz.
  write_bytes(log_, 600000);
  std::ofstream(log_.string() + ".1", std::ios::binary) << "older lines\n";
  {
    auto w = RotatingFileWriter::open(log_);
    (*w)->write("new\n");
  }
  EXPECT_FALSE(fs::exists(log_.string() + ".1"));
  EXPECT_EQ(gunzip(gz(1))->size(), 600000u);
  EXPECT_EQ(*gunzip(gz(2)), "older lines\n");
  EXPECT_EQ(read(log_), "new\n");
}

TEST_F(RotatingFileTest, LinesFromManyThreadsStayWholeAcrossRotations) {
  // The 4,000 lines come to 191,120 bytes, so this small limit makes nine rotations happen while
  // the threads are writing.
  auto w = RotatingFileWriter::open(log_, /*limit=*/20000, /*keep=*/9);
  ASSERT_TRUE(w.has_value());
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        (*w)->write("<" + std::to_string(t) + ":" + std::to_string(i) + std::string(40, '=') +
                    ">\n");
      }
    });
  }
  // The files are read only after the last write has returned.
  for (auto& th : threads) th.join();
  // The newest files hold whole lines only, each writer's in its own order.
  std::string text;
  for (int n = 9; n >= 1; --n) {
    // A number with no readable file is skipped, so the loop does not depend on how many rotations
    // took place.
    if (auto c = gunzip(gz(n))) text += *c;
  }
  text += read(log_);
  std::istringstream lines(text);
  std::vector<int> last(kThreads, -1);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.front(), '<') << line;
    ASSERT_EQ(line.back(), '>') << line;
    int t = std::stoi(line.substr(1));
    // stoi stops at the first character that is not a digit: ":" ends the thread number and "="
    // ends the line number.
    int i = std::stoi(line.substr(line.find(':') + 1));
    EXPECT_GT(i, last[t]);
    last[t] = i;
    ++count;
  }
  EXPECT_GT(count, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(last[t], kLines - 1);  // the latest lines survive
}

TEST_F(RotatingFileTest, VanishedDirectoryIsCreatedAgainAtTheNextRotation) {
  // The 13 bytes written next exceed the limit of 10, so the write after the removal must rotate.
  // That is when the directory and the file are made again; without it the line would go to the
  // deleted file.
  auto w = RotatingFileWriter::open(log_, /*limit=*/10);
  (*w)->write("0123456789ab\n");
  fs::remove_all(log_.parent_path());
  (*w)->write("after\n");
  EXPECT_EQ(read(log_), "after\n");
}

TEST_F(RotatingFileTest, UncreatableDirectoryIsAnError) {
  // A regular file stands where a directory is needed, so the path below it cannot be created.
  write_bytes(dir_ / "file", 1);
  auto w = RotatingFileWriter::open(dir_ / "file" / "sub" / "dalk.log");
  ASSERT_FALSE(w.has_value());
  // rfind with position 0 can match only at the very start, so this tests that the message begins
  // with the step that failed.
  EXPECT_EQ(w.error().display().rfind("create dir: ", 0), 0u) << w.error().display();
}

// ---------------------------------------------------------------- install
TEST(LogInitDeathTest, InstallsOnceAndWritesTheChosenStream) {
  // In this style the child starts the test program afresh and runs just this test, so it does not
  // inherit other threads or a logger installed earlier.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 3 means the first init failed, 4 that the second one succeeded or gave another
  // message. NO_COLOR keeps escape codes out of the text matched. The pattern ends in $, so the
  // hidden trace line, or anything else after the debug line, would fail the test.
  EXPECT_EXIT(
      {
        ::setenv("NO_COLOR", "1", 1);
        ::setenv("DALK_TEST_FILTER", "debug", 1);
        Options o;
        o.output = Options::Output::Stderr;
        o.filter_variable = "DALK_TEST_FILTER";
        if (!init(o)) std::_Exit(3);
        debug("dalk::test", "visible", {str("k", "v")});
        trace("dalk::test", "hidden");
        auto again = init(o);
        flush();
        std::_Exit(
            !again && again.error().display() == "failed to set global default subscriber" ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "Z DEBUG dalk::test: visible k=\"v\"\n$");
}

// The installed logger gathers lines and writes them in batches: an error
// line writes what came before it at once, flush() writes the rest, and
// lines nobody flushes reach the file shortly by themselves. Exit codes tell
// which step failed.
TEST(LogInitDeathTest, BufferedLinesReachTheFileInOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path file = fs::temp_directory_path() / ("dalk-log-buffer-" + std::to_string(::getpid())) / "dalk.log";
  // With the filter variable unset, the info default lets all four lines through. "second" must be
  // in the file without a flush and after "first", "third" must be there once flush() returns, and
  // "fourth" is given 200 polls of 25 ms, about five seconds, to arrive unaided.
  EXPECT_EXIT(
      {
        ::unsetenv("DALK_TEST_FILTER");
        Options o;
        o.output = Options::Output::File;
        o.file = file;
        o.filter_variable = "DALK_TEST_FILTER";
        if (!init(o)) std::_Exit(3);
        auto contents = [&file] {
          // Opened anew on each call, so it shows what has reached the file by then and nothing
          // still held in the logger's buffer.
          std::ifstream in(file, std::ios::binary);
          return std::string(std::istreambuf_iterator<char>(in), {});
        };
        info("dalk::test", "first");
        error("dalk::test", "second");
        auto after_error = contents();
        auto first = after_error.find("first");
        auto second = after_error.find("ERROR dalk::test: second\n");
        if (first == std::string::npos || second == std::string::npos || first > second) std::_Exit(4);
        warn("dalk::test", "third");
        flush();
        if (contents().find("WARN dalk::test: third\n") == std::string::npos) std::_Exit(5);
        info("dalk::test", "fourth");
        for (int i = 0; i < 200 && contents().find("fourth") == std::string::npos; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (contents().find("INFO dalk::test: fourth\n") == std::string::npos) std::_Exit(6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(file.parent_path());
}

// A thread that logs does not wait for the output: with the output stuck
// (standard output a pipe nobody reads), far more than one batch of lines
// still goes into the buffer at once. SIGALRM ends the child otherwise.
TEST(LogInitDeathTest, LoggingDoesNotWaitForAStuckOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // dup2 makes the pipe's write end standard output. The read end stays open in the child, so
  // writing to the full pipe blocks instead of failing. _Exit skips exit handlers and destructors,
  // so no cleanup at exit can wait for the stuck pipe, and code 0 shows that the logging loop
  // itself finished before the alarm.
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0) std::_Exit(3);
        ::unsetenv("DALK_TEST_FILTER");
        Options o;
        o.output = Options::Output::Stdout;
        o.filter_variable = "DALK_TEST_FILTER";
        if (!init(o)) std::_Exit(4);
        ::alarm(static_cast<unsigned>(10 * dalk::testing::time_scale()));
        const std::string text(100, 'x');
        // About 300 KiB: the pipe's room, then several batches more.
        for (int i = 0; i < 2500; ++i) info("dalk::test", text);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dalk::log
