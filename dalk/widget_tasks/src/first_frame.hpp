#pragma once
// Where the first frame of a picture that may hold many ends, found while
// its body arrives. Only an animation's first frame is shown, so its body
// is read and held up to there and no further: a real animation of the
// slot's size then takes what one frame of it takes, however many frames
// follow, and a single frame is bounded as any picture is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dalk::widget_tasks {

class FirstFrame {
 public:
  // The most bytes closing() ends a body with.
  static constexpr std::size_t kLongestClosing = 12;

  // A follower of bodies of `format` (the reader's name): GIF and PNG
  // (whose animation's other frames follow its first image). None for the
  // other formats, whose picture is the body.
  static std::optional<FirstFrame> of(std::string_view format);

  // Follows the body on through `piece`, the bytes that came after `held`
  // (the whole body before them, the same bytes at every call). Once the
  // first frame is whole within them: the length of the body that holds
  // it, what the decoder reads of it before closing(). None until then,
  // and for good for a body it cannot follow (left to the structure walk
  // and to the body's bound, as any other).
  std::optional<std::size_t> follow(std::string_view held, std::string_view piece);

  // What ends a body cut after its first frame so that the decoder reads
  // a whole picture: GIF's trailer, PNG's end chunk.
  std::string_view closing() const;

 private:
  enum class Container { Gif, Png };
  enum class Stage { Header, Blocks, ExtensionData, FrameData, Chunks, Found, Lost };

  explicit FirstFrame(Container container) : container_(container) {}

  Container container_;
  Stage stage_ = Stage::Header;
  // The next byte to read: of a block, a sub-block's length or a chunk.
  std::uint64_t at_ = 0;
  bool pixels_begun_ = false;  // PNG: its picture data has begun
};

}  // namespace dalk::widget_tasks
