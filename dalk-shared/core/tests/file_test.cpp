// Descriptor writes and atomic file replacement on the real file system.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dalk/shared/atomic_file.hpp"
#include "dalk/shared/fd_io.hpp"

namespace fs = std::filesystem;

namespace {

TEST(FdIo, WritesEverythingOrReportsTheError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data(200000, 'x');  // larger than a pipe buffer: needs several writes
  std::string got;
  // The reader has to run at the same time: with nobody emptying the pipe, write_all would block
  // once its buffer is full.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(dalk::write_all(fds[1], data));
  ::close(fds[1]);
  // With the write end closed, read returns 0 and the reader's loop ends. The join also makes it
  // valid to look at got from this thread.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, data);

  const auto bad = dalk::write_all(-1, "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), EBADF);
  // The result is truthy on failure, the reverse of write_all above.
  EXPECT_FALSE(dalk::sync_directory("."));
  EXPECT_TRUE(dalk::sync_directory("/nonexistent-directory-for-test"));
}

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and remove_all clears
    // what an earlier process with the same id left.
    dir_ = fs::temp_directory_path() / ("dalk-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counts direct children, not nested ones, so a temporary file left beside the target shows up
  // as one entry too many.
  int entries() const { return static_cast<int>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    // A file that cannot be examined gives 0, which fails the comparisons with 0600 and 0644.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesWholeWithTheRequestedMode) {
  const fs::path target = dir_ / "shadow";
  // The old file is made 0644, so finding 0600 later proves that the mode came from the options
  // and not from the file replaced.
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);
  dalk::AtomicWriteOptions owner_only;
  owner_only.mode = fs::perms::owner_read | fs::perms::owner_write;
  owner_only.sync_directory = true;
  ASSERT_TRUE(dalk::write_file_atomically(target, "new contents", owner_only));
  EXPECT_EQ(read(target), "new contents");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(), 1);  // no temporary left beside it

  // The umask belongs to the whole process. It is pinned so that the expected 0644 does not depend
  // on the environment, and restored right after the write.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(dalk::write_file_atomically(dir_ / "plain", ""));
  ::umask(old);
  EXPECT_EQ(mode_of(dir_ / "plain"), 0644u);
}

TEST_F(AtomicFile, FailuresNameTheStepAndLeaveNothingBehind) {
  const auto missing = dalk::write_file_atomically(dir_ / "no-such-dir" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, dalk::AtomicWriteError::Step::Create);
  EXPECT_EQ(missing.error().error, ENOENT);

  fs::create_directories(dir_ / "occupied" / "child");  // a non-empty directory cannot be renamed over
  const auto blocked = dalk::write_file_atomically(dir_ / "occupied", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().step, dalk::AtomicWriteError::Step::Rename);
  EXPECT_EQ(entries(), 1);  // only the directory: the temporary was removed
  EXPECT_TRUE(fs::is_directory(dir_ / "occupied" / "child"));
}

}  // namespace

namespace {

TEST_F(AtomicFile, PrivateWriterRefusesALinkAndMakesAnExistingFilePrivate) {
  const fs::path target = dir_ / "victim";
  std::ofstream(target) << "keep me";
  const fs::path link = dir_ / "firmware.bin";
  fs::create_symlink(target, link);
  // Cleared first so that the ELOOP checked below must come from this call.
  errno = 0;
  EXPECT_EQ(dalk::open_private_for_writing(link), nullptr);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(read(target), "keep me");

  const fs::path plain = dir_ / "plain.bin";
  std::ofstream(plain) << "old contents";
  ::chmod(plain.c_str(), 0644);
  std::FILE* f = dalk::open_private_for_writing(plain);
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  std::fclose(f);
  // Without truncation the first three bytes of "old contents" would be overwritten and the file
  // would read "new contents". The mode check matters too: a creation mode has no effect on a file
  // that already exists.
  EXPECT_EQ(read(plain), "new");
  EXPECT_EQ(mode_of(plain), 0600u);
}

}  // namespace
