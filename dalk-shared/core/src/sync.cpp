#include "dalk/shared/sync.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <vector>

namespace asio = boost::asio;

namespace dalk::detail {

// A waiting task's frame often owns the list it waits on (a channel end or a
// lock among its locals), and the list owns the waiter that owns the frame:
// a waiter nobody completes keeps that cycle alive for good. So every linked
// waiter is also known to the execution context its task runs on (a
// runtime's io_context), which completes the ones left when it is destroyed;
// the context's own queues then free their frames.
class SuspendedWaiters;

// Every waiter is one of these (all are made by suspend below).
struct TrackedWaiter : Waiter {
  // While linked: the owner whose mutex guards `list`, and the waiters of the
  // same execution context.
  WaitCore* core = nullptr;
  SuspendedWaiters* context_waiters = nullptr;
  TrackedWaiter* context_prev = nullptr;
  TrackedWaiter* context_next = nullptr;

 protected:
  ~TrackedWaiter() = default;
};

// The waiters linked on any wait list whose task runs on one execution
// context. Linking and unlinking happen under the list owner's mutex, which
// is taken before this one; shutdown takes this one first and only tries the
// owner's, so the two orders never deadlock.
class SuspendedWaiters : public asio::execution_context::service {
 public:
  using key_type = SuspendedWaiters;
  static inline asio::execution_context::id id;

  explicit SuspendedWaiters(asio::execution_context& context) : service(context) {}

  void add(TrackedWaiter* w) {
    std::lock_guard lock(mu_);
    w->context_waiters = this;
    w->context_prev = nullptr;
    w->context_next = head_;
    if (head_ != nullptr) head_->context_prev = w;
    head_ = w;
  }

  void remove(TrackedWaiter* w) {
    std::lock_guard lock(mu_);
    unlink_locked(w);
  }

 private:
  void unlink_locked(TrackedWaiter* w) {
    if (w->context_prev != nullptr) {
      w->context_prev->context_next = w->context_next;
    } else {
      head_ = w->context_next;
    }
    if (w->context_next != nullptr) w->context_next->context_prev = w->context_prev;
    w->context_prev = w->context_next = nullptr;
    w->context_waiters = nullptr;
  }

  // The context is being destroyed: it runs nothing more, and it shuts its
  // strands and its scheduler down after this service (they were made
  // before it). Waiters still linked are taken off their lists first, all of
  // them, and only then completed: completing one may free its frame on the
  // spot, and with it a list another waiter was linked on. Each completion
  // goes to the waiter's executor, as a wake-up would, whose destruction
  // frees the frame, once.
  void shutdown() override {
    std::vector<TrackedWaiter*> taken;
    for (;;) {
      std::unique_lock lock(mu_);
      TrackedWaiter* w = head_;
      if (w == nullptr) break;
      // Linked, so its owner is alive; but a thread outside the context
      // (a sender on the UI thread) may hold the owner's mutex while it
      // waits for ours to unlink this very waiter.
      std::unique_lock owner(w->core->mu, std::try_to_lock);
      if (!owner.owns_lock()) {
        lock.unlock();
        std::this_thread::yield();
        continue;
      }
      unlink_locked(w);
      w->list->remove(w);
      taken.push_back(w);
    }
    for (TrackedWaiter* w : taken) w->complete(asio::error::operation_aborted);
  }

  std::mutex mu_;
  TrackedWaiter* head_ = nullptr;
};

void WaitList::push_back(Waiter* w) {
  w->list = this;
  w->next = nullptr;
  w->prev = tail_;
  if (tail_ != nullptr) {
    tail_->next = w;
  } else {
    head_ = w;
  }
  tail_ = w;
}

void WaitList::remove(Waiter* w) {
  if (w->prev != nullptr) {
    w->prev->next = w->next;
  } else {
    head_ = w->next;
  }
  if (w->next != nullptr) {
    w->next->prev = w->prev;
  } else {
    tail_ = w->prev;
  }
  w->prev = w->next = nullptr;
  w->list = nullptr;
  auto* tracked = static_cast<TrackedWaiter*>(w);
  tracked->core = nullptr;
  if (tracked->context_waiters != nullptr) tracked->context_waiters->remove(tracked);
}

Waiter* WaitList::pop_front() {
  Waiter* w = head_;
  if (w != nullptr) remove(w);
  return w;
}

Wakeups::~Wakeups() {
  while (Waiter* w = head_) {
    head_ = w->next;
    w->next = nullptr;
    w->complete({});
  }
}

void Wakeups::add(Waiter* w) {
  w->next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = w;
  } else {
    head_ = w;
  }
  tail_ = w;
}

void Wakeups::take_all(WaitList& list) {
  while (Waiter* w = list.pop_front()) add(w);
}

void Wakeups::take_one(WaitList& list) {
  if (Waiter* w = list.pop_front()) add(w);
}

namespace {

// Runs on the canceller's side, which for our tasks is the task's own strand
// (abort posts its signal there), so it never races the resumption below.
struct CancelHandler {
  WaitCore* core;
  Waiter* waiter;
  void operator()(asio::cancellation_type) const {
    Waiter* cancelled = waiter;
    Wakeups woken;
    {
      std::lock_guard lock(core->mu);
      WaitList* list = cancelled->list;
      if (list == nullptr) return;  // already woken
      list->remove(cancelled);
      core->on_waiter_cancelled(*list, woken);
    }
    cancelled->complete(asio::error::operation_aborted);
  }
};

// `Resume` turns (handler, error, waiter) into the handler's call; it runs
// on the handler's executor after the cancellation slot was cleared.
template <typename Handler, typename Resume>
struct WaiterImpl final : TrackedWaiter {
  WaiterImpl(Handler h, Resume r) : handler(std::move(h)), resume(std::move(r)) {}

  void complete(boost::system::error_code ec) override {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [self = std::unique_ptr<WaiterImpl>(this), ec]() mutable {
      asio::get_associated_cancellation_slot(self->handler).clear();
      Handler h = std::move(self->handler);
      Resume r = std::move(self->resume);
      std::uint32_t want = self->want;
      self.reset();
      r(std::move(h), ec, want);
    });
  }

  Handler handler;
  Resume resume;
};

template <typename Handler, typename Resume>
void suspend(WaitCore& core, WaitList& list, Handler handler, Resume resume, std::uint32_t want) {
  // Caller holds core.mu.
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto& context = asio::query(asio::get_associated_executor(handler), asio::execution::context);
  auto& context_waiters = asio::use_service<SuspendedWaiters>(context);
  auto* w = new WaiterImpl<Handler, Resume>(std::move(handler), std::move(resume));
  w->want = want;
  if (slot.is_connected()) slot.template emplace<CancelHandler>(CancelHandler{&core, w});
  list.push_back(w);
  w->core = &core;
  context_waiters.add(w);
}

}  // namespace

// Callers pass `ready` as a named variable: g++ 12 mishandles temporaries
// with destructors inside a co_await expression.
asio::awaitable<void> WaitCore::wait(WaitList& list, std::function<bool()> ready) {
  {
    std::lock_guard lock(mu);
    if (ready()) co_return;
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      [this, &list, &ready](auto handler) {
        std::unique_lock lock(mu);
        auto resume = [](auto h, boost::system::error_code ec, std::uint32_t) { std::move(h)(ec); };
        if (ready()) {
          lock.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [h = std::move(handler)]() mutable {
            std::move(h)(boost::system::error_code{});
          });
          return;
        }
        suspend(*this, list, std::move(handler), resume, 0);
      },
      asio::use_awaitable);
}

}  // namespace dalk::detail

namespace dalk {

// ---------------------------------------------------------------------------
void Notify::notify_one() {
  detail::Wakeups woken;
  std::lock_guard lock(core_.mu);
  if (waiters_.empty()) {
    permit_ = true;
  } else {
    woken.take_one(waiters_);
  }
}

void Notify::notify_waiters() {
  detail::Wakeups woken;
  std::lock_guard lock(core_.mu);
  woken.take_all(waiters_);
}

asio::awaitable<void> Notify::notified() {
  std::function<bool()> ready = [this] { return std::exchange(permit_, false); };
  co_await core_.wait(waiters_, std::move(ready));
}

// ---------------------------------------------------------------------------
asio::awaitable<Semaphore::Permit> Semaphore::acquire(std::uint32_t count) {
  {
    std::lock_guard lock(mu);
    if (waiters_.empty() && available_ >= count) {
      available_ -= count;
      co_return Permit(this, count);
    }
  }
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(boost::system::error_code, Permit)>(
      [this, count](auto handler) {
        std::unique_lock lock(mu);
        // The permit is built only when the task resumes, so a grant whose
        // result is dropped (a lost `||` race) is released by Permit's
        // destructor instead of leaking.
        auto resume = [this](auto h, boost::system::error_code ec, std::uint32_t want) {
          if (ec) {
            std::move(h)(ec, Permit());
          } else {
            std::move(h)(ec, Permit(this, want));
          }
        };
        if (waiters_.empty() && available_ >= count) {
          available_ -= count;
          lock.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [h = std::move(handler), this, count]() mutable {
            std::move(h)(boost::system::error_code{}, Permit(this, count));
          });
          return;
        }
        detail::suspend(*this, waiters_, std::move(handler), resume, count);
      },
      asio::use_awaitable);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire(std::uint32_t count) {
  std::lock_guard lock(mu);
  if (!waiters_.empty() || available_ < count) return std::nullopt;
  available_ -= count;
  return Permit(this, count);
}

std::uint32_t Semaphore::available() const {
  std::lock_guard lock(mu);
  return available_;
}

void Semaphore::add_permits(std::uint32_t count) {
  detail::Wakeups woken;
  std::lock_guard lock(mu);
  available_ += count;
  grant_locked(woken);
}

void Semaphore::grant_locked(detail::Wakeups& woken) {
  while (!waiters_.empty() && waiters_.front()->want <= available_) {
    detail::Waiter* w = waiters_.pop_front();
    available_ -= w->want;
    woken.add(w);
  }
}

// ---------------------------------------------------------------------------
struct CancellationToken::State : detail::WaitCore {
  detail::WaitList waiters;
  bool cancelled = false;
  std::vector<std::weak_ptr<State>> children;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  auto state = state_;  // a woken task may own this token
  std::vector<std::weak_ptr<State>> children;
  {
    detail::Wakeups woken;
    std::lock_guard lock(state->mu);
    if (state->cancelled) return;
    state->cancelled = true;
    woken.take_all(state->waiters);
    children.swap(state->children);
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) CancellationToken(std::move(child)).cancel();
  }
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

asio::awaitable<void> CancellationToken::cancelled() const {
  auto state = state_;
  std::function<bool()> ready = [&state] { return state->cancelled; };
  co_await state->wait(state->waiters, std::move(ready));
}

CancellationToken CancellationToken::child_token() const {
  CancellationToken child;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      std::erase_if(state_->children, [](const auto& w) { return w.expired(); });
      state_->children.push_back(child.state_);
      return child;
    }
  }
  child.cancel();
  return child;
}

// ---------------------------------------------------------------------------
asio::awaitable<bool> watch::detail::Core::changed(std::uint64_t& seen) {
  std::function<bool()> ready = [&] { return version != seen || closed; };
  co_await wait(waiters, std::move(ready));
  std::lock_guard lock(mu);
  if (version != seen) {
    seen = version;
    co_return true;
  }
  co_return false;
}

void watch::detail::Core::close_senders() {
  dalk::detail::Wakeups woken;
  std::lock_guard lock(mu);
  closed = true;
  woken.take_all(waiters);
}

asio::awaitable<void> broadcast::detail::Core::wait_for(std::uint64_t seq) {
  std::function<bool()> ready = [&] { return tail > seq || closed; };
  co_await wait(waiters, std::move(ready));
}

void broadcast::detail::Core::close_senders() {
  dalk::detail::Wakeups woken;
  std::lock_guard lock(mu);
  closed = true;
  woken.take_all(waiters);
}

asio::awaitable<void> mpsc::detail::Core::wait_for_item() {
  std::function<bool()> ready = [&] { return length > 0 || senders_gone; };
  co_await wait(receiving, std::move(ready));
}

asio::awaitable<void> mpsc::detail::Core::wait_for_space() {
  std::function<bool()> ready = [&] { return length < capacity || receiver_gone; };
  co_await wait(sending, std::move(ready));
}

void mpsc::detail::Core::close_senders() {
  dalk::detail::Wakeups woken;
  std::lock_guard lock(mu);
  senders_gone = true;
  woken.take_all(receiving);
}

void mpsc::detail::Core::close_receiver() {
  dalk::detail::Wakeups woken;
  std::lock_guard lock(mu);
  receiver_gone = true;
  woken.take_all(sending);
}

}  // namespace dalk
