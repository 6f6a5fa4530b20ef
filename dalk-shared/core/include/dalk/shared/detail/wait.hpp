#pragma once
// The suspension machinery under every async primitive of sync.hpp: a list
// of suspended operations guarded by the primitive's mutex. A waker unlinks
// a waiter under that mutex and completes it; completion is posted to the
// waiter's own executor (the task's strand), where its cancellation slot is
// cleared before the task resumes. A cancelled waiter unlinks itself and
// resumes with operation_aborted.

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

  // Called under the owner's mutex, after unlinking. Posts the resumption.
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

  // Unlink and complete every waiter (or the first one) with success.
  void wake_all();
  void wake_one();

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

  // Called under mu after a cancelled waiter left `list`.
  virtual void on_waiter_cancelled(WaitList&) {}

  mutable std::mutex mu;
};

}  // namespace dalk::detail
