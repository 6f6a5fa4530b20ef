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
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "dalk/shared/sync.hpp"

namespace dalk::widget_tasks {

// How the bodies' paces are judged.
struct PictureBodyPacing {
  // A body is not judged within this long of its first byte, nor at all
  // before it: it has had no chance to show its pace yet (its server may
  // take a while to answer, and its first bytes to come up to speed).
  std::chrono::milliseconds grace{std::chrono::seconds(5)};
  // A body's pace is what arrived over the last one to two such windows.
  std::chrono::milliseconds window{std::chrono::seconds(5)};
};

// The memory that the bodies of the pictures being fetched hold together,
// whichever widgets fetch them, so the bodies in flight never hold more
// than the budget however many widgets fetch at once. A body takes a first
// share before its first byte is asked for, waiting for it in the order
// asked, and its share then grows with the bytes that arrive: a body
// holds about what it has received, not the most it may grow to.
//
// When a body waits for room (its first share, or more as its bytes
// arrive), the budget takes back the share of the body that gave least
// over the last seconds, and that body's fetch fails as any failed fetch:
// a server that sends a large body quickly and then crawls (or stalls)
// would otherwise hold its share for as long as a request may last,
// while real pictures beside it find no room. Only a body that would not
// bring what it holds again within a whole request's time is ever taken
// back, so a real picture arriving at a useful pace never is, however
// slowly its server sends; one that grows takes back only a body slower
// than itself; a body is judged only once it has had its grace from its
// first byte, as a newcomer is (one whose server has not answered yet
// holds its first share only, for as long as its request's time-outs
// let it wait); and a whole body (being decoded) is never taken back.
class PictureBodyBudget : public std::enable_shared_from_this<PictureBodyBudget> {
 public:
  // A body's first share: a real picture of a widget's size, a camera's
  // photo with its metadata included, seldom takes more, so most bodies
  // never need to grow, and 64 of them fit in the daemon's budget at once.
  static constexpr std::size_t kFirstShare = 512 * 1024;
  // The longest a picture's whole request may take.
  static constexpr std::chrono::seconds kLongestBodyTime{120};
  // How long a body that cannot grow waits for the share taken back from a
  // slower one to come free, on its transfer's own thread.
  static constexpr std::chrono::seconds kLongestReclaimWait{5};

  struct Standing;

  // Bytes of the budget, given back when dropped.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept = default;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

    std::size_t bytes() const { return permit_.count(); }
    // Gives back all but `bytes`: a body that has arrived keeps only what it holds.
    void keep(std::size_t bytes);
    // At least `bytes` held, the rest taken now if it is free and no body
    // waits for its first share, or else once the share taken back from a
    // slower body comes free, within kLongestReclaimWait; false, holding
    // what it held, when no such body exists, the room does not come in
    // time, or this share itself is taken back meanwhile. Asked on a
    // transfer's own thread: it blocks no task.
    bool grow_to(std::size_t bytes);
    // `bytes` more of the body have arrived: its pace.
    void arrived(std::size_t bytes);
    // The body is whole: no longer judged by its pace.
    void whole();
    // Completes once the budget has taken this share back for a body that
    // waits: the body's transfer is to be stopped and the body dropped.
    // Valid while the share lives, wherever it is moved.
    boost::asio::awaitable<void> taken_back() const;

   private:
    friend class PictureBodyBudget;
    Share(std::shared_ptr<PictureBodyBudget> owner, Semaphore::Permit permit);
    void leave();
    // Declared first so that it outlives the permit it gives back to.
    std::shared_ptr<PictureBodyBudget> owner_;
    Semaphore::Permit permit_;
    std::shared_ptr<Standing> standing_;
  };

  explicit PictureBodyBudget(std::size_t bytes, PictureBodyPacing pacing = {});

  // The daemon's one budget, shared by all its remote image and remote
  // widget tasks.
  static const std::shared_ptr<PictureBodyBudget>& daemon();

  std::size_t bytes() const { return bytes_; }
  std::size_t available() const { return free_.available(); }

  // `bytes` of the budget once they are free, after those asked for
  // earlier; none when they do not come free within `longest_wait`, or
  // never could. A body's first share. While it waits, the shares of bodies
  // that give least are taken back.
  boost::asio::awaitable<std::optional<Share>> take(std::size_t bytes, std::chrono::milliseconds longest_wait);

 private:
  using Clock = std::chrono::steady_clock;
  // Whether a body of `pace` (none: a newcomer) that waits for `bytes` had a
  // share taken back for it, or one already coming free covers it.
  bool reclaim_locked(const Standing* asker, std::optional<double> pace, std::size_t bytes, Clock::time_point now);
  std::optional<Semaphore::Permit> reclaim_for_growth(Standing& asker, std::size_t bytes);
  // Bytes a second that arrived of the body over the recent window.
  double pace_locked(Standing& standing, Clock::time_point now) const;
  // Whether a body other than `asker` may be judged by its pace `by` then.
  bool any_judged_by_locked(const Standing& asker, Clock::time_point by) const;
  // Whether `standing` has had its grace by `when`.
  bool judged_by(const Standing& standing, Clock::time_point when) const;
  boost::asio::awaitable<void> reclaim_while_waiting(std::size_t bytes);
  void left(Standing& standing);

  std::size_t bytes_;
  PictureBodyPacing pacing_;
  Semaphore free_;
  std::mutex mu_;
  std::condition_variable room_;
  std::vector<Standing*> standings_;  // every share's, under mu_
  std::size_t reclaiming_ = 0;        // taken back, not yet given back
  std::size_t wanted_ = 0;            // asked for by bodies waiting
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
