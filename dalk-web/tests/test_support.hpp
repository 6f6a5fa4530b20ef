/*
 * Runs programs outside the test process and gives their output back as strings. A one-shot
 * command goes through a shell pipe and is waited for; a long-lived server is forked with its
 * output sent to a file, which the parent rereads until an expected line appears. The server
 * wrapper builds on that child: it waits for the listening line, takes the port from it, and forms
 * URLs for the command helpers. Destructors kill the child and delete the temporary tree.
 */
#pragma once
// Real peers for the web front's tests: the test server as a child process,
// curl and nghttp as commands, a temporary web root.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dalk::web::testing {

namespace fs = std::filesystem;

// A file that is missing or empty reads as "", so output can be polled before the child has
// created its file.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("dalk-web-" + std::to_string(rd()) + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a shell command (always bounded by the command's own time limit, e.g.
// curl --max-time) and returns its standard output.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A child process whose standard output goes to a file.
class Child {
 public:
  Child(std::vector<std::string> argv, fs::path output) : output_(std::move(output)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      // The pointers refer to argv's strings, which must outlive the execv call; the list ends in
      // a null pointer, as execv requires. There is no PATH search, so argv[0] must be a path.
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() {
    // Once wait_exit has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void signal(int number) { ::kill(pid_, number); }
  std::string output() const { return read_file(output_); }

  // Polls until `pred(output)` holds or `limit` passes.
  template <typename Pred>
  bool wait_output(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(output())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Output that arrived during the last sleep still counts, and a zero limit still gets one
    // look.
    return pred(output());
  }

  // True when the process ended within `limit`.
  bool wait_exit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child runs; the call that returns the pid also
      // reaps it.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        exit_status_ = status;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The raw waitpid status, 0 until wait_exit returns true; decode it with WIFEXITED and
  // WEXITSTATUS.
  int exit_status() const { return exit_status_; }

 private:
  pid_t pid_ = -1;
  fs::path output_;
  bool exited_ = false;
  int exit_status_ = 0;
};

// The web test server on an ephemeral loopback port.
class TestServer {
 public:
  // Without a log path, root /tmp/w/site logs to /tmp/w/site.log, beside the served tree. A server
  // that never reports listening fails the test but leaves port 0.
  explicit TestServer(const fs::path& root, std::vector<std::string> extra = {},
                      const fs::path& log = {})
      : child_(make_args(root, std::move(extra)), log.empty() ? root.parent_path() / (root.filename().string() + ".log") : log) {
    bool up = child_.wait_output([](const std::string& out) { return out.find("listening on ") != std::string::npos; });
    EXPECT_TRUE(up) << child_.output();
    auto out = child_.output();
    auto at = out.find("listening on ");
    // The searched text is 13 characters long, and stoi stops at the first non-digit: "listening
    // on 40123" gives 40123.
    if (at != std::string::npos) port_ = std::stoi(out.substr(at + 13));
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  Child& process() { return child_; }
  std::string log() const { return child_.output(); }

 private:
  static std::vector<std::string> make_args(const fs::path& root, std::vector<std::string> extra) {
    std::vector<std::string> args{DALK_WEB_TEST_SERVER, "--root", root.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  Child child_;
  int port_ = 0;
};

// curl, bounded in time; `options` go before the URL.
inline std::string curl(const std::string& options, const std::string& url) {
  // The quotes keep the shell from splitting a URL at "&"; options stay unquoted so one string can
  // carry several.
  return run("curl -s --max-time 10 " + options + " '" + url + "' 2>/dev/null");
}

}  // namespace dalk::web::testing
