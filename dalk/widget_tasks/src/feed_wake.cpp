/*
 * Merges a fetch timer with the watched formats and timezone into one wake-up, dropping a receiver
 * once it reports its end and going on with the sources left, down to the timer alone.
 */
#include "dalk/widget_tasks/feed_wake.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace dalk::widget_tasks {

FeedWake::FeedWake(Clock::duration period, config::FormatsReceiver formats,
                   std::optional<watch::Receiver<time::Timezone>> zone)
    : ticker_(period, MissedTick::Burst), formats_(std::move(formats)), zone_(std::move(zone)) {}

boost::asio::awaitable<Wake> FeedWake::next() {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    if (formats_ && zone_) {
      auto woke = co_await (ticker_.tick() || formats_->changed() || zone_->changed());
      if (woke.index() == 0) co_return Wake::Fetch;
      // Index 1 is the formats, 2 the zone. False means that receiver has ended: it is dropped and
      // the loop waits again without waking the caller.
      const bool open = woke.index() == 1 ? std::get<1>(woke) : std::get<2>(woke);
      if (open) co_return Wake::ShowAgain;
      if (woke.index() == 1) formats_.reset();
      else zone_.reset();
    } else if (formats_ || zone_) {
      // One receiver is left here, either because the other ended or because no zone was given.
      boost::asio::awaitable<bool> change = formats_ ? formats_->changed() : zone_->changed();
      auto woke = co_await (ticker_.tick() || std::move(change));
      if (woke.index() == 0) co_return Wake::Fetch;
      if (std::get<1>(woke)) co_return Wake::ShowAgain;
      if (formats_) formats_.reset();
      else zone_.reset();
    } else {
      co_await ticker_.tick();
      co_return Wake::Fetch;
    }
  }
}

}  // namespace dalk::widget_tasks
