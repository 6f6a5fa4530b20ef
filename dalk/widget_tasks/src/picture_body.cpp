#include "dalk/widget_tasks/picture_body.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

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

PictureBodyBudget::Share& PictureBodyBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    // The permit goes back to its own budget before that budget may go.
    permit_ = std::move(other.permit_);
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void PictureBodyBudget::Share::keep(std::size_t bytes) {
  if (bytes < permit_.count()) permit_.keep(static_cast<std::uint32_t>(bytes));
}

bool PictureBodyBudget::Share::grow_to(std::size_t bytes) {
  const std::size_t held = permit_.count();
  if (bytes <= held) return true;
  if (owner_ == nullptr || bytes > owner_->bytes_) return false;
  auto more = owner_->free_.try_acquire(static_cast<std::uint32_t>(bytes - held));
  if (!more) return false;
  permit_.merge(std::move(*more));
  return true;
}

PictureBodyBudget::PictureBodyBudget(std::size_t bytes)
    : bytes_(std::min<std::size_t>(bytes, std::numeric_limits<std::uint32_t>::max())),
      free_(static_cast<std::uint32_t>(bytes_)) {}

const std::shared_ptr<PictureBodyBudget>& PictureBodyBudget::daemon() {
  // Never destroyed: a body may still be dropped while the process ends.
  static auto* budget = new std::shared_ptr<PictureBodyBudget>(std::make_shared<PictureBodyBudget>(kDaemonPictureBodies));
  return *budget;
}

boost::asio::awaitable<std::optional<PictureBodyBudget::Share>> PictureBodyBudget::take(
    std::size_t bytes, std::chrono::milliseconds longest_wait) {
  if (bytes > bytes_) co_return std::nullopt;
  using namespace boost::asio::experimental::awaitable_operators;
  auto granted = co_await (free_.acquire(static_cast<std::uint32_t>(bytes)) || sleep_for(longest_wait));
  if (granted.index() != 0) co_return std::nullopt;
  co_return Share(shared_from_this(), std::move(std::get<0>(granted)));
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
  if (share_) share_->keep(size_);
}

PictureBody::Appended PictureBody::append(std::string_view bytes) {
  if (bytes.size() > room_ - size_) return Appended::PastRoom;
  if (bytes.empty()) return Appended::Held;
  if (share_ && !share_->grow_to(share_for(bytes.size()))) return Appended::NoShare;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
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
