#include "dalk/shared/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <thread>
#include <unordered_map>

#include "dalk/shared/runtime.hpp"

extern char** environ;

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace dalk::process {

namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Reaps released and abandoned children: one thread polling their pidfds
// (or, where the kernel has none, checking them now and then). It waits on
// known pids only, so other code's children are never taken from it.
class Reaper {
 public:
  static Reaper& instance() {
    static auto* reaper = new Reaper();  // lives for the whole process
    return *reaper;
  }

  void adopt(pid_t pid) {
    int fd = open_pidfd(pid);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::lock_guard lock(mu_);
    children_.push_back({pid, fd});
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;
  };

  Reaper() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    pthread_setname_np(pthread_self(), "dalk-reaper");
    std::vector<pollfd> fds;
    for (;;) {
      bool polling_needed = false;
      {
        std::lock_guard lock(mu_);
        std::erase_if(children_, [](const Child& c) {
          int status = 0;
          pid_t r = ::waitpid(c.pid, &status, WNOHANG);
          if (r == 0) return false;  // still running
          if (c.pidfd >= 0) ::close(c.pidfd);
          return true;  // reaped, or not ours any more
        });
        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (const auto& c : children_) {
          if (c.pidfd >= 0) {
            fds.push_back(pollfd{c.pidfd, POLLIN, 0});
          } else {
            polling_needed = true;
          }
        }
      }
      ::poll(fds.data(), fds.size(), polling_needed ? 200 : -1);
      std::uint64_t drained;
      [[maybe_unused]] auto n = ::read(wake_fd_, &drained, sizeof drained);
    }
  }

  std::mutex mu_;
  std::vector<Child> children_;
  int wake_fd_;
};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

std::string errno_text(int err) { return std::strerror(err); }

// Program names found on PATH, by PATH and name: a bare name would make
// every start try each PATH directory in turn.
class ProgramPaths {
 public:
  static ProgramPaths& instance() {
    static ProgramPaths paths;
    return paths;
  }

  // The absolute path of `name` (a name with a slash as it is), or the name
  // unchanged when it is on no PATH directory (the start then reports it).
  std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* env = std::getenv("PATH");
    std::string key = std::string(env != nullptr ? env : "") + '\0' + name;
    {
      std::lock_guard lock(mu_);
      if (auto it = known_.find(key); it != known_.end()) return it->second;
    }
    std::string_view dirs = env != nullptr ? env : "/usr/local/bin:/bin:/usr/bin";
    while (true) {
      auto colon = dirs.find(':');
      std::string dir(dirs.substr(0, colon));
      if (dir.empty()) dir = ".";
      std::string candidate = dir + "/" + name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        if (candidate.front() != '/') return candidate;  // relative PATH entry: not worth keeping
        std::lock_guard lock(mu_);
        known_.emplace(std::move(key), candidate);
        return candidate;
      }
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
    return name;
  }

  // The program moved or went away: look for it again next time.
  void forget(const std::string& name) {
    const char* env = std::getenv("PATH");
    std::lock_guard lock(mu_);
    known_.erase(std::string(env != nullptr ? env : "") + '\0' + name);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::string> known_;
};

// Spawns argv with the given descriptors as 0, 1 and 2 (-1: inherit).
// Signal dispositions and mask start at their defaults in the child.
// Blocks until the child has started the program. The errno of a failed start.
tl::expected<pid_t, int> spawn_errno(const std::vector<std::string>& argv, int in, int out, int err) {
  if (argv.empty()) return tl::unexpected(ENOENT);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Nothing of the daemon beyond the three streams: a child that outlives a
  // crash must not keep the listening socket (or any other) open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  std::string program = ProgramPaths::instance().resolve(argv[0]);
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  if (rc == ENOENT && program != argv[0]) {
    ProgramPaths::instance().forget(argv[0]);
    program = ProgramPaths::instance().resolve(argv[0]);
    rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return tl::unexpected(rc);
  return pid;
}

Result<pid_t> spawn_with(const std::vector<std::string>& argv, int in, int out, int err) {
  if (argv.empty()) return fail("Empty command line");
  // The operating system's error as it stands ("No such file or directory
  // (os error 2)"): callers put the command in front in their own words.
  auto pid = spawn_errno(argv, in, out, err);
  if (!pid) return tl::unexpected(os_error(pid.error()));
  return *pid;
}

Result<Fd> open_dev_null(int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return fail("Failed to open /dev/null: " + errno_text(errno));
  return Fd(fd);
}

// Owns a running child: unless it was reaped, the destructor kills it and
// leaves the reaping to the Reaper.
struct ChildGuard {
  pid_t pid;
  bool reaped = false;
  ~ChildGuard() {
    if (!reaped) {
      ::kill(pid, SIGKILL);
      Reaper::instance().adopt(pid);
    }
  }
};

template <typename Stream>
asio::awaitable<void> read_all(Stream& stream, std::string& into) {
  char buf[8192];
  for (;;) {
    auto [ec, n] =
        co_await stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    into.append(buf, n);
    if (ec) co_return;  // end of file, or the pipe broke
  }
}

// What a pipe holds now, without waiting for more: once the child has ended
// (or been killed) the bytes it wrote are still there although a reader that
// was behind has been stopped, and a grandchild may hold the pipe open. At
// most about a pipe's capacity, in case such a grandchild keeps writing.
template <typename Stream>
void read_what_is_there(Stream& stream, std::string& into) {
  boost::system::error_code ec;
  stream.non_blocking(true, ec);
  char buf[8192];
  for (int i = 0; !ec && i < 16; ++i) {
    const std::size_t n = stream.read_some(asio::buffer(buf), ec);
    into.append(buf, n);
  }
}

asio::awaitable<void> write_all(asio::local::stream_protocol::socket& sock,
                                const std::string& data) {
  // A child that never reads its input is not an error: ignore failures.
  co_await asio::async_write(sock, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  sock.shutdown(asio::socket_base::shutdown_send, ignored);
  sock.close(ignored);
}

}  // namespace

std::string Output::describe_status() const {
  if (exit_code) return "exit status " + std::to_string(*exit_code);
  if (signal) return "signal " + std::to_string(*signal);
  return "unknown status";
}

asio::awaitable<Result<Output>> run(std::vector<std::string> argv, Options options) {
  auto ex = co_await asio::this_coro::executor;

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    co_return fail("Failed to create pipe: " + errno_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0)
    co_return fail("Failed to create pipe: " + errno_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  // Standard input is a socket so that writing to a child that has closed it
  // fails with EPIPE instead of raising SIGPIPE in the daemon.
  Fd in_parent, in_child;
  if (options.stdin_data) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      co_return fail("Failed to create socket pair: " + errno_text(errno));
    }
    in_parent = Fd(sv[0]);
    in_child = Fd(sv[1]);
  } else {
    auto null = open_dev_null(O_RDONLY);
    if (!null) co_return tl::unexpected(null.error());
    in_child = std::move(*null);
  }

  // Starting a program holds the calling thread until the child has
  // exec'd: that wait belongs on the blocking pool, not on an I/O thread.
  auto start = [&argv, in = in_child.fd, out = out_w.fd, err = err_w.fd] { return spawn_with(argv, in, out, err); };
  auto pid = co_await run_blocking(start);
  if (!pid) co_return tl::unexpected(pid.error());
  in_child.reset();
  out_w.reset();
  err_w.reset();
  ChildGuard child{*pid};

  Output output;
  int status = 0;
  bool exited = false;
  bool status_known = false;
  Fd pidfd(open_pidfd(*pid));
  std::optional<asio::posix::stream_descriptor> pid_watch;
  if (pidfd.fd >= 0) pid_watch.emplace(ex, pidfd.release());

  auto wait_exit = [&]() -> asio::awaitable<void> {
    while (!exited) {
      pid_t r = ::waitpid(*pid, &status, WNOHANG);
      if (r == *pid || (r < 0 && errno != EINTR)) {
        exited = true;
        status_known = r == *pid;
        child.reaped = true;
        break;
      }
      if (pid_watch) {
        co_await pid_watch->async_wait(asio::posix::descriptor_base::wait_read,
                                       asio::use_awaitable);
      } else {
        co_await sleep_for(std::chrono::milliseconds(20));
      }
    }
  };

  asio::posix::stream_descriptor out_stream(ex, out_r.release());
  asio::posix::stream_descriptor err_stream(ex, err_r.release());
  std::optional<asio::local::stream_protocol::socket> in_stream;
  if (in_parent.fd >= 0) in_stream.emplace(ex, asio::local::stream_protocol(), in_parent.release());

  auto feed = [&]() -> asio::awaitable<void> {
    if (in_stream) co_await write_all(*in_stream, *options.stdin_data);
  };
  // A grandchild may keep the output pipes open after the child ended:
  // read for a short while after the exit, then stop waiting for EOF.
  auto exit_then_grace = [&]() -> asio::awaitable<void> {
    co_await wait_exit();
    co_await sleep_for(std::chrono::milliseconds(200));
  };
  auto whole_run = [&]() -> asio::awaitable<void> {
    co_await ((read_all(out_stream, output.stdout_text) &&
               read_all(err_stream, output.stderr_text) && feed()) ||
              exit_then_grace());
    co_await wait_exit();
  };

  if (options.timeout) {
    auto r = co_await (whole_run() || sleep_for(*options.timeout));
    if (r.index() == 1) {
      output.timed_out = true;
      ::kill(*pid, SIGKILL);
      // Bounded, in case the child hangs in the kernel; the guard then
      // hands it to the reaper.
      co_await (wait_exit() || sleep_for(std::chrono::seconds(5)));
    }
  } else {
    co_await whole_run();
  }
  read_what_is_there(out_stream, output.stdout_text);
  read_what_is_there(err_stream, output.stderr_text);

  if (status_known) {
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
  }
  co_return output;
}

Result<pid_t> spawn_released(const std::vector<std::string>& argv) {
  auto null = open_dev_null(O_RDONLY);
  if (!null) return tl::unexpected(null.error());
  auto pid = spawn_with(argv, null->fd, -1, -1);
  if (pid) Reaper::instance().adopt(*pid);
  return pid;
}

tl::expected<Child, int> Child::start(const std::vector<std::string>& argv) {
  auto pid = spawn_errno(argv, -1, -1, -1);
  if (!pid) return tl::unexpected(pid.error());
  const int pidfd = open_pidfd(*pid);
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return Child(*pid, pidfd);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

Child::~Child() {
  if (pidfd_ >= 0) ::close(pidfd_);
  if (!reaped_ && pid_ > 0) Reaper::instance().adopt(pid_);
}

int Child::kill() const { return ::kill(pid_, SIGKILL) == 0 ? 0 : errno; }

asio::awaitable<tl::expected<int, int>> Child::wait() {
  if (reaped_) co_return tl::unexpected(ECHILD);
  auto ex = co_await asio::this_coro::executor;
  std::optional<asio::posix::stream_descriptor> watch;
  if (pidfd_ >= 0) watch.emplace(ex, pidfd_);
  // The descriptor stays the child's: the watch only borrows it.
  struct Borrowed {
    std::optional<asio::posix::stream_descriptor>& watch;
    ~Borrowed() {
      if (watch) watch->release();
    }
  } borrowed{watch};
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      co_return status;
    }
    if (r < 0 && errno != EINTR) co_return tl::unexpected(errno);
    if (watch) {
      co_await watch->async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    } else {
      co_await sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace dalk::process
