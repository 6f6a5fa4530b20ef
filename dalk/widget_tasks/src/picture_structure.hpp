#pragma once
// What a picture's container holds besides its pixels, judged before any
// decoder sees it. A picture's metadata (text and colour-profile chunks,
// frame and scan indexes) can cost the decoders far more memory and time
// than the pixels the slot bounds, out of a body of a few kilobytes; a real
// picture never needs more than a little of it.

#include <string_view>

#include "dalk/shared/error.hpp"

namespace dalk::widget_tasks {

// Walks the container of `body`, whose format the reader `format` names
// ("png", "jpeg", "gif", "webp", "ico", ...), without inflating or decoding
// anything it keeps, and refuses what a real picture never needs:
// - PNG (alone or inside an icon): text and colour-profile chunks (tEXt,
//   zTXt, iTXt, iCCP) above a small total, counted at their inflated size;
// - WebP: more animation frames than a picture for a slot has, or a large
//   colour profile;
// - JPEG: comment, Exif/XMP and colour-profile segments above the same
//   total, or more scans than a progressive picture has;
// - GIF: a frame larger than its logical screen, or too many frames.
// A refusal uses the text of the step the decoder would spend it in: "Failed
// to initialize image decoder" for what it reads with the header, "Failed
// to decode image" for what it reads with the pixels.
// The walk fails closed: what it cannot follow to the container's end (a
// body cut short, bytes between segments or an unknown block, which the
// decoders skip or resynchronise over and read on) is refused as "Failed
// to decode image", since whatever the walk did not see the decoder would
// still read. Formats it does not walk pass.
Status check_picture_structure(std::string_view body, std::string_view format);

// The same walk over the first bytes of a body still arriving: refused only
// for what these bytes already show, never for ending early. A body it
// refuses is refused whole, however it goes on.
Status check_picture_start(std::string_view first_bytes, std::string_view format);

}  // namespace dalk::widget_tasks
