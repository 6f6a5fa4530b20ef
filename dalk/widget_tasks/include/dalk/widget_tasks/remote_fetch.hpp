#pragma once
// What the remote image and remote widget tasks share: the HTTP client's
// limits, fetching one picture, decoding it into the pixel buffer the
// display shows, and the growing wait after failed cycles.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dalk/display/remote_content.hpp"
#include "dalk/http/client.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/widget_tasks/picture_body.hpp"

namespace dalk::widget_tasks {

// Doubles the wait after each failure, from `minimum` up to `maximum`; the
// first wait is always `minimum`, even when the maximum is smaller.
class ErrorBackoff {
 public:
  explicit ErrorBackoff(std::chrono::milliseconds maximum,
                        std::chrono::milliseconds minimum = std::chrono::seconds(10));

  std::chrono::milliseconds next_delay();
  void reset() { current_.reset(); }
  // The settings, for the task's "Params" line.
  std::string describe() const;

 private:
  std::chrono::milliseconds minimum_;
  std::chrono::milliseconds maximum_;
  std::optional<std::chrono::milliseconds> current_;
};

// Limits of the remote tasks' own client: two minutes for a whole request,
// and a ceiling for any one body (a picture's own bound is its slot's).
http::Limits remote_client_limits();

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How a fetched picture must match its widget's pixel size (`slot`).
enum class SizeCheck {
  // Exactly the slot's size, or "Unexpected image dimensions" (remote image).
  Exact,
  // Any size up to four times the slot's area, or "Unexpected image
  // dimensions"; a side longer than the slot's is decoded scaled down to it
  // (remote widget: the view stretches the picture over the slot anyway).
  FitSlot,
};

// The most bytes a picture body for `slot` may hold: what the largest
// picture `check` lets through needs, however it is stored, with what
// cameras and phones put around the pixels.
std::size_t picture_body_limit(PictureSize slot, SizeCheck check);

// The body of a GET of `url`, held once, within
// picture_body_limit(slot, check) and the client's own limit, and within a
// share of `budget`: a first share that it waits for before the request
// (in the order asked, as long as the client lets a whole request take),
// grown as bytes arrive, and kept until the body is dropped. Of a GIF or
// PNG, which may hold an animation, only what its first frame needs is
// read: the body ends there with the picture's own end (the rest is never
// asked for), and the bound holds for the bytes up to there. A request
// that fails fails with `context` ("Failed to get image"), and so does a
// body that gets no first share, whose share cannot grow as it arrives
// for want of room in the budget, or that is larger than its bound
// (refused as it arrives, at once when a length past it is announced for
// a picture read whole: of a GIF or PNG the bytes that come decide); a
// 4xx or 5xx status with "Server returned an error", a body whose first
// bytes are no picture decode_picture reads with "Failed to initialize
// image decoder", and one whose container decode_picture would refuse with
// its refusal, all without reading on.
boost::asio::awaitable<Result<PictureBody>> fetch_picture(const http::Client& client, std::string url,
                                                          std::string context, PictureSize slot, SizeCheck check,
                                                          std::shared_ptr<PictureBodyBudget> budget);

// What one decode may spend before it is given up as "Failed to decode
// image": CPU time of the thread that decodes, and time on the clock (a
// decode that the rest of the device keeps from the CPU still ends).
struct DecodeBudget {
  std::chrono::nanoseconds cpu{};
  std::chrono::nanoseconds wall{};
  // Set from elsewhere to give the decode up at once (its task is gone).
  const std::atomic<bool>* stop = nullptr;
};

// The budget of a picture for `slot`: it grows with the most pixels that
// `check` lets through, and leaves a slow device's decoders many times what
// a real picture of that size takes.
DecodeBudget decode_budget(PictureSize slot, SizeCheck check);

// Recognises the format by its leading bytes (PNG, JPEG, GIF, WebP, TIFF,
// BMP, ICO and PNM; anything else, a vector picture too, is "Failed to
// initialize image decoder") and checks the size from the header before any
// pixel memory is taken (`actual` then holds the
// picture's own size), so a small body that claims a huge picture costs
// nothing. Decodes straight to the final layout: one buffer of at most the
// slot's size outlives the call. Runs on the calling thread within
// `budget` (decode_budget's when absent).
Result<display::RemotePicture> decode_picture(std::string_view body, PictureSize slot, SizeCheck check,
                                              PictureSize* actual = nullptr,
                                              std::optional<DecodeBudget> budget = std::nullopt);

// decode_picture on the picture decoders' own threads, never on the
// runtime's workers: two decodes at most run at once, each within its
// slot's budget, after those already waiting. Cancelling the awaiting task
// gives its decode up. The body goes back once its decode ends.
boost::asio::awaitable<Result<display::RemotePicture>> decode_picture_apart(PictureBody body, PictureSize slot,
                                                                            SizeCheck check,
                                                                            PictureSize* actual = nullptr);

}  // namespace dalk::widget_tasks
