#pragma once
// The suspension machinery under every async primitive of sync.hpp: a list
// of suspended operations guarded by the primitive's mutex. A waker unlinks
// waiters under that mutex into a Wakeups batch and completes them once the
// mutex is released; completion is posted to the waiter's own executor (the
// task's strand), where its cancellation slot is cleared before the task
// resumes. A cancelled waiter unlinks itself and resumes with
// operation_aborted.
//
// Never complete a waiter under the mutex: when its executor is shut down,
// posting destroys the waiting task on the spot, and the task's destructors
// (a channel end, a permit) take that same mutex.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <mutex>

namespace dalk::detail {

class WaitList;

struct Waiter {
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  WaitList* list = nullptr;  // set while linked
  std::uint32_t want = 0;    // permits asked for (semaphores only)

  // Called after unlinking, without the owner's mutex. Posts the
  // resumption (or destroys the waiting task when its executor is gone).
  virtual void complete(boost::system::error_code ec) = 0;

 protected:
  ~Waiter() = default;
};

// Intrusive FIFO of waiters. Not thread-safe: guarded by the owner's mutex.
class WaitList {
 public:
  bool empty() const { return head_ == nullptr; }
  Waiter* front() const { return head_; }
  void push_back(Waiter* w);
  void remove(Waiter* w);
  Waiter* pop_front();

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// Waiters taken off their lists under the owner's mutex, completed with
// success in the order taken when the batch is destroyed. Declare it before
// the lock guard, so the lock is released first:
//   Wakeups woken;
//   std::lock_guard lock(mu);
//   woken.take_all(waiters);
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups();

  void add(Waiter* w);  // w is already unlinked
  void take_all(WaitList& list);
  void take_one(WaitList& list);

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

class WaitCore {
 public:
  WaitCore() = default;
  WaitCore(const WaitCore&) = delete;
  WaitCore& operator=(const WaitCore&) = delete;
  virtual ~WaitCore() = default;

  // Returns at once when `ready` (called under mu) is true; otherwise
  // suspends on `list` until a waker completes the waiter. Callers that need
  // a condition re-check it after waking. Throws system_error
  // (operation_aborted) when the awaiting operation is cancelled.
  boost::asio::awaitable<void> wait(WaitList& list, std::function<bool()> ready);

  // Called under mu after a cancelled waiter left `list`; waiters it lets
  // through go into `woken`.
  virtual void on_waiter_cancelled(WaitList&, Wakeups& /*woken*/) {}

  mutable std::mutex mu;
};

}  // namespace dalk::detail
