#pragma once
// The bytes of one picture body from outside, held once. The block for the
// most a body may hold is reserved when the body starts; the system backs
// it with memory only as bytes arrive, so it never moves nor is copied as
// it grows, and all of it goes back to the system the moment the body is
// dropped, where a growing heap buffer would hold up to twice the body
// while it grows and keep freed blocks in the heap afterwards.

#include <cstddef>
#include <string_view>

namespace dalk::widget_tasks {

class PictureBody {
 public:
  PictureBody() = default;
  // Room for `most` bytes; none (every append fails) when the system has
  // no address space left for it.
  explicit PictureBody(std::size_t most);
  // A body that already is in memory: a copy of `bytes`.
  static PictureBody copy_of(std::string_view bytes);

  PictureBody(PictureBody&& other) noexcept;
  PictureBody& operator=(PictureBody&& other) noexcept;
  PictureBody(const PictureBody&) = delete;
  PictureBody& operator=(const PictureBody&) = delete;
  ~PictureBody();

  // False, appending nothing, when the bytes do not fit in the room left.
  bool append(std::string_view bytes);
  std::string_view bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  std::size_t mapped_ = 0;  // the room in whole pages
};

}  // namespace dalk::widget_tasks
