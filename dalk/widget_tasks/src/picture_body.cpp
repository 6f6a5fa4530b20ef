#include "dalk/widget_tasks/picture_body.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace dalk::widget_tasks {

namespace {

std::size_t whole_pages(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

PictureBody::PictureBody(std::size_t most) {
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
  body.append(bytes);
  return body;
}

PictureBody::PictureBody(PictureBody&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PictureBody& PictureBody::operator=(PictureBody&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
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
}

bool PictureBody::append(std::string_view bytes) {
  if (bytes.size() > room_ - size_) return false;
  if (bytes.empty()) return true;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace dalk::widget_tasks
