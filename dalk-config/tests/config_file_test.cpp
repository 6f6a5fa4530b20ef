/*
 * Tests saving, changing and loading the configuration against real files. Each file test works in
 * its own TempDir and compares the text on disk, the file mode or the directory listing with what
 * it expects. Two tests run the save in a forked child, where it can lose capabilities or be
 * killed without harm to the test process. The tests for changes go through the same lock as their
 * readers, so current sees a document only after a writer has let go of it.
 */
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dalk/config/config_file.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/shared/runtime.hpp"

using namespace dalk::config;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  // mkdtemp replaces the X characters in place, so it needs a writable buffer of our own. The
  // result points into that buffer and is copied into path_ before the buffer goes away.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dalk-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string, not as an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const fs::path& p, const std::string& text, fs::perms mode) {
  // The unnamed stream is closed at the end of this statement, so the text is written out before
  // the mode changes. A read-only mode therefore does not get in the way.
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Keeps the permission bits with set-id and sticky bits, and drops the file type.
  return st.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// A document of some size, so that a write can be cut short.
Config big_config() {
  Config c;
  for (int k = 0; k < 40; ++k) {
    Scene s = Scene::new_fullscreen(ClockWidget{});
    // The scenes are alike except for their fresh ids, which keep them as separate entries in the
    // map.
    c.scenes.insert_or_assign(s.id, s);
  }
  return c;
}

}  // namespace

// Only the last extension of the file name goes. A dot in a directory name does not count, nor
// does the leading dot of .config, so both of those names keep all they have.
TEST(ConfigSave, TemporaryPathReplacesTheLastExtension) {
  EXPECT_EQ(temporary_path("/etc/dalk_config.json"), fs::path("/etc/dalk_config.tmp"));
  EXPECT_EQ(temporary_path("/a.d/b.c.json"), fs::path("/a.d/b.c.tmp"));
  EXPECT_EQ(temporary_path("/x/config"), fs::path("/x/config.tmp"));
  EXPECT_EQ(temporary_path("/x/.config"), fs::path("/x/.config.tmp"));
  EXPECT_EQ(temporary_path("rel.json"), fs::path("rel.tmp"));
}

TEST(ConfigSave, WritesTheExactTextOwnerOnlyAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path path = dir.path() / "dalk_config.json";
  // A stale, longer, world-readable temporary file and a read-only config.
  put(dir.path() / "dalk_config.tmp", std::string(10000, 'x'), fs::perms::all);
  // A rename needs write permission on the directory, not on the file it replaces, so a read-only
  // config is no obstacle.
  put(path, "{}", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Config config = Config::default_config();

  ASSERT_TRUE(write_config_sync(config, path));
  // Any leftover of the 10,000 old bytes would show here, and the old open mode would show in the
  // 0600 check below.
  EXPECT_EQ(slurp(path), config.to_json());
  EXPECT_EQ(slurp(path).back(), '}');
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"dalk_config.json"});
}

TEST(ConfigSave, FailureReportsTheCauseAndTouchesNothing) {
  TempDir dir;
  const fs::path path = dir.path() / "missing" / "dalk_config.json";
  auto s = write_config_sync(Config{}, path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Failed to replace config file");
  EXPECT_EQ(s.error().chain(), "Failed to replace config file: No such file or directory (os error 2)");
  EXPECT_TRUE(entries(dir.path()).empty());
}

// Without the capabilities that let root read any directory, so that a
// directory's own permissions decide.
bool drop_directory_read_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // Capabilities are numbered bits spread over two 32-bit words, so cap / 32 picks the word and
  // cap % 32 the bit. Only the effective set is changed, which is the one the kernel consults for
  // file access.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A directory that can be written but not opened: the rename succeeds and
// the directory flush after it fails. The new document is in place, so the
// save succeeds (with a warning).
TEST(ConfigSave, FailedDirectoryFlushAfterTheRenameIsNoFailedSave) {
  // Forked, so that the child saves into this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const fs::path path = dir.path() / "dalk_config.json";
  put(path, "{}", fs::perms::owner_read | fs::perms::owner_write);
  Config next;
  next.brightness_pct = 80;
  // Write and search permission allow creating and renaming files inside, but without read
  // permission the directory itself cannot be opened.
  fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::owner_exec);
  // The exit code tells the outcomes apart: 3 if the capabilities could not be dropped, 1 if the
  // save failed, 0 if it succeeded. _Exit skips destructors, so the child does not delete the
  // directory that the parent still checks.
  EXPECT_EXIT(
      {
        if (!drop_directory_read_override()) std::_Exit(3);
        auto saved = write_config_sync(next, path);
        if (!saved) std::fprintf(stderr, "%s\n", saved.error().chain().c_str());
        std::_Exit(saved ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Read permission must be back before the directory can be listed below and emptied by TempDir.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(slurp(path), next.to_json());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"dalk_config.json"});
}

TEST(ConfigSave, SaveKilledBeforeTheRenameLeavesThePreviousFile) {
  TempDir dir;
  const fs::path path = dir.path() / "dalk_config.json";
  const std::string previous = Config::default_config().to_json();
  put(path, previous, fs::perms::owner_read | fs::perms::owner_write);
  const Config next = big_config();
  // The document must be larger than the limit set in the child, or the write would finish and
  // nothing would be killed.
  ASSERT_GT(next.to_json().size(), 4096u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The kernel kills the process in the middle of writing the temporary
    // file, as a crash or power cut would.
    std::signal(SIGXFSZ, SIG_DFL);
    // Once a file has reached 4,096 bytes, a further write raises SIGXFSZ, whose default action
    // ends the process.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)write_config_sync(next, path);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that got through the save would leave by _exit(0) and fail this check.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  // The old file is whole, and the cut-off text sits only in the temporary file, at exactly the
  // size limit.
  EXPECT_EQ(slurp(path), previous);
  EXPECT_EQ(slurp(dir.path() / "dalk_config.tmp").size(), 4096u);
  // The next save overwrites the partial temporary file.
  ASSERT_TRUE(write_config_sync(next, path));
  EXPECT_EQ(slurp(path), next.to_json());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"dalk_config.json"});
}

TEST(ConfigSave, AsyncSaveAndLoadRunOnTheBlockingPool) {
  TempDir dir;
  ConfigFile file{Config::default_config(), dir.path() / "dalk_config.json", {}};
  // Moves the document away from the defaults, so that the comparison at the end also covers a
  // changed value.
  file.config.set_night_mode_volume(20);
  dalk::Runtime runtime(2);
  auto saved = runtime.block_on(save_config(file), std::chrono::seconds(10));
  ASSERT_TRUE(saved) << saved.error().chain();
  auto loaded = runtime.block_on(load_config(file.path), std::chrono::seconds(10));
  ASSERT_TRUE(loaded) << loaded.error().error.chain();
  EXPECT_EQ(*loaded, file.config);
}

// Takes its arguments by value, so the coroutine's frame owns them while it is suspended. The
// guard also lives in that frame: change_and_save moves it out for the save and puts it back
// before returning.
boost::asio::awaitable<dalk::Status> locked_change(SharedConfig shared, std::function<void(Config&)> change) {
  auto document = co_await shared->write();
  co_return co_await change_and_save(document, std::move(change));
}

SharedConfig shared_config(Config config, fs::path path) {
  return std::make_shared<dalk::RwLock<ConfigFile>>(ConfigFile{std::move(config), std::move(path), {}});
}

// Copies the document while the read lock is held, and so waits for a running save that holds the
// write lock.
ConfigFile current(dalk::Runtime& runtime, const SharedConfig& shared) {
  auto read = [](SharedConfig s) -> boost::asio::awaitable<ConfigFile> { co_return *co_await s->read(); };
  return runtime.block_on(read(shared), std::chrono::seconds(10));
}

TEST(ConfigChange, OnlyASavedCopyReplacesTheDocument) {
  TempDir dir;
  dalk::Runtime runtime(2);
  const Config before = Config::default_config();
  SharedConfig file = shared_config(before, dir.path() / "dalk_config.json");
  std::function<void(Config&)> dimmer = [](Config& c) { c.brightness_pct = 10; };

  // The parent directory does not exist, so the change is valid but its save fails.
  SharedConfig unsavable = shared_config(before, dir.path() / "missing" / "dalk_config.json");
  auto failed = runtime.block_on(locked_change(unsavable, dimmer), std::chrono::seconds(10));
  EXPECT_FALSE(failed);
  EXPECT_EQ(current(runtime, unsavable).config, before);

  // An edit that breaks the document is refused before anything is written.
  std::function<void(Config&)> breaking = [](Config& c) {
    // Validation refuses a scene whose duration has zero seconds.
    c.scenes.begin()->second.cycle_duration = Duration::from_seconds(0);
  };
  auto refused = runtime.block_on(locked_change(file, breaking), std::chrono::seconds(10));
  EXPECT_FALSE(refused);
  EXPECT_EQ(current(runtime, file).config, before);
  // An empty directory shows that not even a temporary file was made.
  EXPECT_TRUE(entries(dir.path()).empty());

  auto saved = runtime.block_on(locked_change(file, dimmer), std::chrono::seconds(10));
  ASSERT_TRUE(saved) << saved.error().chain();
  const ConfigFile after = current(runtime, file);
  EXPECT_EQ(after.config.brightness_pct, 10);
  auto loaded = runtime.block_on(load_config(after.path), std::chrono::seconds(10));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, after.config);
}

// A caller cancelled while its change is being saved: once the lock is free
// again, the running document holds what the file holds.
TEST(ConfigChange, ACancelledCallerLeavesFileAndDocumentAgreeing) {
  TempDir dir;
  dalk::Runtime runtime(2);
  const Config before = Config::default_config();
  SharedConfig file = shared_config(before, dir.path() / "dalk_config.json");
  std::function<void(Config&)> dimmer = [](Config& c) { c.brightness_pct = 10; };
  auto caller = dalk::spawn(runtime.executor(), "caller", locked_change(file, dimmer));
  caller.abort();
  EXPECT_THROW(runtime.block_on(caller.join(), std::chrono::seconds(10)), dalk::TaskAborted);

  const ConfigFile after = current(runtime, file);
  // Both outcomes are allowed, depending on when the abort arrives. If the save had begun, it runs
  // to its end and file and document must match; if not, there is no file and the document must be
  // unchanged.
  auto loaded = runtime.block_on(load_config(after.path), std::chrono::seconds(10));
  if (loaded) {
    EXPECT_EQ(*loaded, after.config);
  } else {
    EXPECT_EQ(after.config, before);
  }
}

// The expected 60, 60, 25 and 40 come from the default levels of a ConfigFile built with empty
// braces.
TEST(ConfigLevels, DocumentLevelsElseTheirOwnDefaults) {
  ConfigFile file{Config{}, "unused", {}};
  EXPECT_EQ(day_levels(file).brightness_pct, 60);
  EXPECT_EQ(day_levels(file).volume_pct, 60);
  EXPECT_EQ(night_levels(file).brightness_pct, 25);
  EXPECT_EQ(night_levels(file).volume_pct, 40);
  file.config.brightness_pct = 70;
  // Creates the night section with only its volume set, so night brightness still has to fall back
  // to its own default.
  file.config.set_night_mode_volume(5);
  EXPECT_EQ(day_levels(file).brightness_pct, 70);
  EXPECT_EQ(day_levels(file).volume_pct, 60);
  EXPECT_EQ(night_levels(file).brightness_pct, 25);  // never the day level
  EXPECT_EQ(night_levels(file).volume_pct, 5);
}

TEST(ConfigLoad, TellsMissingFromUnreadableMalformedAndInvalid) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file; "/": a directory
    LoadFailure failure;
    std::string chain;
  };
  // The cases follow the stages of loading: finding the file, reading it as UTF-8 text, decoding
  // the JSON and validating the result. In the latin1 case, byte 0xE9 would have to be followed by
  // continuation bytes, but a quote follows. In the malformed case, column 15 is the last letter
  // of null.
  const Case cases[] = {
      {"missing", std::nullopt, LoadFailure::NotFound,
       "Failed to read config file: No such file or directory (os error 2)"},
      {"directory", "/", LoadFailure::Unreadable, "Failed to read config file: Is a directory (os error 21)"},
      {"latin1", std::string("{\"x\": \"\xe9\"}"), LoadFailure::Unreadable,
       "Failed to read config file: stream did not contain valid UTF-8"},
      {"malformed", std::string("{\"scenes\": null}"), LoadFailure::Malformed,
       "Failed to deserialize config: invalid type: null, expected a sequence at line 1 column 15"},
      {"invalid",
       std::string(R"({"scenes": [{"id": "s", "enabled": true, "kind": "fullscreen", "widgets": []}]})"),
       LoadFailure::Invalid, "Config validation failed: Fullscreen scene `s` does not have exactly one widget"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path() / c.name;
    if (c.content == "/") fs::create_directory(path);
    else if (c.content) put(path, *c.content, fs::perms::owner_read | fs::perms::owner_write);
    auto loaded = load_config_sync(path);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().failure, c.failure) << c.name;
    EXPECT_EQ(loaded.error().error.chain(), c.chain) << c.name;
  }
}
