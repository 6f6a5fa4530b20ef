#pragma once
// Child processes: run a program (argv, no shell) and collect its output, or
// start one and let it go. Children are always reaped; a timed-out or
// abandoned child is killed with SIGKILL first.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dalk/shared/error.hpp"

namespace dalk::process {

struct Options {
  // Written to the child's standard input, which is then closed; without
  // it the child reads /dev/null.
  std::optional<std::string> stdin_data;
  // After this long the child is killed (SIGKILL) and reaped; the result
  // has timed_out set and keeps the output read so far.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Output {
  std::optional<int> exit_code;  // set when the child exited
  std::optional<int> signal;     // set when a signal ended it
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;

  bool success() const { return exit_code == 0; }
  // "exit status 3", "signal 9" - for error messages.
  std::string describe_status() const;
};

// Runs argv[0] (searched in PATH) and waits for it to end. Fails only when
// the program cannot be started. Cancelling the awaiting task kills and
// reaps the child.
boost::asio::awaitable<Result<Output>> run(std::vector<std::string> argv, Options options = {});

// Starts argv[0] with standard input from /dev/null and the daemon's own
// standard output and error, and returns at once. The child is reaped in the
// background when it ends (no global SIGCHLD handling involved).
Result<pid_t> spawn_released(const std::vector<std::string>& argv);

// A child that shares the daemon's three standard streams and is waited for
// by its owner, who may also kill it. A child dropped before it was reaped
// runs on to its end and is reaped in the background.
class Child {
 public:
  // Starts argv[0] (searched in PATH); the errno of a failed start.
  static tl::expected<Child, int> start(const std::vector<std::string>& argv);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Waits until the child ends and reaps it: its wait status (as waitpid
  // gives it), or the errno of waiting. Cancelling the wait leaves the
  // child running and unreaped.
  boost::asio::awaitable<tl::expected<int, int>> wait();
  // Sends SIGKILL: 0, or the errno of kill().
  int kill() const;

 private:
  Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1: the kernel has none; wait() polls
  bool reaped_ = false;
};

}  // namespace dalk::process
