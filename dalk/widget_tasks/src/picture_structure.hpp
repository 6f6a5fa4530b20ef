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
// - metadata of every kind above a small total: PNG's ancillary chunks
//   (text and colour profile counted at their inflated size), JPEG's
//   comment and application segments (APP0 to APP15), WebP's chunks other
//   than the picture's own, GIF's extensions;
// - more animation frames than a picture for a slot has (PNG, WebP, GIF);
// - JPEG: more scans than a progressive picture has;
// - GIF: a frame larger than its logical screen.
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
