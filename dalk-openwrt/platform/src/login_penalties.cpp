/*
 * Slows down password guessing by making an address wait longer after repeated failed logins, up
 * to a cap, and by letting its logins through one at a time. admit() takes a place at the
 * address's gate, waits for the turn, then has verdict() decide between refusing, delaying and
 * going on. The Attempt it hands out carries the place and the turn, and its failed() or
 * succeeded() writes the outcome back to the address's record. Records and gates are two maps
 * under one mutex, which is not held across a co_await.
 */
#include <dalk/openwrt/login_penalties.hpp>

#include <dalk/shared/runtime.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace dalk::openwrt {

// A ticket whose owner has been moved out gives nothing back, so one place is returned once. The
// local owner keeps the object alive until leave_gate() is done, as this ticket may hold the last
// reference.
LoginPenalties::Ticket::~Ticket() {
  if (auto owner = std::move(owner_)) owner->leave_gate(address_);
}

void LoginPenalties::Attempt::failed(Clock::time_point now) {
  if (ticket_.owner_) ticket_.owner_->record_failure(ticket_.address_, now);
}

void LoginPenalties::Attempt::succeeded() {
  if (ticket_.owner_) ticket_.owner_->clear(ticket_.address_);
}

std::shared_ptr<LoginPenalties> LoginPenalties::make() { return make(Limits()); }

// The object has to be owned by a shared_ptr, because join_gate() calls shared_from_this() for the
// tickets.
std::shared_ptr<LoginPenalties> LoginPenalties::make(Limits limits) {
  return std::shared_ptr<LoginPenalties>(new LoginPenalties(limits));
}

// Doubles per failure up to the cap: with first = 1 s and longest = 10 s, one to five failures
// give 1, 2, 4, 8 and 10 s. The loop ends once the cap is reached, so a large count cannot
// overflow the duration.
LoginPenalties::Clock::duration LoginPenalties::penalty(unsigned failures, const Limits& limits) {
  if (failures == 0) return Clock::duration::zero();
  Clock::duration wait = limits.first;
  for (unsigned i = 1; i < failures && wait < limits.longest; ++i) wait *= 2;
  return std::min(wait, limits.longest);
}

boost::asio::awaitable<LoginPenalties::Admission> LoginPenalties::admit(std::string address) {
  auto place = join_gate(address);
  if (!place) {
    // More logins at once than a person sends: the address's next ones
    // wait after those of addresses that behave.
    record_crowding(address);
    co_return Admission{std::nullopt, "Another login from this address is being checked, please try again"};
  }
  // Held from before the wait for the turn, so queued logins count against the gate's limit too.
  Ticket ticket = std::move(place->first);
  std::shared_ptr<Semaphore> gate = std::move(place->second);
  // The address's logins go one at a time, in the order they came.
  Semaphore::Permit turn = co_await gate->acquire();
  // Asked only once the turn has come, so a failure of the login ahead already counts here.
  Verdict judged = verdict(address);
  if (judged.refusal) co_return Admission{std::nullopt, std::move(*judged.refusal)};
  // Slept with the turn held, so that logins sent in parallel cannot all sit out the same wait.
  if (judged.wait > Clock::duration::zero()) co_await sleep_for(judged.wait);
  co_return Admission{Attempt(std::move(ticket), std::move(gate), std::move(turn), judged.standing), {}};
}

LoginPenalties::Verdict LoginPenalties::verdict(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const Record* record = find_locked(address, now);
  if (record == nullptr) return Verdict{};
  Verdict verdict{Standing::Failed};
  const auto allowed_at = record->last_failure + penalty(record->failures, limits_);
  if (now >= allowed_at) return verdict;
  verdict.wait = allowed_at - now;
  // A short wait is slept by admit(); a longer one, or any wait left for a crowded address, is
  // refused at once and frees its place.
  if (verdict.wait <= limits_.waited && !record->crowded) return verdict;
  // Whole seconds, rounded up: "in 0 s" would invite an instant retry.
  const auto left = std::chrono::ceil<std::chrono::seconds>(verdict.wait).count();
  verdict.refusal = fmt::format("Too many failed logins from this address, please try again in {} s", left);
  return verdict;
}

// Needs mutex_ held by the caller. Expired records are erased when they are looked up, so even the
// plain queries may change the map.
LoginPenalties::Record* LoginPenalties::find_locked(const std::string& address, Clock::time_point now) {
  auto it = records_.find(address);
  if (it == records_.end()) return nullptr;
  if (now - it->second.last_mark < limits_.forgotten_after) return &it->second;
  records_.erase(it);
  return nullptr;
}

// Needs mutex_ held. A new address in a full map first pushes out the expired records and, if that
// frees nothing, the one marked longest ago, so memory stays bounded however many addresses try.
LoginPenalties::Record& LoginPenalties::record_locked(const std::string& address, Clock::time_point now) {
  Record* record = find_locked(address, now);
  if (record == nullptr) {
    if (records_.size() >= limits_.max_kept) {
      std::erase_if(records_,
                    [&](const auto& entry) { return now - entry.second.last_mark >= limits_.forgotten_after; });
    }
    if (records_.size() >= limits_.max_kept) {
      auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
        return a.second.last_mark < b.second.last_mark;
      });
      records_.erase(oldest);
    }
    record = &records_[address];
  }
  return *record;
}

void LoginPenalties::record_failure(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Record& record = record_locked(address, now);
  ++record.failures;
  record.last_failure = now;
  record.last_mark = now;
}

void LoginPenalties::record_crowding(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Record& record = record_locked(address, now);
  // last_failure stays as it is: crowding makes the record live longer but does not restart the
  // penalty.
  record.last_mark = now;
  record.crowded = true;
}

void LoginPenalties::clear(const std::string& address) {
  std::lock_guard lock(mutex_);
  records_.erase(address);
}

unsigned LoginPenalties::failures(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const Record* record = find_locked(address, now);
  return record == nullptr ? 0 : record->failures;
}

bool LoginPenalties::flooding(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const Record* record = find_locked(address, now);
  return record != nullptr && record->crowded;
}

std::size_t LoginPenalties::remembered() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::size_t LoginPenalties::logins_at(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto it = gates_.find(address);
  return it == gates_.end() ? 0 : it->second.users;
}

std::optional<std::pair<LoginPenalties::Ticket, std::shared_ptr<Semaphore>>> LoginPenalties::join_gate(
    const std::string& address) {
  std::lock_guard lock(mutex_);
  const Record* record = find_locked(address, Clock::now());
  // This may add an empty gate, but a refusal below needs at least one user, so no gate without
  // users is left behind.
  Gate& gate = gates_[address];
  // The one being checked and those waiting behind it; none wait behind
  // the one of a flooding address.
  const std::size_t queued = record != nullptr && record->crowded ? 0 : limits_.queued;
  // With queued = 2, users of 0, 1 and 2 get in and the next login is turned away; with 0, only
  // the one being checked fits.
  if (gate.users > queued) return std::nullopt;
  ++gate.users;
  return std::make_pair(Ticket(shared_from_this(), address), gate.turn);
}

void LoginPenalties::leave_gate(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = gates_.find(address);
  // The gate goes with its last user, so the map holds just the addresses that have logins under
  // way.
  if (it != gates_.end() && --it->second.users == 0) gates_.erase(it);
}

}  // namespace dalk::openwrt
