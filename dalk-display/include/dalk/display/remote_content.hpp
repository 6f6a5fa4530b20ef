#pragma once
// What the remote image and remote widget tasks hand the display: a status,
// or the decoded picture. The variant's index is the state the widget row
// shows (0 empty ... 5 unexpected error). Qt-free.

#include "dalk/shared/error.hpp"

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace dalk::display {

enum class PixelLayout : std::uint8_t {
  Rgb8,                // 3 bytes a pixel
  Rgba8,               // 4 bytes, straight alpha
  Rgba8Premultiplied,  // 4 bytes, colour premultiplied by alpha
};

// Rows from the top, no padding. The buffer is shared, never copied, on its
// way into the UI.
struct RemotePicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};

struct RemoteEmpty {};
struct RemoteInvalidConfiguration {};
struct RemoteLoading {};
struct RemoteFailedToLoad {
  Error error;
};
struct RemoteUnexpectedError {};

using RemoteContentState = std::variant<RemoteEmpty, RemoteInvalidConfiguration, RemoteLoading, RemotePicture,
                                        RemoteFailedToLoad, RemoteUnexpectedError>;

}  // namespace dalk::display
