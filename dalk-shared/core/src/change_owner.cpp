/*
 * Admits changes to the device: each kind of change has a slot with at most one running and one
 * waiting entry, and Power runs only while no other slot runs. A caller gets a ticket from
 * enter(), whose receiver yields nullopt to begin or a ChangeRefused. finished() frees the slot
 * and starts what waited; stop() ends admission. One mutex guards slots and counters, and waiters
 * are answered only after it is released.
 */
#include "dalk/shared/change_owner.hpp"

#include <algorithm>

#include "dalk/shared/log.hpp"

namespace dalk {
namespace {

constexpr std::string_view kChangesTarget = "dalk::changes";
// How often the stop looks whether the running changes have ended.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

std::size_t index_of(ChangeOf thing) { return static_cast<std::size_t>(thing); }
constexpr std::size_t kPowerSlot = static_cast<std::size_t>(ChangeOf::Power);

}  // namespace

std::string_view describe(ChangeOf thing) {
  switch (thing) {
    case ChangeOf::Timezone: return "time zone";
    case ChangeOf::Network: return "network";
    case ChangeOf::Password: return "password";
    case ChangeOf::Setup: return "set-up";
    case ChangeOf::Upgrade: return "upgrade";
    case ChangeOf::Power: return "reset or reboot";
  }
  return "change";
}

std::string_view describe(ChangeRefused refused) {
  switch (refused) {
    case ChangeRefused::Replaced: return "Replaced by a newer change";
    case ChangeRefused::Busy: return "The device is busy with another change";
    case ChangeRefused::Stopping: break;
  }
  return "The daemon is stopping";
}

ChangeOwner& ChangeOwner::process() {
  static auto* owner = new ChangeOwner();  // never destroyed: used by detached tasks at exit
  return *owner;
}

tl::expected<ChangeOwner::Ticket, ChangeRefused> ChangeOwner::enter(ChangeOf thing, std::string client,
                                                                   std::string_view name) {
  auto [tx, rx] = oneshot::channel<Start>();
  std::optional<Entry> replaced;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    ++asked_;
    if (stopping_) return tl::unexpected(ChangeRefused::Stopping);
    Slot& slot = slots_[index_of(thing)];
    const Slot& power = slots_[kPowerSlot];
    // A reset or reboot runs or waits for the others to end: nothing else
    // begins under it.
    if (thing != ChangeOf::Power && (power.running || power.waiting)) return tl::unexpected(ChangeRefused::Busy);
    id = ++next_id_;
    Entry entry{id, std::move(client), name, std::nullopt, std::nullopt};
    // With Network running, a Power request waits in its own slot although nothing runs there;
    // when Network finishes, finished() starts it.
    if (!slot.running && (thing != ChangeOf::Power || others_idle())) {
      tx.send(std::nullopt);
      slot.running.emplace(std::move(entry));
    } else {
      // Client A runs and B waits: a further request from A gets Busy, while one from B replaces
      // B's own. An empty client name matches nobody, so this check passes it. The running entry
      // is tested because Power can wait with none.
      if (slot.waiting && slot.running && !entry.client.empty() && slot.running->client == entry.client &&
          slot.waiting->client != entry.client) {
        // Its own change runs: it may not push another caller's aside too.
        return tl::unexpected(ChangeRefused::Busy);
      }
      replaced = std::move(slot.waiting);
      entry.start.emplace(std::move(tx));
      slot.waiting.emplace(std::move(entry));
    }
  }
  log::debug(kChangesTarget, "Change admitted", {log::str("change", name), log::str("thing", describe(thing))});
  if (replaced) {
    log::info(kChangesTarget, "Change replaced by a newer one before it began",
              {log::str("change", replaced->name), log::str("thing", describe(thing))});
    replaced->start->send(ChangeRefused::Replaced);
  }
  return Ticket{id, std::move(rx)};
}

// Records the executor the change runs on, for is_running_change() to compare. The id must still
// match: a late call must not mark a successor in the same slot.
void ChangeOwner::started(ChangeOf thing, std::uint64_t id, Executor ex) {
  std::lock_guard lock(mutex_);
  Slot& slot = slots_[index_of(thing)];
  if (slot.running && slot.running->id == id) slot.running->task.emplace(std::move(ex));
}

void ChangeOwner::finished(ChangeOf thing, std::uint64_t id) {
  std::optional<oneshot::Sender<Start>> next;
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[index_of(thing)];
    // An id that no longer runs is ignored, so a repeated call cannot end the next change.
    if (!slot.running || slot.running->id != id) return;
    slot.running.reset();
    // A change of another thing that waited was asked before any reset
    // waiting now (none is admitted while one waits): it goes first.
    Slot& power = slots_[kPowerSlot];
    Slot* starting = nullptr;
    // When Power itself finishes, only a waiting Power can follow, as other kinds are refused
    // while it runs.
    if (&slot != &power && slot.waiting) {
      starting = &slot;
    } else if (!power.running && power.waiting && others_idle()) {
      starting = &power;
    }
    if (starting) {
      next = std::move(starting->waiting->start);
      // Moving from an optional leaves it engaged, so both resets are needed: otherwise the slot
      // would still count as waiting.
      starting->waiting->start.reset();
      starting->running = std::move(starting->waiting);
      starting->waiting.reset();
    }
  }
  // The slot is already marked running here, so no request can slip in before the waiter resumes.
  if (next) next->send(std::nullopt);
}

bool ChangeOwner::others_idle() const {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (i != kPowerSlot && slots_[i].running) return false;
  }
  return true;
}

bool ChangeOwner::is_running_change(const Executor& ex) const {
  std::lock_guard lock(mutex_);
  return std::any_of(slots_.begin(), slots_.end(), [&ex](const Slot& slot) {
    return slot.running && slot.running->task && *slot.running->task == ex;
  });
}

boost::asio::awaitable<bool> ChangeOwner::in_running_change() {
  const Executor ex = co_await boost::asio::this_coro::executor;
  co_return process().is_running_change(ex);
}

std::size_t ChangeOwner::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.running.has_value(); }));
}

// Counts every request, refused ones included.
std::uint64_t ChangeOwner::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::size_t ChangeOwner::waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.waiting.has_value(); }));
}

// Refuses what waits, then gives running changes up to the bound to end. They are not cancelled;
// the names of those still running are returned, none if all ended.
boost::asio::awaitable<std::vector<std::string>> ChangeOwner::stop(Clock::duration bound) {
  std::vector<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that empties the waiting places, so no later enter() can fill them
    // again.
    stopping_ = true;
    for (Slot& slot : slots_) {
      if (slot.waiting) dropped.push_back(std::move(*slot.waiting));
      slot.waiting.reset();
    }
  }
  for (Entry& entry : dropped) {
    log::info(kChangesTarget, "Change not begun: the daemon is stopping", {log::str("change", entry.name)});
    entry.start->send(ChangeRefused::Stopping);
  }
  const auto deadline = Clock::now() + bound;
  while (running() > 0 && Clock::now() < deadline) {
    // The last sleep is shortened to the deadline: a bound of 50 ms sleeps about 20, 20 and 10 ms.
    co_await sleep_for(std::min<Clock::duration>(kStopPoll, deadline - Clock::now()));
  }
  std::vector<std::string> cut;
  {
    std::lock_guard lock(mutex_);
    for (const Slot& slot : slots_) {
      if (slot.running) cut.emplace_back(slot.running->name);
    }
  }
  for (const std::string& name : cut) {
    log::warn(kChangesTarget, "Change cut by the stop", {log::str("change", name)});
  }
  co_return cut;
}

}  // namespace dalk
