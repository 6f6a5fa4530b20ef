#pragma once
// The owner of the device's changes: every handler that changes a thing of
// the device (its time zone, its network settings, the password and the
// sessions it ends, the set-up, an upgrade, a reset or reboot) hands the
// change to the one process-wide owner instead of starting it itself.
//
// - Changes of one thing run one at a time, in the order asked: at most one
//   runs and one waits. A newer change that comes while one waits replaces
//   it: the replaced change never starts (nothing of it was done) and its
//   caller, if still there, hears ChangeRefused::Replaced. So whoever asks
//   waits at most for the one change running.
// - One caller (a client address) holds a small share: when its own change
//   runs and another caller's waits, its newer change is refused
//   (ChangeRefused::Busy) rather than replacing the other's. A caller that
//   leaves its changes running and keeps asking thus never holds the thing:
//   whoever else asks runs right after the change running.
// - A change is admitted whole or refused before its first step: a refusal
//   always comes before the change touches anything, never half way.
// - Once admitted, a change runs to its end in a task of its own, as
//   run_to_end does (runtime.hpp): a caller that goes away only loses its
//   answer; a waiting change whose caller left still runs when its turn
//   comes, unless a newer one replaced it.
// - A reset or reboot (ChangeOf::Power) is a change of the whole device:
//   it begins only once the changes of the other things that run or wait
//   have ended, and while it runs or waits for them a change of another
//   thing is refused (ChangeRefused::Busy) before its first step, so a reset
//   never wipes a change midway nor a change writes into a reset. A change
//   must therefore never await a reset or reboot inside itself: it asks for
//   one after it ended.
// - The daemon's stop (stop()) refuses new changes, drops those still
//   waiting (never begun) and waits for those running within a bound; it
//   logs which were cut.
//
// Since at most one change per thing runs, the work running changes ask of
// shared lines (the platform's tools) is bounded by the number of things:
// such a line may admit a running change's requests beyond its usual
// places (is_running_change) and so never fail a change half way.
//
//   auto done = co_await ChangeOwner::process().run(ChangeOf::Timezone, client, "set timezone", std::move(change));
//   if (!done) ...;   // done.error(): why it never ran
//   // A change whose caller is answered before it ends: admitted (or
//   // refused) at once, its handle dropped or awaited later.
//   auto started = ChangeOwner::process().start(ex, ChangeOf::Network, client, "join", std::move(change));

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk {

// The things of the device whose changes are ordered.
enum class ChangeOf : std::uint8_t { Timezone, Network, Password, Setup, Upgrade, Power };
inline constexpr std::size_t kChangeThings = 6;
// "time zone", "network", ...: for log lines.
std::string_view describe(ChangeOf thing);

// Why an asked change never ran.
enum class ChangeRefused : std::uint8_t {
  Replaced,  // a newer change of the same thing came while it waited
  Busy,      // the caller's own change runs and another caller's waits
  Stopping,  // the daemon is stopping
};
// "Replaced by a newer change", ...: for log lines and errors.
std::string_view describe(ChangeRefused refused);

class ChangeOwner {
 public:
  template <typename T>
  using Outcome = tl::expected<T, ChangeRefused>;

  ChangeOwner() = default;
  ChangeOwner(const ChangeOwner&) = delete;
  ChangeOwner& operator=(const ChangeOwner&) = delete;

  // The daemon's one owner, process-wide as the device is.
  static ChangeOwner& process();

  // Admits `change` of `thing` for `client` (an address; empty for the
  // daemon's own) and resumes with its result once it ran, or with the
  // reason it never ran. The caller's cancellation ends only its wait (its
  // await throws operation_aborted). `name` must outlive the change (a
  // literal). T must be default-constructible.
  template <typename T>
  boost::asio::awaitable<Outcome<T>> run(ChangeOf thing, std::string client, std::string_view name,
                                         boost::asio::awaitable<T> change);

  // The same without waiting: admits `change` (or refuses it, nothing of it
  // done) before it returns and hands back the task that runs it once its
  // turn comes; dropping the handle leaves the change running.
  template <typename T>
  tl::expected<JoinHandle<Outcome<T>>, ChangeRefused> start(const Executor& ex, ChangeOf thing, std::string client,
                                                             std::string_view name,
                                                             boost::asio::awaitable<T> change);

  // True when `ex` is the executor of a running change's own task: what a
  // change awaits directly (not in tasks it spawns) runs there.
  bool is_running_change(const Executor& ex) const;
  // The same for the calling coroutine.
  static boost::asio::awaitable<bool> in_running_change();

  // Refuses changes from now on, drops those waiting and waits up to
  // `bound` for those running; the names of those still running then (the
  // ones the stop cuts), each also logged.
  boost::asio::awaitable<std::vector<std::string>> stop(Clock::duration bound);

  std::size_t running() const;
  std::size_t waiting() const;
  // How many changes were asked for, admitted or not.
  std::uint64_t asked() const;

 private:
  // Told to a change once it may start (nullopt) or will never (the reason).
  using Start = std::optional<ChangeRefused>;

  struct Entry {
    std::uint64_t id = 0;
    std::string client;
    std::string_view name;
    std::optional<oneshot::Sender<Start>> start;  // while it waits
    std::optional<Executor> task;                 // once it runs
  };
  struct Slot {
    std::optional<Entry> running;
    std::optional<Entry> waiting;
  };
  struct Ticket {
    std::uint64_t id = 0;
    oneshot::Receiver<Start> start;
  };

  // Admission, under the lock: a ticket whose start comes at once (nothing
  // runs), once the running change ends, or never (replaced or stopped).
  tl::expected<Ticket, ChangeRefused> enter(ChangeOf thing, std::string client, std::string_view name);
  // The change with `id` runs in the task of `ex`.
  void started(ChangeOf thing, std::uint64_t id, Executor ex);
  // The running change ended: the waiting one, if any, starts (a reset or
  // reboot once no other thing's change runs).
  void finished(ChangeOf thing, std::uint64_t id);
  // Under the lock: no change of a thing other than the power runs.
  bool others_idle() const;

  template <typename T>
  static boost::asio::awaitable<Outcome<T>> owned(ChangeOwner* owner, ChangeOf thing, Ticket ticket,
                                                  boost::asio::awaitable<T> change);

  mutable std::mutex mutex_;
  std::array<Slot, kChangeThings> slots_{};
  std::uint64_t next_id_ = 0;
  std::uint64_t asked_ = 0;
  bool stopping_ = false;
};

template <typename T>
boost::asio::awaitable<ChangeOwner::Outcome<T>> ChangeOwner::owned(ChangeOwner* owner, ChangeOf thing, Ticket ticket,
                                                                   boost::asio::awaitable<T> change) {
  const std::optional<Start> start = co_await ticket.start.recv();
  // A sender gone without a word: the owner was stopped.
  if (!start) co_return tl::unexpected(ChangeRefused::Stopping);
  if (*start) co_return tl::unexpected(**start);
  struct Finish {
    ChangeOwner* owner;
    ChangeOf thing;
    std::uint64_t id;
    ~Finish() { owner->finished(thing, id); }
  } finish{owner, thing, ticket.id};
  owner->started(thing, ticket.id, co_await boost::asio::this_coro::executor);
  co_return co_await std::move(change);
}

template <typename T>
tl::expected<JoinHandle<ChangeOwner::Outcome<T>>, ChangeRefused> ChangeOwner::start(const Executor& ex,
                                                                                   ChangeOf thing,
                                                                                   std::string client,
                                                                                   std::string_view name,
                                                                                   boost::asio::awaitable<T> change) {
  auto ticket = enter(thing, std::move(client), name);
  if (!ticket) return tl::unexpected(ticket.error());
  return spawn(ex, std::string(name), owned(this, thing, std::move(*ticket), std::move(change)));
}

template <typename T>
boost::asio::awaitable<ChangeOwner::Outcome<T>> ChangeOwner::run(ChangeOf thing, std::string client,
                                                                 std::string_view name,
                                                                 boost::asio::awaitable<T> change) {
  const Executor ex = co_await boost::asio::this_coro::executor;
  auto handle = start(ex, thing, std::move(client), name, std::move(change));
  if (!handle) co_return tl::unexpected(handle.error());
  try {
    co_return co_await handle->join();
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) detail::note_caller_left(name);
    throw;
  }
}

}  // namespace dalk
