/*
 * Paces a scene preview with a ticker and runs the end callback when the stream object is
 * destroyed.
 */
#include "dalk/api/preview_stream.hpp"

#include <exception>

#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"

namespace dalk::api {

PreviewStream::PreviewStream(std::function<void()> on_end,
                             std::chrono::steady_clock::duration period)
    : on_end_(std::move(on_end)), ticker_(std::make_unique<Ticker>(period, MissedTick::Delay)) {}

PreviewStream::~PreviewStream() {
  if (!on_end_) return;
  try {
    // An exception leaving a destructor would terminate the process, so a failed end is logged
    // instead.
    on_end_();
  } catch (const std::exception& e) {
    log::error("dalk::web::grpc::scene_management", "Failed to end scene preview",
               {log::str("error", e.what())});
  }
}

boost::asio::awaitable<std::optional<PreviewStream::Item>> PreviewStream::next() {
  co_await ticker_->tick();
  // Each item is empty: it marks a tick, and no return here signals the end of the stream.
  co_return Item(Empty());
}

}  // namespace dalk::api
