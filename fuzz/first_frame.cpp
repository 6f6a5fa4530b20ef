// The follower that finds where a GIF's or PNG's first frame ends while the
// body arrives. Every input is a body, followed as a GIF and as a PNG, whole
// and in pieces of several sizes: the end found lies within what arrived,
// is the same however the body was cut into pieces, and stays once found;
// and a body whose whole container the structure walk lets through is
// still let through once cut after its first frame and closed, as the
// fetch hands it to the decoder.
#include "first_frame.hpp"
#include "picture_structure.hpp"
#include "support.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using dalk::widget_tasks::FirstFrame;

// The end `format`'s follower finds when `body` arrives in pieces of
// `piece` bytes (all at once for 0).
std::optional<std::size_t> end_in_pieces(std::string_view format, std::string_view body, std::size_t piece) {
  auto follower = FirstFrame::of(format);
  if (!follower) std::abort();
  if (piece == 0) piece = body.size() + 1;
  std::optional<std::size_t> end;
  for (std::size_t at = 0; at < body.size() && !end; at += piece) {
    const std::string_view chunk = body.substr(at, piece);
    end = follower->follow(body.substr(0, at), chunk);
    if (end && *end > at + chunk.size()) std::abort();
    // Once found, asked again with nothing more, it says the same.
    if (end && follower->follow(body.substr(0, at + chunk.size()), "") != end) std::abort();
  }
  return end;
}

void follow_as(std::string_view format, std::string_view body) {
  const auto whole = end_in_pieces(format, body, 0);
  for (const std::size_t piece : {1, 2, 7, 64, 1000}) {
    if (end_in_pieces(format, body, piece) != whole) std::abort();
  }
  if (!whole) return;
  if (!dalk::widget_tasks::check_picture_structure(body, format)) return;
  auto follower = FirstFrame::of(format);
  const std::string cut = std::string(body.substr(0, *whole)) + std::string(follower->closing());
  if (!dalk::widget_tasks::check_picture_structure(cut, format)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const dalk::fuzz::Input input(data, size);
  follow_as("gif", input.rest());
  follow_as("png", input.rest());
  return 0;
}
