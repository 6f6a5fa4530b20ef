/*
 * Starts real shell commands through process::run, process::spawn_released and process::Child,
 * then checks what comes back: output, exit code or signal, and errors. Bodies that co_await are
 * coroutines driven to their end by run, so whatever follows run sees the finished result. Tests
 * concerned with leftover processes then call children_gone, which polls my_children. That scan
 * covers the whole test process, so a child left over from one test would also show up in the
 * next.
 */
#include <fcntl.h>
#include "dalk/shared/process.hpp"
#include "dalk/testing/time_scale.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dalk/test_support/async.hpp"

namespace dalk::testing {
namespace {

using Argv = std::vector<std::string>;

// Children of this test process still in the process table (running or
// zombie), from /proc.
std::vector<pid_t> my_children() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name in parentheses may itself hold spaces or brackets, so fields are counted from the
    // last bracket. For "42 (sh) S 7 ..." the rest begins at "S 7", giving the state and then the
    // parent pid.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    // Only numeric entries reach stoi: /proc/self also has a stat file, but it describes this
    // process, whose parent is another pid.
    if (ppid == ::getpid()) out.push_back(std::stoi(entry.path().filename()));
  }
  return out;
}

// Bounded wait for every child to be gone.
bool children_gone() {
  // 500 rounds of 10 ms give children about five seconds to vanish. Zombies count as present, so
  // success means they were reaped and not merely dead.
  for (int i = 0; i < 500; ++i) {
    if (my_children().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ProcessTest : public AsyncTest {};

// (g++ 12 cannot compile a braced list inside a co_await expression, hence
// the named argument vectors.)

TEST_F(ProcessTest, CollectsOutputExitCodeAndSignal) {
  run([]() -> awaitable<void> {
    const Argv failing{"sh", "-c", "echo out; echo err >&2; exit 3"};
    auto r = co_await process::run(failing);
    EXPECT_TRUE(r.has_value());
    if (!r) co_return;
    EXPECT_EQ(r->stdout_text, std::string("out\n"));
    EXPECT_EQ(r->stderr_text, std::string("err\n"));
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->success());

    // The shell expands $$ to its own pid, so it dies by the signal and never reaches an exit
    // code.
    const Argv self_kill{"sh", "-c", "kill -TERM $$"};
    auto killed = co_await process::run(self_kill);
    EXPECT_EQ(killed->signal, SIGTERM);
    EXPECT_EQ(killed->exit_code, std::nullopt);
    EXPECT_EQ(killed->describe_status(), std::string("signal 15"));
  }());
  EXPECT_TRUE(children_gone());
}

// A descriptor the daemon opened without close-on-exec (as a library's
// socket may be) still does not reach the child.
TEST_F(ProcessTest, ChildGetsOnlyTheThreeStandardStreams) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // A number below 3 would be a standard stream, which the child has anyway, and a failed open
  // gives -1.
  ASSERT_GE(leaky, 3);
  run([leaky]() -> awaitable<void> {
    const Argv probe{"sh", "-c", "test -e /proc/self/fd/" + std::to_string(leaky) + " && echo open || echo closed"};
    auto r = co_await process::run(probe);
    EXPECT_TRUE(r.has_value());
    if (r) EXPECT_EQ(r->stdout_text, std::string("closed\n"));
  }());
  ::close(leaky);
}

TEST_F(ProcessTest, FeedsStdinAndDrainsLargeOutputOnBothPipes) {
  run([]() -> awaitable<void> {
    // 200000 bytes exceed the default 64 KiB Linux pipe. If the parent wrote all input before
    // reading, cat would block on its full output and both sides would hang.
    std::string input(200000, 'x');
    process::Options opts;
    opts.stdin_data = input;
    const Argv cat{"cat"};
    auto echoed = co_await process::run(cat, opts);
    EXPECT_EQ(echoed->stdout_text, input);

    // Far more than a pipe buffer on each stream at once.
    const Argv both_streams{"sh", "-c",
                            "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; echo done"};
    auto both = co_await process::run(both_streams);
    // 300000 zero bytes plus the five of "done\n". That last line comes only after stderr was
    // drained, so reading stdout to its end first would deadlock.
    EXPECT_EQ(both->stdout_text.size(), 300005u);
    EXPECT_EQ(both->stderr_text.size(), 300000u);
    EXPECT_TRUE(both->success());

    // A child that never reads its input does not hurt the daemon.
    opts.stdin_data = std::string(1 << 20, 'y');
    const Argv no_reader{"true"};
    auto ignoring = co_await process::run(no_reader, opts);
    EXPECT_TRUE(ignoring->success());
  }());
}

TEST_F(ProcessTest, MissingProgramIsAnError) {
  run([]() -> awaitable<void> {
    const Argv missing{"/nonexistent/tool", "x"};
    auto r = co_await process::run(missing);
    EXPECT_FALSE(r.has_value());
    if (r) co_return;
    EXPECT_EQ(r.error().chain(), "No such file or directory (os error 2)");
    // An empty argument vector names no program and must come back as an error too.
    auto empty = co_await process::run(Argv());
    EXPECT_FALSE(empty.has_value());
  }());
}

// Programs named without a path are looked up on PATH once and then
// started by their absolute path; a program that moves to another PATH
// directory is found again, and a changed PATH is honoured.
TEST_F(ProcessTest, BareProgramNamesFollowPath) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("dalk-path-" + std::to_string(::getpid()));
  const auto first = dir / "first";
  const auto second = dir / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  // The temporary stream closes at the end of its statement, so the script is fully written before
  // it is made executable and run.
  auto install = [](const std::filesystem::path& at, const std::string& says) {
    std::ofstream(at / "dalk-probe-tool") << "#!/bin/sh\necho " << says << "\n";
    std::filesystem::permissions(at / "dalk-probe-tool", std::filesystem::perms::owner_all);
  };
  const std::string original = std::getenv("PATH");
  ::setenv("PATH", (first.string() + ":" + second.string() + ":" + original).c_str(), 1);
  install(first, "first");
  // A failed run leaves the string empty, so it shows up as a mismatch in the caller's
  // expectation.
  auto says = [this] {
    std::string out;
    run([](std::string& into) -> awaitable<void> {
      const Argv probe{"dalk-probe-tool"};
      auto r = co_await process::run(probe);
      if (r) into = r->stdout_text;
    }(out));
    return out;
  };
  EXPECT_EQ(says(), "first\n");
  EXPECT_EQ(says(), "first\n");
  // The path found earlier now leads nowhere while PATH itself is unchanged, so the lookup has to
  // be repeated.
  std::filesystem::remove(first / "dalk-probe-tool");
  install(second, "second");
  EXPECT_EQ(says(), "second\n");
  ::setenv("PATH", (first.string() + ":" + original).c_str(), 1);
  // The copy in second still exists but its directory has left PATH, so starting it from a
  // remembered path would print "second".
  install(first, "first again");
  EXPECT_EQ(says(), "first again\n");
  ::setenv("PATH", original.c_str(), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(ProcessTest, TimedOutChildIsKilledAndReaped) {
  run([]() -> awaitable<void> {
    process::Options opts;
    // Long enough for the shell to start and write its line first on a busy
    // machine: the limit cannot wait for that line itself.
    opts.timeout = std::chrono::seconds(1) * dalk::testing::time_scale();
    // exec turns the shell into sleep under the same pid, so the kill hits the sleeper itself and
    // no grandchild keeps the pipe open. Output written before the kill must survive.
    const Argv slow{"sh", "-c", "echo started; exec sleep 30"};
    auto r = co_await process::run(slow, opts);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_EQ(r->stdout_text, std::string("started\n"));
  }());
  EXPECT_TRUE(children_gone());
}

TEST_F(ProcessTest, ChildOfACancelledTaskIsKilledAndReaped) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    const Argv slow{"sleep", "30"};
    auto task = spawn(ex, "long command", process::run(slow));
    // Waits up to about ten seconds for the process to appear; aborting earlier could cancel the
    // task before it had started anything.
    for (int i = 0; i < 1000 && my_children().empty(); ++i) co_await sleep_for(10ms);
    EXPECT_FALSE(my_children().empty());
    task.abort();
    EXPECT_THROW(co_await task.join(), TaskAborted);
  }());
  EXPECT_TRUE(children_gone());
}

TEST_F(ProcessTest, ExitDoesNotWaitForABackgroundGrandchildHoldingThePipe) {
  run([]() -> awaitable<void> {
    // The background sleep inherits the stdout pipe, so end of file would not come for 30 seconds
    // after the shell exits. $! prints its pid for the cleanup below.
    const Argv backgrounding{"sh", "-c", "sleep 30 & echo $!"};
    auto r = co_await process::run(backgrounding);
    EXPECT_TRUE(r->success());
    if (r->stdout_text.empty()) co_return;
    ::kill(std::stoi(r->stdout_text), SIGKILL);  // the orphaned grandchild
  }());
}

TEST_F(ProcessTest, ReleasedChildIsReapedInTheBackground) {
  auto pid = process::spawn_released({"sh", "-c", "exit 0"});
  ASSERT_TRUE(pid.has_value());
  // Nothing here waits for the pid, so the child can only disappear if it is reaped elsewhere.
  EXPECT_TRUE(children_gone());
  EXPECT_FALSE(process::spawn_released({"/nonexistent/tool"}).has_value());
}

TEST_F(ProcessTest, OwnedChildIsWaitedForOrKilledAndADroppedOneIsReaped) {
  run([]() -> awaitable<void> {
    const Argv exits{"sh", "-c", "exit 3"};
    auto child = process::Child::start(exits);
    EXPECT_TRUE(child.has_value());
    if (!child) co_return;
    auto status = co_await child->wait();
    // wait yields the raw wait status, which needs the W macros: the code 3 is not the status
    // value itself.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 3);

    const Argv slow{"sleep", "30"};
    auto killed = process::Child::start(slow);
    EXPECT_EQ(killed->kill(), 0);
    // A successful kill only sends the signal; the wait afterwards collects the status and shows
    // SIGKILL as the cause.
    status = co_await killed->wait();
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);

    // The handle leaves scope while the child is most likely still sleeping; the children_gone
    // check at the end covers its reaping.
    const Argv quick{"sh", "-c", "sleep 0.2"};
    { auto dropped = process::Child::start(quick); }

    const Argv missing{"/nonexistent/tool"};
    auto not_started = process::Child::start(missing);
    EXPECT_FALSE(not_started.has_value());
    // Child::start reports a plain errno value, unlike process::run, whose error carries a message
    // chain.
    if (!not_started) EXPECT_EQ(not_started.error(), ENOENT);
  }());
  EXPECT_TRUE(children_gone());
}

}  // namespace
}  // namespace dalk::testing
