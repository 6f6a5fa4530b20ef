/*
 * Tests the subcommands that deal with other processes, sockets and kernel events, using real
 * shells, signals and loopback connections. Most of these things happen at their own pace, so the
 * tests wait for visible evidence, such as a line in a file or a caught signal, before taking the
 * next step. Shell children leave that evidence by appending to record files, and a listener
 * thread gathers what netcat sends. The daemonize tests put an ordinary file where the kernel log
 * is expected under a temporary root.
 */
#include "tool_process.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kelo_test::eventually;
using kelo_test::read_text;
using kelo_test::run_tool;
using kelo_test::RunningTool;
using kelo_test::TempDir;
using kelo_test::ToolOptions;
using kelo_test::write_text;
using namespace std::chrono_literals;

int count_lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The child appends "start" when it runs and the name of a signal it gets.
std::string recording_child(const fs::path& record, bool ignore_term) {
  const std::string to = " >> '" + record.string() + "'";
  // The traps are set before "start" is written, so a test that has seen "start" can send a signal
  // without it killing the shell by default. A shell runs a trap only after its foreground command
  // ends, and the short sleep keeps that delay to about 0.05 seconds.
  return "trap 'echo TERM" + to + (ignore_term ? "'" : "; exit 0'") + " TERM; " +  //
         "trap 'echo INT" + to + "; exit 0' INT; " +                              //
         "echo start" + to + "; while :; do sleep 0.05; done";
}

TEST(KeloRunAndWatch, RestartsAnExitedChildAndForwardsTermination) {
  TempDir t;
  const fs::path record = t / "record";
  const fs::path starts = t / "starts";
  // First run exits at once (a restart follows); later runs wait for signals.
  const std::string script = "echo x >> '" + starts.string() + "'; if [ $(wc -l < '" + starts.string() +
                             "') -lt 2 ]; then exit 3; fi; " + recording_child(record, false);
  // Each run adds a line to starts before counting. The first run counts 1, which is less than 2,
  // and exits with 3; the second counts 2 and goes on to the recording child.
  RunningTool tool({"run-and-watch", "/bin/sh", "--", "-c", script}, {}, t.path());
  // The limit is generous because the wait includes the pause before the restart.
  ASSERT_TRUE(eventually([&] { return read_text(record) == "start\n"; }, 20s)) << read_text(record);
  EXPECT_EQ(count_lines(read_text(starts)), 2);
  ASSERT_EQ(kill(tool.pid(), SIGTERM), 0);
  const auto status = tool.wait(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(read_text(record), "start\nTERM\n");
  EXPECT_EQ(count_lines(read_text(starts)), 2);  // not started again after the signal
}

TEST(KeloRunAndWatch, EverySignalIsSentOnWhileTheChildKeepsRunning) {
  TempDir t;
  const fs::path record = t / "record";
  RunningTool tool({"run-and-watch", "/bin/sh", "--", "-c", recording_child(record, true)}, {}, t.path());
  ASSERT_TRUE(eventually([&] { return read_text(record) == "start\n"; }));
  ASSERT_EQ(kill(tool.pid(), SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return read_text(record) == "start\nTERM\n"; })) << read_text(record);
  EXPECT_FALSE(tool.wait(300ms).has_value());  // the child ignored it, so the watcher waits
  // Unlike TERM, the trap for INT exits the child, and that lets the watcher finish as well.
  ASSERT_EQ(kill(tool.pid(), SIGINT), 0);
  const auto status = tool.wait(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(read_text(record), "start\nTERM\nINT\n");
}

// True once the process has a handler for the signal.
bool catches(int pid, int signo) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // The mask is hexadecimal, with signal n at bit n-1. SIGQUIT is 3, so a mask of 4 shifted
    // right by 2 leaves 1. The number starts after the seven characters of "SigCgt:", and the
    // parser skips the tab.
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1)) & 1;
  }
  return false;
}

TEST(KeloRunAndWatch, SignalDuringThePauseEndsWithoutAnotherStart) {
  TempDir t;
  const fs::path starts = t / "starts";
  // The second round uses a program that can't be started. It never writes to starts, so the count
  // after the loop is still the single start of the first round.
  for (const bool startable : {true, false}) {
    const std::vector<std::string> args =
        startable ? std::vector<std::string>{"run-and-watch", "/bin/sh", "--", "-c", "echo x >> '" + starts.string() + "'"}
                  : std::vector<std::string>{"run-and-watch", (t / "no-such-program").string()};
    RunningTool tool(args, {}, t.path());
    if (startable) {
      ASSERT_TRUE(eventually([&] { return count_lines(read_text(starts)) == 1; }));
    }
    // SIGQUIT ends a process that has no handler for it, so sending it earlier would test the
    // default action and not the watcher.
    ASSERT_TRUE(eventually([&] { return catches(tool.pid(), SIGQUIT); }));
    ASSERT_EQ(kill(tool.pid(), SIGQUIT), 0);
    const auto status = tool.wait(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(read_text(t / "stderr"), "");  // failed starts are retried silently
  }
  EXPECT_EQ(count_lines(read_text(starts)), 1);
}

// A loopback listener that accepts one connection and reads it to the end.
class Listener {
 public:
  // The port is left at zero, so the kernel picks a free one and getsockname reports it. The
  // socket is already listening when the thread starts, so a client can connect as soon as the
  // constructor returns.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    reader_ = std::thread([this] {
      // On Linux the receive timeout also limits accept. If no client comes, the thread ends after
      // 20 seconds and the join doesn't hang.
      timeval tv{20, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[65536];
      ssize_t n;
      while ((n = read(c, buf, sizeof buf)) > 0) received_.append(buf, static_cast<std::size_t>(n));
      close(c);
    });
  }
  // The thread may already have been joined by received(), and joining twice would throw. The
  // socket is closed last because the thread uses it until it ends.
  ~Listener() {
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Joining first means the sender has closed its side and the string no longer changes. It can be
  // called once per listener, since a second join throws.
  const std::string& received() {
    reader_.join();
    return received_;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::thread reader_;
  std::string received_;
};

TEST(KeloNetcat, SendsStandardInputByteExactly) {
  // The data is larger than the listener's 65536-byte buffer, so it takes several reads. Random
  // bytes include zeros and newlines, and the fixed seed makes a failure repeatable.
  std::string data(200000, '\0');
  std::mt19937 gen(7);
  for (auto& c : data) c = static_cast<char>(gen());
  Listener listener;
  ToolOptions options;
  options.stdin_data = data;
  const auto run = run_tool({"netcat", "127.0.0.1", std::to_string(listener.port())}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(listener.received(), data);

  Listener empty;
  const auto nothing = run_tool({"netcat", "localhost", std::to_string(empty.port())});
  EXPECT_EQ(nothing.status, 0) << nothing.err;  // "localhost" may resolve to ::1 first, which refuses
  EXPECT_EQ(empty.received(), "");
}

TEST(KeloNetcat, UnreachableAddressesFailWithStatusOne) {
  // A port that was just free: bind, read the port, close.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  close(fd);
  const auto refused = run_tool({"netcat", "127.0.0.1", port});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("ERROR kelo_tools] Connection refused"), std::string::npos) << refused.err;
  // The top-level domain .invalid is reserved and never resolves, so this fails at the lookup and
  // not at the connection.
  const auto unresolved = run_tool({"netcat", "no-such-host.invalid", "80"});
  EXPECT_EQ(unresolved.status, 1);
  EXPECT_NE(unresolved.err.find("ERROR kelo_tools] failed to lookup address information"), std::string::npos)
      << unresolved.err;
}

ToolOptions with_root(const TempDir& root) {
  ToolOptions o;
  o.env["KELO_TOOLS_ROOT"] = root.path().string();
  o.unset_env = {"KELO_LOG"};
  return o;
}

TEST(KeloDaemonize, DetachedProgramRunsInTheCallersDirectoryWithItsOwnMask) {
  TempDir root;
  // The file has to exist beforehand; a later test shows that daemonize fails without it.
  write_text(root / "dev/kmsg", "");
  ToolOptions options = with_root(root);
  options.cwd = root.path();
  const auto run = run_tool({"daemonize", "/bin/sh", "--", "-c", "umask > mask; echo out"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  // The command returns before the detached program is done, so the output is polled. The mask is
  // written before "out", so it is complete once "out" appears.
  ASSERT_TRUE(eventually([&] { return read_text(root / "dev/kmsg") == "out\n"; })) << read_text(root / "dev/kmsg");
  // With this mask a new file loses write access for the group and all access for others: 0666
  // becomes 0640.
  EXPECT_EQ(read_text(root / "mask"), "0027\n");
}

TEST(KeloDaemonize, StartErrorGoesToTheKernelLogAndTheCallerSeesSuccess) {
  TempDir root;
  write_text(root / "dev/kmsg", "");
  const auto run = run_tool({"daemonize", (root / "no-such-program").string()}, with_root(root));
  EXPECT_EQ(run.status, 0);
  // Waiting for the newline avoids searching a line that is only partly written.
  ASSERT_TRUE(eventually([&] { return read_text(root / "dev/kmsg").find("\n") != std::string::npos; }));
  EXPECT_NE(read_text(root / "dev/kmsg").find("ERROR kelo_tools] Failed to run command: No such file or directory"),
            std::string::npos)
      << read_text(root / "dev/kmsg");
}

TEST(KeloDaemonize, MissingKernelLogFailsBeforeStartingAnything) {
  TempDir root;
  const auto run = run_tool({"daemonize", "/bin/sh", "--", "-c", "touch '" + (root / "ran").string() + "'"},
                            with_root(root));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
  // The program would run detached, so a moment is allowed for the file to appear before its
  // absence counts.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(root / "ran"));
}

TEST(KeloWfi, MissingFileFailsAtOnce) {
  TempDir t;
  const auto run = run_tool({"wfi", (t / "gpio/value").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos);
}

TEST(KeloWfi, ReturnsAfterThePriorityEvent) {
  // The mount table of a process signals a priority event when it changes,
  // as a GPIO value file does on an interrupt; a private mount namespace
  // keeps the change to this test.
  TempDir t;
  fs::create_directories(t / "mnt");
  // The mount is repeated, up to 100 times, because the tool may not be waiting yet when the first
  // change happens. The final wait makes the tool's exit status that of the script.
  const std::string script =
      "'" + kelo_test::tool_binary().string() + "' wfi /proc/self/mounts & pid=$!; i=0; "
      "while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do mount -t tmpfs none '" + (t / "mnt").string() +
      "' && umount '" + (t / "mnt").string() + "'; sleep 0.1; i=$((i+1)); done; wait $pid";
  // Tries the same unshare options on a harmless command first, since creating a mount namespace
  // needs privileges that a test run may lack.
  if (system("unshare --mount --propagation private true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespaces";
  write_text(t / "wfi.sh", script);
  const int rc = system(("unshare --mount --propagation private sh '" + (t / "wfi.sh").string() + "'").c_str());
  // The result of system is a wait status, and the exit code in it is meaningful only after a
  // normal exit.
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
}

}  // namespace
