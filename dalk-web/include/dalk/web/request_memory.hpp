#pragma once
// A process-wide bound on request bytes held in memory while they wait to be
// used (a stream's unread body, a gRPC message not yet whole), with a share
// per client address, so that clients sending large or never-ending bodies
// cannot take the daemon's memory, nor one client all of the bound. When
// the last hold after a large amount ends, the heap's free memory goes back
// to the system.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace dalk::web {

class RequestMemory {
 public:
  // The daemon's bound: room for several of the largest messages at once,
  // small beside the device's memory.
  static constexpr std::size_t kProcessTotal = 64 * 1024 * 1024;
  static constexpr std::size_t kProcessPerPeer = 16 * 1024 * 1024;

  RequestMemory(std::size_t total, std::size_t per_peer) : total_(total), per_peer_(per_peer) {}
  RequestMemory(const RequestMemory&) = delete;
  RequestMemory& operator=(const RequestMemory&) = delete;

  // The one instance the daemon's transports and gRPC calls share.
  static RequestMemory& process();

  // The bytes one buffer holds, charged to one client address and given
  // back when the hold ends.
  class Hold {
   public:
    Hold() = default;
    Hold(RequestMemory& memory, std::string peer) : memory_(&memory), peer_(std::move(peer)) {}
    ~Hold() { resize(0); }
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;

    // Makes the held amount `bytes`. False, with the amount unchanged, when
    // growing would pass the total or the client's share. A hold without
    // a RequestMemory takes anything.
    bool resize(std::size_t bytes);
    std::size_t held() const { return held_; }

   private:
    RequestMemory* memory_ = nullptr;
    std::string peer_;
    std::size_t held_ = 0;
  };

  std::size_t in_use() const;
  std::size_t in_use_by(const std::string& peer) const;

 private:
  bool change(const std::string& peer, std::size_t from, std::size_t to);
  bool change_locked(const std::string& peer, std::size_t from, std::size_t to);

  mutable std::mutex mutex_;
  const std::size_t total_;
  const std::size_t per_peer_;
  std::size_t used_ = 0;
  std::size_t peak_ = 0;  // since the heap was last trimmed
  std::unordered_map<std::string, std::size_t> by_peer_;
};

}  // namespace dalk::web
