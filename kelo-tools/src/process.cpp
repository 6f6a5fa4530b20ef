/*
 * Starts programs in two ways: under a supervisor that restarts them until a signal arrives, or
 * once from a detached background process. For supervision the signal handler only queues the
 * signal number on a socket pair; a detached thread reads it, sets the stop flag and passes the
 * signal to the child, while the calling thread starts, reaps and restarts. The two threads share
 * one WatchState, whose lock makes starting a child and recording its pid a single step. The
 * background path opens its output before forking, so a failure there still reaches the caller.
 */
#include "kelo/tools/process.hpp"

#include "fs_ops.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace kelo_tools {

namespace {

constexpr auto kRestartPause = std::chrono::seconds(3);
constexpr int kForwardedSignals[] = {SIGTERM, SIGQUIT, SIGINT};
// Takes write access from the group and all access from others, so a file created with 0666 gets
// 0640.
constexpr mode_t kDetachedUmask = 027;

// Starts the program with the caller's environment and standard streams.
dalk::Result<pid_t> spawn(const std::string& executable, const std::vector<std::string>& args) {
  // The array borrows the strings' storage and ends with the null pointer that exec requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) return tl::unexpected(dalk::os_error(rc));
  return pid;
}

// The write end of the signal pipe, for the handler.
int g_signal_write_fd = -1;

// Runs in signal context, so it sends one byte and restores errno for the interrupted code.
// MSG_DONTWAIT keeps it from blocking on a full socket.
void queue_signal(int signo) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::send(g_signal_write_fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  errno = saved;
}

struct WatchState {
  std::mutex slot_lock;
  std::optional<pid_t> child;  // guarded by slot_lock
  std::atomic<bool> stop{false};
};

// Body of the signal thread: every handled signal stops the watching and is
// sent on to the running child.
void forward_signals(int read_fd, std::shared_ptr<WatchState> state) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::recv(read_fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the source is closed
    std::lock_guard lock(state->slot_lock);
    state->stop.store(true);
    if (state->child) ::kill(*state->child, byte);
  }
}

dalk::Status install_signal_source(int fds[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return tl::unexpected(dalk::os_error(errno));
  // Set before the handlers are installed, because a signal may arrive right after sigaction.
  g_signal_write_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = &queue_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signo : kForwardedSignals) {
    if (::sigaction(signo, &action, nullptr) != 0) return tl::unexpected(dalk::os_error(errno));
  }
  return {};
}

void wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void pause_before_restart() {
  timespec left{std::chrono::duration_cast<std::chrono::seconds>(kRestartPause).count(), 0};
  // nanosleep stores the unslept time in left, so a signal one second into the pause leaves about
  // two seconds to sleep.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

dalk::Status run_and_watch(const std::string& executable, const std::vector<std::string>& args) {
  int fds[2] = {-1, -1};
  if (auto installed = install_signal_source(fds); !installed) return installed;
  // Shared ownership, because the detached thread can outlive this call.
  auto state = std::make_shared<WatchState>();
  try {
    std::thread(forward_signals, fds[0], state).detach();
  } catch (const std::system_error& e) {
    return dalk::fail("Failed to start the signal thread", dalk::Error(e.what()));
  }

  for (;;) {
    std::optional<pid_t> started;
    {
      // Held across the start, so a signal read meanwhile waits for the pid and then reaches the
      // new child. If the signal was handled earlier, stop is set and no child starts.
      std::lock_guard lock(state->slot_lock);
      if (!state->stop.load()) {
        if (auto pid = spawn(executable, args)) {  // a failed start is retried after the pause
          started = *pid;
          state->child = *pid;
        }
      }
    }
    if (started) {
      wait_for_child(*started);
      std::lock_guard lock(state->slot_lock);
      state->child.reset();
    }
    // A signal during the child's run ends the loop here once the child exits; one during the
    // pause takes effect on the next pass.
    if (state->stop.load()) return {};
    pause_before_restart();
  }
}

namespace {

dalk::Result<int> open_kmsg(const std::filesystem::path& kmsg) {
  const int fd = ::open(kmsg.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(dalk::os_error(errno));
  return fd;
}

// fork, setsid, fork: the invoking and the intermediate process exit 0 and
// only the detached grandchild returns.
dalk::Status detach(int out_fd, int err_fd) {
  // Empties the stdio buffers while the descriptors still name the caller's streams; the
  // grandchild would otherwise write its copy to out_fd.
  std::fflush(nullptr);
  const auto failed = [](int err) { return dalk::fail("Failed to daemonize process", dalk::os_error(err)); };
  pid_t pid = ::fork();
  if (pid < 0) return failed(errno);
  if (pid > 0) ::_exit(0);
  if (::chdir(".") != 0) return failed(errno);
  if (::setsid() < 0) return failed(errno);
  ::umask(kDetachedUmask);
  // The session leader exits, and its child, not being a leader, cannot gain a controlling
  // terminal by opening one.
  pid = ::fork();
  if (pid < 0) return failed(errno);
  if (pid > 0) ::_exit(0);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return failed(errno);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) {
    return failed(errno);
  }
  ::close(null_fd);
  ::close(out_fd);
  ::close(err_fd);
  return {};
}

}  // namespace

dalk::Status daemonize_command(const std::string& bin, const std::vector<std::string>& args,
                               const std::filesystem::path& kmsg) {
  auto out_fd = open_kmsg(kmsg);
  if (!out_fd) return tl::unexpected(out_fd.error());
  auto err_fd = open_kmsg(kmsg);
  if (!err_fd) {
    ::close(*out_fd);
    return tl::unexpected(err_fd.error());
  }
  if (auto detached = detach(*out_fd, *err_fd); !detached) return detached;
  // The invoking process has already exited 0, so this failure is seen only in the detached one.
  if (auto started = spawn(bin, args); !started) return dalk::fail("Failed to run command", started.error());
  return {};
}

}  // namespace kelo_tools
