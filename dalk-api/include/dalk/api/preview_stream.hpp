#pragma once
// The reply stream of PreviewScene: an empty message at once, then one every
// period, never ending by itself. Destroying it (the client went away) ends
// the preview through `on_end`.

#include <chrono>
#include <functional>
#include <memory>

#include "dalk/api/handler.hpp"

namespace dalk {
class Ticker;
}

namespace dalk::api {

inline constexpr std::chrono::seconds kPreviewPeriod{5};

class PreviewStream final : public ReplyStream<Empty> {
 public:
  PreviewStream(std::function<void()> on_end,
                std::chrono::steady_clock::duration period = kPreviewPeriod);
  ~PreviewStream() override;
  PreviewStream(const PreviewStream&) = delete;
  PreviewStream& operator=(const PreviewStream&) = delete;

  boost::asio::awaitable<std::optional<Item>> next() override;

 private:
  std::function<void()> on_end_;
  std::unique_ptr<Ticker> ticker_;
};

}  // namespace dalk::api
