#pragma once
// Starts tests/http_peer.py as a child process on a loopback port and stops
// it when the object goes.

#include "dalk/testing/paths.hpp"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace dalk::testing {

class HttpPeer {
 public:
  // Serves the files of `root` under /files/; over TLS when `tls_pem` (a
  // certificate and its key) is given.
  explicit HttpPeer(const std::filesystem::path& root, const std::string& tls_pem = "") : tls_(!tls_pem.empty()) {
    const std::string script =
        dalk::testing::source_dir() + "/dalk-shared/http/tests/http_peer.py";
    const std::filesystem::path port_file = root / ".peer-port";
    std::filesystem::remove(port_file);
    std::string python = "python3", root_text = root.string(), port_text = port_file.string(), pem = tls_pem;
    char* argv[] = {python.data(), const_cast<char*>(script.c_str()), root_text.data(),
                    port_text.data(), tls_ ? pem.data() : nullptr, nullptr};
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start python3");
    }
    // Python alone takes seconds to start on a loaded machine: wait while
    // the peer is alive; the bound only catches a peer that hangs.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(port_file)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        throw std::runtime_error("http peer ended before listening");
      }
      if (std::chrono::steady_clock::now() > give_up) {
        stop();
        throw std::runtime_error("http peer did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(port_file);
    if (!(in >> port_)) {
      stop();
      throw std::runtime_error("http peer wrote no port");
    }
  }
  ~HttpPeer() { stop(); }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  std::string url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  bool tls_ = false;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace dalk::testing
