/*
 * Starts the built tool with posix_spawn and hands tests either its collected output or a handle
 * to signal. Both routes go through start(), which takes the three descriptors the child gets as
 * standard streams; the caller still owns its copies and closes them afterwards. run_tool() talks
 * over pipes and returns once the child is reaped, while RunningTool writes to files and leaves
 * the waiting to the test. The helpers at the end serve scratch directories, whole-file access and
 * polling.
 */
#include "tool_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kelo_test {

namespace fs = std::filesystem;

fs::path tool_binary() { return KELO_TOOLS_BINARY; }

namespace {

// Goes through a map so that a name occurs once, and removes before it sets: a name in both
// unset_env and env ends up set.
std::vector<std::string> make_env(const ToolOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into the strings of `words`, so that vector must stay alive and unchanged
// until the spawn; the closing null ends the list.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

pid_t start(const std::vector<std::string>& args, const ToolOptions& options, int in_fd, int out_fd, int err_fd) {
  std::vector<std::string> argv{tool_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = make_env(options);
  auto argv_p = pointers(argv);
  auto env_p = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argv_p.data(), env_p.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the tool");
  return pid;
}

int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ToolRun run_tool(const std::vector<std::string>& args, const ToolOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from holding the write end of its own standard input, which
  // would hide end of file from it. The copies made by dup2 stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = start(args, options, in[0], out[1], err[1]);
  // With the child's ends closed here, the reads below meet end of file once the child side has
  // let go of them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed standard input from a thread so a large input cannot dead-lock.
  std::thread feeder([fd = in[1], data = options.stdin_data] {
    // A child that exits without reading its input would otherwise end the test with SIGPIPE; now
    // write() fails and the loop stops. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Both streams are watched together, since a child blocked on a full stderr pipe would never
  // finish its stdout.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
      } else {
        // A hang-up also lands here, as a read of 0 bytes. The fd of -1 then makes poll() ignore
        // the slot.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Joined after the child is gone, so a feeder blocked on a full pipe is released by the write
  // error.
  feeder.join();
  run.status = run.timed_out ? -1 : decode(status);
  return run;
}

RunningTool::RunningTool(const std::vector<std::string>& args, const ToolOptions& options, const fs::path& log_dir) {
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open((log_dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open((log_dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = start(args, options, in, out, err);
  close(in);
  close(out);
  close(err);
}

RunningTool::~RunningTool() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Polls every 20 ms with WNOHANG. When it returns nothing the child still runs, and the destructor
// kills it; after success reaped_ keeps the destructor from signalling a pid the system may have
// reused.
std::optional<int> RunningTool::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      return decode(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kelo_test
