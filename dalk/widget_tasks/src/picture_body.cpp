#include "dalk/widget_tasks/picture_body.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "dalk/shared/log.hpp"
#include "dalk/shared/recent_rate.hpp"
#include "dalk/shared/runtime.hpp"

namespace dalk::widget_tasks {

namespace {

std::size_t whole_pages(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// All picture bodies in flight together. The largest single body, a
// full-screen remote widget's picture at twice the slot's size each way
// (picture_body_limit), may grow to about 21 MB of it; real pictures take
// a few hundred kB each, so dozens fetch at once beside it, while the
// daemon's peak stays within what a device with little memory can spare.
constexpr std::size_t kDaemonPictureBodies = 32 * 1024 * 1024;

}  // namespace

// One share as the budget judges it; its fields are the budget's, under its lock.
struct PictureBodyBudget::Standing {
  Standing(Clock::time_point start, Clock::duration window) : last_arrival(start), pace(start, window, kPaceFloor) {}

  // Rates are taken over at least this long, so that a body judged soon
  // after its first byte is not taken for a fast one by its first bytes.
  static constexpr std::chrono::seconds kPaceFloor{1};

  // When its first byte came: its grace and its pace start there. Before
  // it, a body waits for its server to answer, holding no more than its
  // first share, and its request's own time-outs end that wait (too little
  // arriving for a while, or the whole request's time).
  std::optional<Clock::time_point> first_byte;
  Clock::time_point last_arrival;
  RecentRate pace;
  std::int64_t arrived = 0;
  std::size_t held = 0;
  bool whole = false;
  bool taken_back = false;
  // What of `held` the budget counts on getting back from it.
  std::size_t reclaim_counted = 0;
  Notify recalled;
};

namespace {

constexpr std::string_view kPictureBodyTarget = "dalk::widget_tasks::picture_body";

// Told to nobody: what a share without a budget waits on.
boost::asio::awaitable<void> recalled(std::shared_ptr<PictureBodyBudget::Standing> standing) {
  if (standing == nullptr) {
    Notify never;
    co_await never.notified();
    co_return;
  }
  co_await standing->recalled.notified();
}

}  // namespace

PictureBodyBudget::Share::Share(std::shared_ptr<PictureBodyBudget> owner, Semaphore::Permit permit)
    : owner_(std::move(owner)),
      permit_(std::move(permit)),
      standing_(std::make_shared<Standing>(Clock::now(), owner_->pacing_.window)) {
  std::lock_guard lock(owner_->mu_);
  standing_->held = permit_.count();
  owner_->standings_.push_back(standing_.get());
}

PictureBodyBudget::Share::~Share() { leave(); }

PictureBodyBudget::Share& PictureBodyBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    // The permit goes back to its own budget before that budget may go.
    leave();
    permit_ = std::move(other.permit_);
    owner_ = std::move(other.owner_);
    standing_ = std::move(other.standing_);
  }
  return *this;
}

void PictureBodyBudget::Share::leave() {
  // Given back before the budget's lock is taken: a body waiting for its
  // first share may be granted it, and resumed, right here.
  permit_.release();
  if (owner_ != nullptr && standing_ != nullptr) owner_->left(*standing_);
  standing_.reset();
}

void PictureBodyBudget::Share::keep(std::size_t bytes) {
  const std::size_t held = permit_.count();
  if (bytes >= held) return;
  permit_.keep(static_cast<std::uint32_t>(bytes));
  if (owner_ == nullptr || standing_ == nullptr) return;
  {
    std::lock_guard lock(owner_->mu_);
    standing_->held = bytes;
    const std::size_t counted_off = std::min(standing_->reclaim_counted, held - bytes);
    standing_->reclaim_counted -= counted_off;
    owner_->reclaiming_ -= counted_off;
  }
  owner_->room_.notify_all();
}

bool PictureBodyBudget::Share::grow_to(std::size_t bytes) {
  const std::size_t held = permit_.count();
  if (bytes <= held) return true;
  if (owner_ == nullptr || standing_ == nullptr || bytes > owner_->bytes_) return false;
  const auto more = static_cast<std::uint32_t>(bytes - held);
  auto room = owner_->free_.try_acquire(more);
  if (!room) room = owner_->reclaim_for_growth(*standing_, more);
  if (!room) return false;
  permit_.merge(std::move(*room));
  std::lock_guard lock(owner_->mu_);
  standing_->held = permit_.count();
  return true;
}

void PictureBodyBudget::Share::arrived(std::size_t bytes) {
  if (owner_ == nullptr || standing_ == nullptr) return;
  std::lock_guard lock(owner_->mu_);
  const auto now = Clock::now();
  if (!standing_->first_byte) {
    // The time its server took to answer is no pace of its body.
    standing_->first_byte = now;
    standing_->pace = RecentRate(now, owner_->pacing_.window, Standing::kPaceFloor);
  }
  standing_->arrived += static_cast<std::int64_t>(bytes);
  standing_->last_arrival = now;
  // Told as the bytes come, the pace's window moves on with them.
  static_cast<void>(standing_->pace.at(standing_->last_arrival, standing_->arrived));
}

void PictureBodyBudget::Share::whole() {
  if (owner_ == nullptr || standing_ == nullptr) return;
  std::lock_guard lock(owner_->mu_);
  standing_->whole = true;
}

boost::asio::awaitable<void> PictureBodyBudget::Share::taken_back() const { return recalled(standing_); }

PictureBodyBudget::PictureBodyBudget(std::size_t bytes, PictureBodyPacing pacing)
    : bytes_(std::min<std::size_t>(bytes, std::numeric_limits<std::uint32_t>::max())),
      pacing_(pacing),
      free_(static_cast<std::uint32_t>(bytes_)) {}

const std::shared_ptr<PictureBodyBudget>& PictureBodyBudget::daemon() {
  // Never destroyed: a body may still be dropped while the process ends.
  static auto* budget = new std::shared_ptr<PictureBodyBudget>(std::make_shared<PictureBodyBudget>(kDaemonPictureBodies));
  return *budget;
}

boost::asio::awaitable<std::optional<PictureBodyBudget::Share>> PictureBodyBudget::take(
    std::size_t bytes, std::chrono::milliseconds longest_wait) {
  if (bytes > bytes_) co_return std::nullopt;
  const auto count = static_cast<std::uint32_t>(bytes);
  // Free now: no body is judged for it.
  if (auto now_free = free_.try_acquire(count)) co_return Share(shared_from_this(), std::move(*now_free));
  // Counted among what waits for as long as this frame waits, however it ends.
  struct Wanting {
    Wanting(PictureBodyBudget& budget, std::size_t bytes) : budget(budget), bytes(bytes) {
      std::lock_guard lock(budget.mu_);
      budget.wanted_ += bytes;
    }
    ~Wanting() {
      std::lock_guard lock(budget.mu_);
      budget.wanted_ -= bytes;
    }
    PictureBodyBudget& budget;
    std::size_t bytes;
  };
  Wanting wanting(*this, bytes);
  using namespace boost::asio::experimental::awaitable_operators;
  auto granted = co_await (free_.acquire(count) || sleep_for(longest_wait) || reclaim_while_waiting(bytes));
  if (granted.index() != 0) co_return std::nullopt;
  co_return Share(shared_from_this(), std::move(std::get<0>(granted)));
}

boost::asio::awaitable<void> PictureBodyBudget::reclaim_while_waiting(std::size_t bytes) {
  // A body judged too early now may have shown its pace a moment later.
  for (;;) {
    {
      std::lock_guard lock(mu_);
      static_cast<void>(reclaim_locked(nullptr, std::nullopt, bytes, Clock::now()));
    }
    co_await sleep_for(std::chrono::seconds(1));
  }
}

std::optional<Semaphore::Permit> PictureBodyBudget::reclaim_for_growth(Standing& asker, std::size_t bytes) {
  const auto deadline = Clock::now() + kLongestReclaimWait;
  std::unique_lock lock(mu_);
  wanted_ += bytes;
  std::optional<Semaphore::Permit> room;
  // Its pace as it asks: no bytes arrive while it waits.
  const double pace = pace_locked(asker, Clock::now());
  for (;;) {
    if (asker.taken_back) break;
    room = free_.try_acquire(static_cast<std::uint32_t>(bytes));
    if (room) break;
    const auto now = Clock::now();
    if (now >= deadline) break;
    // Nothing coming free and no body that may yet be taken back within the
    // wait (as its pace shows, or once its grace is over): this body is the
    // one refused, at once, holding nobody's room while it waits.
    if (!reclaim_locked(&asker, pace, bytes, now) && !any_judged_by_locked(asker, deadline)) break;
    room_.wait_until(lock, std::min(deadline, now + std::chrono::seconds(1)));
  }
  wanted_ -= bytes;
  return room;
}

bool PictureBodyBudget::reclaim_locked(const Standing* asker, std::optional<double> pace, std::size_t bytes,
                                       Clock::time_point now) {
  if (free_.available() + reclaiming_ >= std::max(bytes, wanted_)) return true;
  Standing* victim = nullptr;
  double least = 0;
  for (Standing* standing : standings_) {
    if (standing == asker || standing->whole || standing->taken_back || standing->held == 0 ||
        !judged_by(*standing, now))
      continue;
    const double given = pace_locked(*standing, now);
    // At a pace that brings what it holds again within a whole request's
    // time, a body is a real one on its way, however slow its server.
    if (given * static_cast<double>(kLongestBodyTime.count()) >= static_cast<double>(standing->held)) continue;
    if (pace && given >= *pace) continue;
    if (victim == nullptr || given < least || (given == least && standing->held > victim->held)) {
      victim = standing;
      least = given;
    }
  }
  if (victim == nullptr) return reclaiming_ > 0;
  victim->taken_back = true;
  victim->reclaim_counted = victim->held;
  reclaiming_ += victim->held;
  victim->recalled.notify_one();
  // A victim that itself waits to grow stops waiting.
  room_.notify_all();
  log::debug(kPictureBodyTarget, "Took back the share of the picture body that gives least",
             {log::disp("held", victim->held), log::disp("bytes_per_second", static_cast<std::int64_t>(least)),
              log::disp("asked", bytes)});
  return true;
}

double PictureBodyBudget::pace_locked(Standing& standing, Clock::time_point now) const {
  const double given = standing.pace.at(now, standing.arrived);
  // Nothing over the whole last window is no pace, whatever came before it.
  return now - standing.last_arrival >= pacing_.window ? 0.0 : given;
}

bool PictureBodyBudget::any_judged_by_locked(const Standing& asker, Clock::time_point by) const {
  return std::any_of(standings_.begin(), standings_.end(), [&](const Standing* standing) {
    return standing != &asker && !standing->whole && !standing->taken_back && standing->held > 0 &&
           judged_by(*standing, by);
  });
}

bool PictureBodyBudget::judged_by(const Standing& standing, Clock::time_point when) const {
  return standing.first_byte && *standing.first_byte + pacing_.grace <= when;
}

void PictureBodyBudget::left(Standing& standing) {
  {
    std::lock_guard lock(mu_);
    std::erase(standings_, &standing);
    reclaiming_ -= standing.reclaim_counted;
    standing.reclaim_counted = 0;
    standing.held = 0;
  }
  room_.notify_all();
}

PictureBody::PictureBody(std::size_t most, std::optional<PictureBodyBudget::Share> share) : share_(std::move(share)) {
  if (most == 0) return;
  const std::size_t length = whole_pages(most);
  // Address space only: pages are backed when first written.
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return;
  data_ = static_cast<char*>(block);
  mapped_ = length;
  room_ = most;
}

PictureBody PictureBody::copy_of(std::string_view bytes) {
  PictureBody body(bytes.size());
  static_cast<void>(body.append(bytes));
  return body;
}

PictureBody::PictureBody(PictureBody&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      share_(std::exchange(other.share_, std::nullopt)) {}

PictureBody& PictureBody::operator=(PictureBody&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    share_ = std::exchange(other.share_, std::nullopt);
  }
  return *this;
}

PictureBody::~PictureBody() { release(); }

void PictureBody::release() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  room_ = 0;
  mapped_ = 0;
  share_.reset();
}

void PictureBody::close() {
  room_ = size_;
  if (!share_) return;
  share_->whole();
  share_->keep(size_);
}

PictureBody::Appended PictureBody::append(std::string_view bytes) {
  if (bytes.size() > room_ - size_) return Appended::PastRoom;
  if (bytes.empty()) return Appended::Held;
  if (share_ && !share_->grow_to(share_for(bytes.size()))) return Appended::NoShare;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  if (share_) share_->arrived(bytes.size());
  return Appended::Held;
}

void PictureBody::cut_to(std::size_t bytes) { size_ = std::min(size_, bytes); }

std::size_t PictureBody::share_for(std::size_t more) const {
  const std::size_t needed = size_ + more;
  const std::size_t held = share();
  if (needed <= held) return held;
  const std::size_t step = std::max(held / 2, PictureBodyBudget::kFirstShare);
  return std::min(std::max(room_, needed), std::max(needed, held + step));
}

}  // namespace dalk::widget_tasks
