#pragma once
// The bytes of one picture body from outside, held once, and the memory
// that all bodies being fetched may hold together. The block for the most
// a body may hold is reserved when the body starts; the system backs it
// with memory only as bytes arrive, so it never moves nor is copied as it
// grows, and all of it goes back to the system the moment the body is
// dropped, where a growing heap buffer would hold up to twice the body
// while it grows and keep freed blocks in the heap afterwards.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "dalk/shared/sync.hpp"

namespace dalk::widget_tasks {

// The memory that the bodies of the pictures being fetched hold together,
// whichever widgets fetch them, so the bodies in flight never hold more
// than the budget however many widgets fetch at once. A body takes a first
// share before its first byte is asked for, waiting for it in the order
// asked, and its share then grows with the bytes that arrive: a body
// holds about what it has received, not the most it may grow to, so a
// server that sends a large body slowly, or stalls, holds little of the
// budget while its request lasts, and the body that needs more than is
// free is the one refused.
class PictureBodyBudget : public std::enable_shared_from_this<PictureBodyBudget> {
 public:
  // A body's first share: a real picture of a widget's size, a camera's
  // photo with its metadata included, seldom takes more, so most bodies
  // never need to grow, and 64 of them fit in the daemon's budget at once.
  static constexpr std::size_t kFirstShare = 512 * 1024;

  // Bytes of the budget, given back when dropped.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept = default;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() = default;

    std::size_t bytes() const { return permit_.count(); }
    // Gives back all but `bytes`: a body that has arrived keeps only what it holds.
    void keep(std::size_t bytes);
    // At least `bytes` held, the rest taken now if it is free and no body
    // waits for its first share; false, holding what it held, otherwise.
    // Never waits: it is asked on a transfer's own thread.
    bool grow_to(std::size_t bytes);

   private:
    friend class PictureBodyBudget;
    Share(std::shared_ptr<PictureBodyBudget> owner, Semaphore::Permit permit)
        : owner_(std::move(owner)), permit_(std::move(permit)) {}
    // Declared first so that it outlives the permit it gives back to.
    std::shared_ptr<PictureBodyBudget> owner_;
    Semaphore::Permit permit_;
  };

  explicit PictureBodyBudget(std::size_t bytes);

  // The daemon's one budget, shared by all its remote image and remote
  // widget tasks.
  static const std::shared_ptr<PictureBodyBudget>& daemon();

  std::size_t bytes() const { return bytes_; }
  std::size_t available() const { return free_.available(); }

  // `bytes` of the budget once they are free, after those asked for
  // earlier; none when they do not come free within `longest_wait`, or
  // never could. A body's first share.
  boost::asio::awaitable<std::optional<Share>> take(std::size_t bytes, std::chrono::milliseconds longest_wait);

 private:
  std::size_t bytes_;
  Semaphore free_;
};

class PictureBody {
 public:
  enum class Appended {
    Held,
    PastRoom,  // beyond the room the body was given
    NoShare,   // its share would have to grow and the budget has no room
  };

  PictureBody() = default;
  // Room for `most` bytes; none (every append fails) when the system has
  // no address space left for it. With a `share`, which goes with the
  // body, the body holds no more than its share, which grows as bytes
  // arrive (by half again, at least a first share's worth, so a large body
  // asks a few times and holds at most half again what arrived).
  explicit PictureBody(std::size_t most, std::optional<PictureBodyBudget::Share> share = std::nullopt);
  // A body that already is in memory: a copy of `bytes`.
  static PictureBody copy_of(std::string_view bytes);

  PictureBody(PictureBody&& other) noexcept;
  PictureBody& operator=(PictureBody&& other) noexcept;
  PictureBody(const PictureBody&) = delete;
  PictureBody& operator=(const PictureBody&) = delete;
  ~PictureBody();

  // Anything but Held appends nothing.
  Appended append(std::string_view bytes);
  // Keeps no more than the first `bytes`: a picture cut where what is
  // shown of it ends.
  void cut_to(std::size_t bytes);
  std::string_view bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  // What the body holds of its budget (0 without one).
  std::size_t share() const { return share_ ? share_->bytes() : 0; }
  // The share the body holds once `more` bytes have been appended.
  std::size_t share_for(std::size_t more) const;
  // The body is whole: no more bytes come, and the budget gets back the
  // part of its share that it does not hold.
  void close();

 private:
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  std::size_t mapped_ = 0;  // the room in whole pages
  std::optional<PictureBodyBudget::Share> share_;
};

}  // namespace dalk::widget_tasks
