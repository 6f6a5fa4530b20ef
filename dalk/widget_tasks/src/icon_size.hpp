#pragma once
// The picture an ICO body really holds, and its size.

#include <optional>
#include <string_view>

#include "dalk/widget_tasks/remote_fetch.hpp"

namespace dalk::widget_tasks {

// The size of the icon Qt's ICO reader decodes (the directory's first
// entry), taken from that entry's own data: the directory gives at most
// 256 pixels a side while a PNG stored in the icon is decoded whole at the
// size its own header gives. None when the entry lies outside the body.
std::optional<PictureSize> icon_picture_size(std::string_view body);

// The bytes of the picture that entry holds, up to the end of the body;
// none when it lies outside the body.
std::optional<std::string_view> icon_picture(std::string_view body);

}  // namespace dalk::widget_tasks
