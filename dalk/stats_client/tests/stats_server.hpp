/*
 * Gives tests a real socket to talk to. The constructor binds, listens and starts the thread;
 * serve accepts connections, and handle reads one request head, records its target, picks a reply
 * and sends it. The test thread and the server thread share the replies and targets under one
 * mutex, while an atomic flag ends the loop.
 */
#pragma once
// A small HTTP/1.1 server on loopback for the statistics feeds: scripted
// replies by path, every request target recorded. One thread, one
// connection at a time, "Connection: close".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dalk::testing {

struct StatsReply {
  int status = 200;
  std::string body;
  // Announce the whole body but send only this many bytes, then close.
  std::optional<std::size_t> cut_after;
};

class StatsServer {
 public:
  StatsServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 asks the kernel for a free port, which getsockname then reads back for base_url.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket is listening and the port is known, so the thread sees
    // finished members.
    thread_ = std::thread([this] { serve(); });
  }
  // The order is fixed: raise the flag, join the thread, and only then close the socket it polls.
  ~StatsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // By path, or by whole target ("/x?a=1"), which wins over its path.
  void reply(const std::string& path, StatsReply r) {
    std::lock_guard lock(mu_);
    replies_[path] = std::move(r);
  }
  // Request targets ("/v2/blocks?limit=1&currency=usd"), in arrival order.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }
  // Compares whole targets, so "/v2/blocks" does not count "/v2/blocks?limit=1".
  std::size_t count(const std::string& target) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& t : targets_) n += t == target ? 1 : 0;
    return n;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout brings the loop back to the stop flag when no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      handle(conn);
      ::close(conn);
    }
  }

  void handle(int conn) {
    std::string request;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A head may arrive in several pieces, so reading goes on until the blank line or for 5 s at
    // most.
    while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp1 = request.find(' ');
    // If there is no first space, sp1 + 1 wraps to 0 and this search finds nothing either; the
    // check below covers both.
    const auto sp2 = request.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    const std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string path = target.substr(0, target.find('?'));
    // Answer for targets nobody scripted.
    StatsReply r{404, "{}", std::nullopt};
    {
      std::lock_guard lock(mu_);
      // Recorded before the reply is sent, so a client holding its reply can already find its
      // target in the list.
      targets_.push_back(target);
      if (auto it = replies_.find(target); it != replies_.end()) r = it->second;
      else if (auto p = replies_.find(path); p != replies_.end()) r = p->second;
    }
    // Content-Length is that of the whole body even when the reply is cut, which is what lets the
    // client notice the missing bytes.
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    // A cut of 0 sends the head alone; a cut beyond the body's end sends all of it.
    out += r.cut_after ? r.body.substr(0, *r.cut_after) : r.body;
    ::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, StatsReply> replies_;
  std::vector<std::string> targets_;
};

}  // namespace dalk::testing
