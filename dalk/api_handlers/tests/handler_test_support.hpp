/*
 * Lets a test run coroutine handlers synchronously against a real configuration file.
 * ConfigFixture writes a document to disk and puts the same document behind a lock; a test builds
 * its service on that shared object, sends requests through call(), and compares current(), the
 * state in memory, with file_text(), the state on disk. When a request is refused, violations_of()
 * unpacks the field errors from the status. Both call() and current() block the calling thread on
 * a Runtime owned by the test, each with a time limit. FakePeer stands apart from this: a single
 * Python child process, started on first use, for tests that need an HTTP server.
 */
#pragma once
// What the handler tests share: a runtime, a configuration file in a
// temporary directory, calls without a transport, and the violations of a
// status.

#include "dalk/testing/paths.hpp"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dalk/api/handler.hpp"
#include "dalk/config/config_file.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/web/transport.hpp"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace dalk::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so two readings can be compared exactly. A file that
// cannot be opened gives an empty string, not an error.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Violations = std::vector<std::pair<std::string, std::string>>;

// The details hold a serialized google.rpc.Status, of which only the first entry is unpacked.
// Bytes that do not parse, a status without details and a detail of another type all give an empty
// list, so a comparison with expected violations fails instead of crashing.
inline Violations violations_of(const api::Status& status) {
  Violations out;
  google::rpc::Status rich;
  if (!rich.ParseFromString(status.details) || rich.details_size() == 0) return out;
  google::rpc::BadRequest bad_request;
  if (!rich.details(0).UnpackTo(&bad_request)) return out;
  for (const auto& v : bad_request.field_violations()) out.emplace_back(v.field(), v.description());
  return out;
}

// A configuration document saved in its own temporary directory.
class ConfigFixture {
 public:
  explicit ConfigFixture(config::Config document) {
    // The process id separates test programs running at the same time, and the counter separates
    // fixtures within one program, since a test may hold two.
    dir_ = fs::temp_directory_path() / ("dalk-handlers-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::create_directories(dir_);
    config::ConfigFile file{std::move(document), dir_ / "dalk_config.json", {}};
    // The file is written before the document moves into the lock; after that move `file` must not
    // be used. EXPECT is used because the ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(config::write_config_sync(file.config, file.path));
    shared = std::make_shared<RwLock<config::ConfigFile>>(std::move(file));
  }
  // The error_code overload keeps a failed clean-up from throwing out of a destructor.
  ~ConfigFixture() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path path() const { return dir_ / "dalk_config.json"; }
  std::string file_text() const { return read_text(path()); }
  // Saves fail from now on: a directory stands where the temporary file goes.
  void forbid_saves() const { fs::create_directories(config::temporary_path(path()) / "x"); }
  // Returns a copy, so a test can keep it as a "before" state while later requests change the
  // shared one.
  config::Config current(Runtime& rt) const { return rt.block_on(read_current(shared), 10s); }

  std::shared_ptr<RwLock<config::ConfigFile>> shared;

 private:
  // The pointer is taken by value so that the coroutine keeps the lock object alive while
  // suspended. The copy is made while the read guard is still held.
  static boost::asio::awaitable<config::Config> read_current(std::shared_ptr<RwLock<config::ConfigFile>> c) {
    auto guard = co_await c->read();
    co_return guard->config;
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path dir_;
};

// Runs one handler operation to its answer.
template <typename R, typename Handler, typename Op, typename M>
R call(Runtime& rt, Handler& handler, Op op, M message) {
  // Lives in this frame, which lasts until block_on returns.
  web::Extensions extensions;
  auto task = ((*handler).*op)(api::CallRequest<M>{{}, std::move(message), extensions});
  return rt.block_on(std::move(task), 20s);
}

}  // namespace dalk::testing

namespace dalk::testing {

// tests/fake_peer.py as a child process for the whole test program.
class FakePeer {
 public:
  // Started by the first call and stopped at program exit. A failed start is not tried again:
  // running() then stays false for the rest of the program.
  static FakePeer& instance() {
    static FakePeer peer;
    return peer;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool running() const { return port_ > 0; }

 private:
  FakePeer() {
    int fds[2];
    int in[2];
    // The input pipe is close-on-exec so that the peer does not inherit its write end. Otherwise
    // the peer would hold its own input open and never see it end. The duplicate made for
    // STDIN_FILENO does survive the exec.
    if (::pipe(fds) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The peer reads its standard input until this process is gone.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::string script = dalk::testing::source_dir() + "/dalk/api_handlers/tests/fake_peer.py";
    char python[] = "python3";
    char* argv[] = {python, script.data(), nullptr};
    // The pid is not meaningful after a failed spawn, so it is set to 0, which the destructor
    // takes as "no child to stop".
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(in[0]);
    stdin_ = in[1];
    FILE* out = ::fdopen(fds[0], "r");
    char line[32] = {};
    // Waits for the peer to print its port as its first line. This process has already closed its
    // copy of the write end, so a peer that dies early gives end of file here instead of a hang. A
    // line that is not a number leaves the port at 0.
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) port_ = std::atoi(line);
    out_ = out;
  }
  ~FakePeer() {
    // Ends the peer's input first, then signals it and waits, so no zombie is left. Its output
    // pipe is closed last, after nobody can write to it.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  pid_t pid_ = 0;
  int stdin_ = -1;
  FILE* out_ = nullptr;  // kept open: the peer may still write
  int port_ = 0;
};

}  // namespace dalk::testing
