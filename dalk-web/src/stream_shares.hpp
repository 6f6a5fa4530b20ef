#pragma once
// The HTTP/2 streams that run a handler, shared out by client address. Each
// holds its request and its handler's state while it waits for its client,
// so what one address, and all of them together, may hold is bounded; and
// an address holding fewer than the largest holder always gets a place:
// at the total, the largest holder gives up its oldest stream for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace dalk::web::detail {

class StreamShares {
 public:
  StreamShares(std::size_t total, std::size_t per_peer) : total_(total), per_peer_(per_peer) {}
  StreamShares(const StreamShares&) = delete;
  StreamShares& operator=(const StreamShares&) = delete;

  // One stream's place, given back when it goes.
  class Place {
   public:
    Place() = default;
    ~Place() { release(); }
    Place(Place&& other) noexcept { *this = std::move(other); }
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    friend class StreamShares;
    void release();
    StreamShares* shares_ = nullptr;
    std::string peer_;
    std::uint64_t id_ = 0;
  };

  // A place for a new stream of `peer`, or none (refused). `give_up` ends
  // that stream when its place is taken back for another address; it is
  // called from any thread, with no lock held, and must only post.
  std::optional<Place> take(const std::string& peer, std::function<void()> give_up);

  std::size_t in_use() const;

 private:
  void release(const std::string& peer, std::uint64_t id);

  // An address's streams, oldest first.
  using Held = std::map<std::uint64_t, std::function<void()>>;

  mutable std::mutex mutex_;
  const std::size_t total_;
  const std::size_t per_peer_;
  std::size_t used_ = 0;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::string, Held> by_peer_;
};

}  // namespace dalk::web::detail
