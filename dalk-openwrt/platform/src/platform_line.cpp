#include <dalk/openwrt/command.hpp>
#include <dalk/openwrt/platform_line.hpp>

#include <dalk/shared/change_owner.hpp>

#include <algorithm>
#include <iterator>

namespace dalk::openwrt {

PlatformTurn& PlatformTurn::operator=(PlatformTurn&& other) noexcept {
  if (this != &other) {
    end();
    line_ = std::exchange(other.line_, nullptr);
    open_lane_ = other.open_lane_;
  }
  return *this;
}

void PlatformTurn::end() {
  if (line_ != nullptr) std::exchange(line_, nullptr)->hand_on(open_lane_);
}

PlatformLine::PlatformLine(Limits limits) : limits_(limits), free_(limits.running) {
  const std::size_t kept = limits.own_work + limits.vouched;
  state(Lane::Open).places = limits.waiting > kept ? limits.waiting - kept : 0;
  state(Lane::Vouched).places = limits.vouched;
  state(Lane::Login).places = limits.vouched;
  state(Lane::FailedLogin).places = limits.vouched;
}

PlatformLine& PlatformLine::process() {
  static auto* line = new PlatformLine(Limits{kPlatformChildLimit, kPlatformWaitLimit, kPlatformWaitShare,
                                              kPlatformOwnWorkPlaces, kPlatformVouchedPlaces,
                                              kPlatformKeptTurns});  // never destroyed: used by detached tasks at exit
  return *line;
}

boost::asio::awaitable<std::optional<PlatformTurn>> PlatformLine::turn(std::string client, Lane asked) {
  // A running change's own calls: the daemon's work, never refused.
  const bool reserved = co_await ChangeOwner::in_running_change();
  if (reserved) client.clear();
  const Lane lane = lane_of(client, asked);
  auto [waiter, granted] = oneshot::channel<PlatformTurn>();
  // Cleared by the line when it gives this call's place to another address.
  bool place_held = true;
  std::optional<Waiting> refused;
  {
    std::lock_guard lock(mutex_);
    if (free_ > 0 && may_start_locked(lane)) {
      --free_;
      ++running_in(lane);
      co_return PlatformTurn(this, lane == Lane::Open);
    }
    if (reserved) {
      ++own_waiting_;
    } else if (!join_locked(client, lane, refused)) {
      co_return std::nullopt;
    }
    LaneState& mine = state(lane);
    auto& queue = mine.queues[client];
    if (queue.empty()) mine.rotation.push_back(client);
    queue.push_back(Waiting{std::move(waiter), &place_held, ++joins_});
  }
  // The call that gave up its place learns it outside the lock.
  refused.reset();
  // Leaves the line however the wait ends; a turn handed to a caller that
  // has gone ends with the channel and goes on to the next.
  struct Leave {
    PlatformLine& line;
    const std::string& client;
    Lane lane;
    const bool& place_held;
    ~Leave() { line.leave(client, lane, place_held); }
  } leave{*this, client, lane, place_held};
  // Gone before the line is left, so that leaving drops a cancelled call's
  // place from its queue at once: calls cancelled by the thousand while
  // every tool runs long must not pile up there.
  oneshot::Receiver<PlatformTurn> receiver = std::move(granted);
  co_return co_await receiver.recv();
}

bool PlatformLine::may_run_locked(Lane lane) const {
  const std::uint32_t most = limits_.running > limits_.kept_running ? limits_.running - limits_.kept_running : 1;
  return running_[static_cast<std::size_t>(runs_as(lane))] < most;
}

bool PlatformLine::may_start_locked(Lane lane) const {
  if (!may_run_locked(lane) || !state(lane).rotation.empty()) return false;
  // The vouched lane's callers go first, then its logins, then the logins
  // of addresses that failed, when they may run.
  const auto has_waiters = [this](Lane other) { return !state(other).rotation.empty(); };
  switch (lane) {
    case Lane::Vouched:
      return true;
    case Lane::Login:
      return !has_waiters(Lane::Vouched);
    case Lane::FailedLogin:
      return !has_waiters(Lane::Vouched) && !has_waiters(Lane::Login);
    case Lane::Open:
      break;
  }
  return (!has_waiters(Lane::Vouched) && !has_waiters(Lane::Login) && !has_waiters(Lane::FailedLogin)) ||
         !may_run_locked(Lane::Vouched);
}

bool PlatformLine::full_locked(Lane lane) const {
  if (lane == Lane::Open) return state(lane).held >= state(lane).places;
  return state(Lane::Vouched).held + state(Lane::Login).held + state(Lane::FailedLogin).held >= limits_.vouched;
}

bool PlatformLine::join_locked(const std::string& client, Lane lane, std::optional<Waiting>& refused) {
  const bool line_full = waiting_locked() >= limits_.waiting;
  if (client.empty()) {
    if (line_full) return false;
    ++own_waiting_;
    return true;
  }
  LaneState& state = this->state(lane);
  auto held = state.by_client.find(client);
  const std::size_t mine = held == state.by_client.end() ? 0 : held->second;
  if (mine >= limits_.per_client) return false;
  if (full_locked(lane)) {
    // A call of the vouched lane's places takes the place of one in a lane
    // served after its own first (the last such lane first), whoever holds it.
    const auto take_from = [&](Lane later) {
      return lane != Lane::Open && static_cast<int>(later) > static_cast<int>(lane) &&
             make_room_locked(this->state(later), 0, refused);
    };
    const bool room = take_from(Lane::FailedLogin) || take_from(Lane::Login) || make_room_locked(state, mine, refused);
    if (!room) return false;
  } else if (line_full) {
    return false;
  }
  ++state.by_client[client];
  ++state.held;
  return true;
}

bool PlatformLine::make_room_locked(LaneState& state, std::size_t mine, std::optional<Waiting>& refused) {
  // The address holding the most places with a call still queued; among
  // equal holders the one whose newest call came last. So when every
  // address holds as many places, the one that loses a place follows the
  // order the calls came in, never the map's: a caller waiting for its turn
  // keeps its place while newcomers replace each other.
  const std::string* largest = nullptr;
  std::size_t most = 0;
  std::uint64_t latest = 0;
  for (const auto& [client, count] : state.by_client) {
    if (count <= mine) continue;
    auto queue = state.queues.find(client);
    if (queue == state.queues.end() || queue->second.empty()) continue;
    const std::uint64_t newest = queue->second.back().joined;
    if (largest != nullptr && (count < most || (count == most && newest < latest))) continue;
    largest = &client;
    most = count;
    latest = newest;
  }
  if (largest == nullptr) return false;
  const std::string client = *largest;
  auto& queue = state.queues.find(client)->second;
  // Its newest call still waiting (a closed one is already leaving).
  auto newest = std::find_if(queue.rbegin(), queue.rend(), [](const Waiting& w) { return !w.sender.is_closed(); });
  if (newest == queue.rend()) return false;
  *newest->place_held = false;
  refused.emplace(std::move(*newest));
  queue.erase(std::next(newest).base());
  if (queue.empty()) {
    state.queues.erase(client);
    std::erase(state.rotation, client);
  }
  release_locked(state, client);
  return true;
}

void PlatformLine::release_locked(LaneState& state, const std::string& client) {
  --state.held;
  auto it = state.by_client.find(client);
  if (--it->second == 0) state.by_client.erase(it);
}

void PlatformLine::leave(const std::string& client, Lane lane, const bool& place_held) {
  std::lock_guard lock(mutex_);
  LaneState& state = this->state(lane);
  drop_closed_locked(state, client);
  if (!place_held) return;
  if (client.empty()) {
    --own_waiting_;
    return;
  }
  release_locked(state, client);
}

void PlatformLine::drop_closed_locked(LaneState& state, const std::string& client) {
  auto queue = state.queues.find(client);
  if (queue == state.queues.end()) return;
  std::erase_if(queue->second, [](const Waiting& waiting) { return waiting.sender.is_closed(); });
  if (!queue->second.empty()) return;
  state.queues.erase(queue);
  std::erase(state.rotation, client);
}

std::optional<PlatformLine::Waiting> PlatformLine::next_waiter_locked(LaneState& state) {
  while (!state.rotation.empty()) {
    const std::string client = std::move(state.rotation.front());
    state.rotation.pop_front();
    auto queue = state.queues.find(client);
    std::optional<Waiting> next;
    while (!queue->second.empty() && !next) {
      if (!queue->second.front().sender.is_closed()) next.emplace(std::move(queue->second.front()));
      queue->second.pop_front();
    }
    if (queue->second.empty()) {
      state.queues.erase(queue);
    } else {
      state.rotation.push_back(client);
    }
    if (next) return next;
  }
  return std::nullopt;
}

std::optional<PlatformLine::Waiting> PlatformLine::take_next_locked(Lane lane) {
  if (!may_run_locked(lane)) return std::nullopt;
  auto next = next_waiter_locked(state(lane));
  if (next) ++running_in(lane);
  return next;
}

void PlatformLine::hand_on(bool open_lane_ended) {
  std::optional<Waiting> next;
  bool open_lane = false;
  {
    std::lock_guard lock(mutex_);
    --running_in(open_lane_ended ? Lane::Open : Lane::Vouched);
    next = take_next_locked(Lane::Vouched);
    if (!next) next = take_next_locked(Lane::Login);
    if (!next) next = take_next_locked(Lane::FailedLogin);
    if (!next) {
      next = take_next_locked(Lane::Open);
      open_lane = next.has_value();
    }
    if (!next) {
      ++free_;
      return;
    }
  }
  // Sent outside the lock: a waiter gone meanwhile drops the turn, whose
  // end hands it on again.
  next->sender.send(PlatformTurn(this, open_lane));
}

std::size_t PlatformLine::waiting_locked() const {
  std::size_t held = own_waiting_;
  for (const LaneState& state : lanes_) held += state.held;
  return held;
}

std::size_t PlatformLine::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_locked();
}

std::size_t PlatformLine::queued() const {
  std::lock_guard lock(mutex_);
  std::size_t held = 0;
  for (const LaneState& state : lanes_) {
    for (const auto& [client, queue] : state.queues) held += queue.size();
  }
  return held;
}

std::size_t PlatformLine::waiting_for(const std::string& client) const {
  std::lock_guard lock(mutex_);
  if (client.empty()) return own_waiting_;
  std::size_t held = 0;
  for (const LaneState& state : lanes_) {
    auto it = state.by_client.find(client);
    if (it != state.by_client.end()) held += it->second;
  }
  return held;
}

}  // namespace dalk::openwrt
