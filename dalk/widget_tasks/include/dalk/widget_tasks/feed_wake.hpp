#pragma once
// The wake of a feed that shows fetched figures in the user's formats: the
// next tick of its refresh period (fetch, then show), or a saved change of
// the formats or, for a feed that shows times, of the device's zone (show
// the last figures again in them at once, without a fetch). So a change of
// the formats is on screen at once, not at each feed's next refresh.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>

#include "dalk/config/shared_config.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::widget_tasks {

enum class Wake : std::uint8_t { Fetch, ShowAgain };

class FeedWake {
 public:
  FeedWake(Clock::duration period, config::FormatsReceiver formats,
           std::optional<watch::Receiver<time::Timezone>> zone = std::nullopt);

  // The first tick comes at once. A cancelled wait keeps its tick: the next
  // wait is for the same one. A channel whose senders are all gone is not
  // waited on again.
  boost::asio::awaitable<Wake> next();

 private:
  Ticker ticker_;
  std::optional<config::FormatsReceiver> formats_;
  std::optional<watch::Receiver<time::Timezone>> zone_;
};

}  // namespace dalk::widget_tasks
