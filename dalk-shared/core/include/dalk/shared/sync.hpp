#pragma once
// Async primitives shared by tasks on the runtime's worker threads. Every
// type here is thread-safe; the awaiting calls suspend the task, never its
// thread, and can be cancelled (abort, `||` with a timer) like any Asio
// operation. Non-awaiting calls (sends, notify, try_*) may be made from any
// thread, including threads outside the runtime.
//
//   watch::channel(v)       one current value, receivers wait for changes
//   broadcast::channel<T>(n) every receiver gets every message, bounded, with lag
//   mpsc::channel<T>(n), mpsc::unbounded_channel<T>()   many senders, one receiver
//   oneshot::channel<T>()   one value, once
//   Notify, Semaphore, Mutex<T>, RwLock<T>, CancellationToken

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "dalk/shared/detail/wait.hpp"

namespace dalk {

namespace detail {
// Shared by all copies of a sender; the last copy to go closes the channel.
template <typename State>
struct SenderToken {
  explicit SenderToken(std::shared_ptr<State> s) : state(std::move(s)) {}
  SenderToken(const SenderToken&) = delete;
  SenderToken& operator=(const SenderToken&) = delete;
  ~SenderToken() { state->close_senders(); }
  std::shared_ptr<State> state;
};

// Base of every sender: copies share one token.
template <typename State>
class SenderHandle {
 public:
  explicit SenderHandle(std::shared_ptr<State> s)
      : token_(std::make_shared<SenderToken<State>>(std::move(s))) {}

 protected:
  State& state() const { return *token_->state; }
  const std::shared_ptr<State>& shared_state() const { return token_->state; }

 private:
  std::shared_ptr<SenderToken<State>> token_;
};
}  // namespace detail

// ---------------------------------------------------------------------------
// Notify: a wake-up signal without a value. notify_one wakes one waiter, or
// stores one permit when nobody waits (the next notified() returns at once).
// notify_waiters wakes everyone waiting at that moment and stores nothing.
// (A notify_one that reaches a waiter in the instant its `||` race is lost
// to the other branch is used up with it.)
class Notify {
 public:
  Notify() = default;
  void notify_one();
  void notify_waiters();
  boost::asio::awaitable<void> notified();

 private:
  detail::WaitCore core_;
  detail::WaitList waiters_;
  bool permit_ = false;
};

// ---------------------------------------------------------------------------
// Counting semaphore with strict FIFO service: a waiter at the head blocks
// everyone behind it, even when they would fit.
class Semaphore : private detail::WaitCore {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Semaphore* owner, std::uint32_t count) : owner_(owner), count_(count) {}
    Permit(Permit&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), count_(o.count_) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        count_ = o.count_;
      }
      return *this;
    }
    ~Permit() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }
    std::uint32_t count() const { return owner_ != nullptr ? count_ : 0; }
    // Gives back all but `count` of the permits held.
    void keep(std::uint32_t count) {
      if (owner_ == nullptr || count >= count_) return;
      owner_->add_permits(count_ - count);
      count_ = count;
    }
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->add_permits(count_);
    }
    // Holds `other`'s permits too, when they are of the same semaphore (or
    // these are none); otherwise `other` keeps them.
    void merge(Permit&& other) {
      if (owner_ == nullptr) {
        *this = std::move(other);
      } else if (other.owner_ == owner_) {
        count_ += other.count_;
        other.owner_ = nullptr;
      }
    }

   private:
    Semaphore* owner_ = nullptr;
    std::uint32_t count_ = 0;
  };

  explicit Semaphore(std::uint32_t permits) : available_(permits) {}
  boost::asio::awaitable<Permit> acquire(std::uint32_t count = 1);
  std::optional<Permit> try_acquire(std::uint32_t count = 1);
  std::uint32_t available() const;
  void add_permits(std::uint32_t count);

 private:
  void grant_locked(detail::Wakeups& woken);
  void on_waiter_cancelled(detail::WaitList&, detail::Wakeups& woken) override {
    grant_locked(woken);
  }

  std::uint32_t available_;
  detail::WaitList waiters_;
};

// ---------------------------------------------------------------------------
// Mutex<T>: one holder at a time, FIFO; try_lock answers at once.
template <typename T>
class MutexGuard {
 public:
  MutexGuard(Semaphore::Permit p, T* v) : permit_(std::move(p)), value_(v) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  Semaphore::Permit permit_;
  T* value_;
};

template <typename T>
class Mutex {
 public:
  template <typename... A>
  explicit Mutex(A&&... args) : value_(std::forward<A>(args)...) {}
  boost::asio::awaitable<MutexGuard<T>> lock() {
    auto p = co_await sem_.acquire(1);
    co_return MutexGuard<T>(std::move(p), &value_);
  }
  std::optional<MutexGuard<T>> try_lock() {
    if (auto p = sem_.try_acquire(1)) return MutexGuard<T>(std::move(*p), &value_);
    return std::nullopt;
  }

 private:
  Semaphore sem_{1};
  T value_;
};

// ---------------------------------------------------------------------------
// RwLock<T>: many readers or one writer, served in arrival order; readers
// that come after a waiting writer queue behind it, so writers never starve.
inline constexpr std::uint32_t kMaxReaders = 536870911;

template <typename T>
class ReadGuard {
 public:
  ReadGuard(Semaphore::Permit p, const T* v) : permit_(std::move(p)), value_(v) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  Semaphore::Permit permit_;
  const T* value_;
};

template <typename T>
using WriteGuard = MutexGuard<T>;

template <typename T>
class RwLock {
 public:
  template <typename... A>
  explicit RwLock(A&&... args) : value_(std::forward<A>(args)...) {}
  boost::asio::awaitable<ReadGuard<T>> read() {
    auto p = co_await sem_.acquire(1);
    co_return ReadGuard<T>(std::move(p), &value_);
  }
  boost::asio::awaitable<WriteGuard<T>> write() {
    auto p = co_await sem_.acquire(kMaxReaders);
    co_return WriteGuard<T>(std::move(p), &value_);
  }
  std::optional<ReadGuard<T>> try_read() {
    if (auto p = sem_.try_acquire(1)) return ReadGuard<T>(std::move(*p), &value_);
    return std::nullopt;
  }
  std::optional<WriteGuard<T>> try_write() {
    if (auto p = sem_.try_acquire(kMaxReaders)) return WriteGuard<T>(std::move(*p), &value_);
    return std::nullopt;
  }

 private:
  Semaphore sem_{kMaxReaders};
  T value_;
};

// ---------------------------------------------------------------------------
// CancellationToken: a shared flag that tasks can await. Copies share the
// flag; a child token is cancelled with its parent but not the reverse.
class CancellationToken {
 public:
  CancellationToken();
  void cancel() const;
  bool is_cancelled() const;
  boost::asio::awaitable<void> cancelled() const;
  CancellationToken child_token() const;

  struct State;

 private:
  explicit CancellationToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------
namespace watch {

namespace detail {
class Core : public dalk::detail::WaitCore {
 public:
  // True when a value newer than `seen` exists (and marks it seen); false
  // once the last sender is gone and nothing new is left.
  boost::asio::awaitable<bool> changed(std::uint64_t& seen);
  void bump_locked(dalk::detail::Wakeups& woken) {
    ++version;
    woken.take_all(waiters);
  }
  void close_senders();

  dalk::detail::WaitList waiters;
  std::uint64_t version = 0;
  bool closed = false;
};
template <typename T>
struct State : Core {
  explicit State(T v) : value(std::move(v)) {}
  T value;
};
}  // namespace detail

template <typename T>
class Receiver {
 public:
  Receiver(std::shared_ptr<detail::State<T>> s, std::uint64_t seen)
      : state_(std::move(s)), seen_(seen) {}
  // A copy of the current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }
  // The current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mu);
    seen_ = state_->version;
    return state_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(state_->mu);
    return state_->version != seen_;
  }
  // Waits for a value not seen yet: true when one came, false when the
  // channel closed. Usage: while (co_await rx.changed()) { auto v = rx.borrow(); }
  boost::asio::awaitable<bool> changed() { return state_->changed(seen_); }

 private:
  std::shared_ptr<detail::State<T>> state_;
  std::uint64_t seen_;
};

// Copyable; the channel closes when the last copy goes. Sends replace the
// value whether or not receivers exist.
template <typename T>
class Sender : dalk::detail::SenderHandle<detail::State<T>> {
 public:
  using dalk::detail::SenderHandle<detail::State<T>>::SenderHandle;
  void send(T v) const {
    auto& s = this->state();
    dalk::detail::Wakeups woken;
    std::lock_guard lock(s.mu);
    s.value = std::move(v);
    s.bump_locked(woken);
  }
  // Changes the value in place under the channel's lock; always notifies.
  template <typename F>
  void send_modify(F&& f) const {
    auto& s = this->state();
    dalk::detail::Wakeups woken;
    std::lock_guard lock(s.mu);
    f(s.value);
    s.bump_locked(woken);
  }
  T borrow() const {
    std::lock_guard lock(this->state().mu);
    return this->state().value;
  }
  // A receiver that counts the current value as seen.
  Receiver<T> subscribe() const {
    std::lock_guard lock(this->state().mu);
    return Receiver<T>(this->shared_state(), this->state().version);
  }
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto s = std::make_shared<detail::State<T>>(std::move(initial));
  Receiver<T> rx(s, 0);
  return {Sender<T>(std::move(s)), std::move(rx)};
}

}  // namespace watch

// ---------------------------------------------------------------------------
namespace broadcast {

struct RecvError {
  enum class Kind { Closed, Lagged } kind;
  friend bool operator==(const RecvError&, const RecvError&) = default;
  std::uint64_t skipped = 0;  // messages lost, for Lagged
};

namespace detail {
class Core : public dalk::detail::WaitCore {
 public:
  explicit Core(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  // Suspends until message `seq` exists or the channel closes.
  boost::asio::awaitable<void> wait_for(std::uint64_t seq);
  void close_senders();

  dalk::detail::WaitList waiters;
  std::size_t capacity;
  std::uint64_t head = 0;  // sequence number of the oldest kept message
  std::uint64_t tail = 0;  // sequence number of the next message
  std::size_t receivers = 0;
  bool closed = false;
};
template <typename T>
struct State : Core {
  using Core::Core;
  std::deque<T> buffer;
};
}  // namespace detail

template <typename T>
class Receiver {
 public:
  Receiver(std::shared_ptr<detail::State<T>> s, std::uint64_t next)
      : state_(std::move(s)), next_(next) {}
  Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)), next_(o.next_) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
      next_ = o.next_;
    }
    return *this;
  }
  ~Receiver() { drop(); }

  // The next message; Lagged(n) when n messages were overwritten before this
  // receiver got them (the next call returns the oldest kept one); Closed
  // once every sender is gone and everything was read.
  boost::asio::awaitable<tl::expected<T, RecvError>> recv() {
    for (;;) {
      {
        std::lock_guard lock(state_->mu);
        if (auto r = take_locked()) co_return std::move(*r);
      }
      co_await state_->wait_for(next_);
    }
  }
  // Like recv without waiting; std::nullopt when nothing is there yet.
  std::optional<tl::expected<T, RecvError>> try_recv() {
    std::lock_guard lock(state_->mu);
    return take_locked();
  }
  // A new receiver that starts at the next message sent.
  Receiver resubscribe() const {
    std::lock_guard lock(state_->mu);
    ++state_->receivers;
    return Receiver(state_, state_->tail);
  }

 private:
  std::optional<tl::expected<T, RecvError>> take_locked() {
    auto& s = *state_;
    if (next_ < s.head) {
      auto skipped = s.head - next_;
      next_ = s.head;
      return tl::unexpected(RecvError{RecvError::Kind::Lagged, skipped});
    }
    if (next_ < s.tail) return s.buffer[static_cast<std::size_t>(next_++ - s.head)];
    if (s.closed) return tl::unexpected(RecvError{RecvError::Kind::Closed, 0});
    return std::nullopt;
  }
  void drop() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    --state_->receivers;
  }

  std::shared_ptr<detail::State<T>> state_;
  std::uint64_t next_;
};

// Copyable; the channel closes when the last copy goes.
template <typename T>
class Sender : dalk::detail::SenderHandle<detail::State<T>> {
 public:
  using dalk::detail::SenderHandle<detail::State<T>>::SenderHandle;
  // Queues the message for every current receiver and returns how many
  // there are; with none, the message is dropped and 0 returned.
  std::size_t send(T v) const {
    auto& s = this->state();
    dalk::detail::Wakeups woken;
    std::lock_guard lock(s.mu);
    if (s.receivers == 0) return 0;
    s.buffer.push_back(std::move(v));
    ++s.tail;
    if (s.buffer.size() > s.capacity) {
      s.buffer.pop_front();
      ++s.head;
    }
    woken.take_all(s.waiters);
    return s.receivers;
  }
  // A receiver that sees only messages sent from now on.
  Receiver<T> subscribe() const {
    auto& s = this->state();
    std::lock_guard lock(s.mu);
    ++s.receivers;
    return Receiver<T>(this->shared_state(), s.tail);
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(this->state().mu);
    return this->state().receivers;
  }
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<detail::State<T>>(capacity);
  s->receivers = 1;
  Receiver<T> rx(s, 0);
  return {Sender<T>(std::move(s)), std::move(rx)};
}

}  // namespace broadcast

// ---------------------------------------------------------------------------
namespace mpsc {

enum class TrySend { Sent, Full, Closed };

namespace detail {
class Core : public dalk::detail::WaitCore {
 public:
  explicit Core(std::size_t cap) : capacity(cap) {}
  // Suspend until the condition may have changed; callers re-check.
  boost::asio::awaitable<void> wait_for_item();
  boost::asio::awaitable<void> wait_for_space();
  void close_senders();
  void close_receiver();

  dalk::detail::WaitList receiving;
  dalk::detail::WaitList sending;
  std::size_t capacity;
  std::size_t length = 0;
  bool senders_gone = false;
  bool receiver_gone = false;
};
template <typename T>
struct State : Core {
  using Core::Core;
  std::deque<T> queue;
  TrySend push_locked(T& v, dalk::detail::Wakeups& woken) {
    if (receiver_gone) return TrySend::Closed;
    if (length >= capacity) return TrySend::Full;
    queue.push_back(std::move(v));
    ++length;
    woken.take_all(receiving);
    return TrySend::Sent;
  }
};
}  // namespace detail

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next message, or std::nullopt once every sender is gone and the
  // queue is empty.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      {
        dalk::detail::Wakeups woken;
        std::lock_guard lock(state_->mu);
        if (auto v = take_locked(woken)) co_return v;
        if (state_->senders_gone) co_return std::nullopt;
      }
      co_await state_->wait_for_item();
    }
  }
  std::optional<T> try_recv() {
    dalk::detail::Wakeups woken;
    std::lock_guard lock(state_->mu);
    return take_locked(woken);
  }
  // Refuses further sends and wakes blocked senders; queued messages can
  // still be received.
  void close() {
    if (state_) state_->close_receiver();
  }

 private:
  std::optional<T> take_locked(dalk::detail::Wakeups& woken) {
    auto& s = *state_;
    if (s.queue.empty()) return std::nullopt;
    T v = std::move(s.queue.front());
    s.queue.pop_front();
    --s.length;
    woken.take_all(s.sending);
    return v;
  }
  std::shared_ptr<detail::State<T>> state_;
};

namespace detail {
template <typename T>
class SenderBase : public dalk::detail::SenderHandle<State<T>> {
 public:
  using dalk::detail::SenderHandle<State<T>>::SenderHandle;
  // True once the receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(this->state().mu);
    return this->state().receiver_gone;
  }
};
}  // namespace detail

// Bounded sender: send waits while the queue is full. Copyable.
template <typename T>
class Sender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;
  // False when the receiver is gone (the message is dropped).
  boost::asio::awaitable<bool> send(T v) const {
    auto& s = this->state();
    for (;;) {
      {
        dalk::detail::Wakeups woken;
        std::lock_guard lock(s.mu);
        switch (s.push_locked(v, woken)) {
          case TrySend::Sent:
            co_return true;
          case TrySend::Closed:
            co_return false;
          case TrySend::Full:
            break;
        }
      }
      co_await s.wait_for_space();
    }
  }
  TrySend try_send(T v) const {
    auto& s = this->state();
    dalk::detail::Wakeups woken;
    std::lock_guard lock(s.mu);
    return s.push_locked(v, woken);
  }
};

// Unbounded sender: send never waits, so it can be called from any thread
// (the UI thread included). Copyable.
template <typename T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;
  // False when the receiver is gone (the message is dropped).
  bool send(T v) const {
    auto& s = this->state();
    dalk::detail::Wakeups woken;
    std::lock_guard lock(s.mu);
    return s.push_locked(v, woken) == TrySend::Sent;
  }
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<detail::State<T>>(capacity == 0 ? 1 : capacity);
  Receiver<T> rx(s);
  return {Sender<T>(std::move(s)), std::move(rx)};
}

template <typename T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::State<T>>(std::numeric_limits<std::size_t>::max());
  Receiver<T> rx(s);
  return {UnboundedSender<T>(std::move(s)), std::move(rx)};
}

}  // namespace mpsc

// ---------------------------------------------------------------------------
namespace oneshot {

template <typename T>
class Sender {
 public:
  explicit Sender(mpsc::UnboundedSender<T> tx) : tx_(std::move(tx)) {}
  // Delivers the value; false when the receiver is gone. The sender is
  // spent afterwards.
  bool send(T v) {
    if (!tx_) return false;
    bool ok = tx_->send(std::move(v));
    tx_.reset();
    return ok;
  }
  bool is_closed() const { return !tx_ || tx_->is_closed(); }

 private:
  std::optional<mpsc::UnboundedSender<T>> tx_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(mpsc::Receiver<T> rx) : rx_(std::move(rx)) {}
  // The value, or std::nullopt when the sender went without sending.
  boost::asio::awaitable<std::optional<T>> recv() { return rx_.recv(); }
  std::optional<T> try_recv() { return rx_.try_recv(); }

 private:
  mpsc::Receiver<T> rx_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto [tx, rx] = mpsc::unbounded_channel<T>();
  return {Sender<T>(std::move(tx)), Receiver<T>(std::move(rx))};
}

}  // namespace oneshot

}  // namespace dalk
