/*
 * Keeps one widget showing a picture that is fetched over and over from a fixed address. The
 * address is built once, from the configured URL and the widget's pixel size, and a URL that does
 * not parse ends the task before any request. Each cycle then fetches the body, decodes it and
 * pushes the picture through the job. The loop sets the next start: the refresh period counted
 * from the cycle's start after a success, a backoff delay counted from its end after a failure.
 */
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "cycle_guard.hpp"
#include "dalk/http/url.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/widget_tasks/remote_tasks.hpp"

namespace dalk::widget_tasks {

namespace {
constexpr std::string_view kRemoteImageTarget = "dalk::widget_tasks::remote_image";
// A hand-edited zero refresh period would spin; one second is the least.
constexpr std::chrono::milliseconds kLeastPeriod{1000};
}  // namespace

PictureSize widget_pixel_size(config::WidgetSize size) {
  switch (size) {
    case config::WidgetSize::Small:
      return {317, 238};
    case config::WidgetSize::Medium:
      return {638, 238};
    case config::WidgetSize::Large:
      return {638, 480};
    case config::WidgetSize::Full:
      return {1280, 480};
  }
  // Reached only by a value that is none of the enumerators, which a cast can produce; it gets the
  // Small size.
  return {317, 238};
}

// Adds the wanted size to the query and keeps the rest of the URL: at Small, an address ending in
// "p?a=1#top" ends in "p?a=1&tavlo_image_width=317&tavlo_image_height=238#top".
Result<std::string> remote_image_address(std::string_view url, PictureSize size) {
  auto parsed = http::Url::parse(url);
  if (!parsed) return tl::unexpected(parsed.error());
  std::string text = parsed->text();
  std::string fragment;
  // The fragment is set aside first, since parameters written after a '#' would belong to it and
  // not to the query. This also keeps a '?' inside the fragment from being taken for the start of
  // a query.
  if (auto hash = text.find('#'); hash != std::string::npos) {
    fragment = text.substr(hash);
    text.resize(hash);
  }
  const auto question = text.find('?');
  // "p" gets a '?' and "p?a=1" an '&', while "p?" and "p?a=1&" can take a parameter as they stand.
  if (question == std::string::npos) {
    text += '?';
  } else if (question + 1 != text.size() && text.back() != '&') {
    text += '&';
  }
  text += fmt::format("tavlo_image_width={}&tavlo_image_height={}", size.width, size.height);
  return text + fragment;
}

namespace {
// One fetch cycle: the picture fetched, decoded and shown, or why not.
boost::asio::awaitable<Status> show_next_picture(const RemoteImageJob& job, const http::Client& client,
                                                 const std::string& address, PictureSize size, const TaskSpan& span) {
  const auto taken = Clock::now();
  span.emit(log::Level::Info, kRemoteImageTarget, "Sending request to get image");
  auto body = co_await fetch_picture(client, address, std::string("Failed to get image"), size, SizeCheck::Exact,
                                     job.picture_bodies);
  if (!body) co_return tl::unexpected(std::move(body.error()));
  // Covers the fetch alone; decoding comes later and is not in the logged duration.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - taken);
  span.emit(log::Level::Info, kRemoteImageTarget, "Response received successfully",
            log::dbg("duration", fmt::format("{}ms", elapsed.count())));
  PictureSize actual;
  auto picture = co_await decode_picture_apart(std::move(*body), size, SizeCheck::Exact, &actual);
  // The case is told by the error's text, so rewording that message where it is made would silence
  // this warning. The error itself still goes back to the loop below.
  if (!picture && picture.error().display() == "Unexpected image dimensions") {
    log::emit(log::Level::Warn, kRemoteImageTarget, "Unexpected image dimensions",
              {log::disp("span", span.name), log::str("scene_id", span.scene_id),
               log::str("widget_id", span.widget_id), log::disp("width", actual.width),
               log::disp("height", actual.height), log::disp("expected_width", size.width),
               log::disp("expected_height", size.height)});
  }
  if (!picture) co_return tl::unexpected(std::move(picture.error()));
  job.push(std::move(*picture));
  co_return Status();
}
}  // namespace

boost::asio::awaitable<void> remote_image_task(std::shared_ptr<const RemoteImageJob> job) {
  const TaskSpan span{"remote_image", job->ids.scene_id, job->ids.widget_id};
  const PictureSize size = widget_pixel_size(job->size);
  const auto period = job->refresh_period.count() > 0 ? job->refresh_period : kLeastPeriod;
  // The upper bound is the shorter of the two: a 60 s period with a 300 s max_backoff gives 60 s.
  ErrorBackoff backoff(std::min(period, job->max_backoff), job->min_backoff);
  log::emit(
      log::Level::Info, kRemoteImageTarget, "Params",
      {log::disp("span", span.name), log::str("scene_id", span.scene_id),
       log::str("widget_id", span.widget_id), log::disp("widget_size", config::text_of(job->size)),
       log::disp("widget_width", size.width), log::disp("widget_height", size.height),
       log::str("url", job->url), log::dbg("refresh_duration", fmt::format("{}ms", period.count())),
       log::dbg("error_backoff", backoff.describe())});

  auto address = remote_image_address(job->url, size);
  if (!address) {
    span.emit(log::Level::Warn, kRemoteImageTarget, "Invalid URL, stopping",
              log::dbg("err", address.error().chain()));
    job->push(display::RemoteInvalidConfiguration{});
    co_return;
  }
  const http::Client client(job->limits);
  job->push(display::RemoteLoading{});

  auto next = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    // The first cycle does not wait. One that outlasts its period leaves `next` in the past, so
    // the following one starts at once and missed refreshes are not made up: with a 10 s period, a
    // cycle running from 0 to 25 s is followed at 25 s, then at 35 s.
    if (next > now) co_await sleep_for(next - now);
    const auto taken = Clock::now();
    const Status shown = co_await failed_on_exception(show_next_picture(*job, client, *address, size, span));
    // A cycle cut short by the task's cancellation reports nothing.
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none) co_return;
    if (shown) {
      backoff.reset();
      next = taken + period;
    } else {
      span.emit(log::Level::Warn, kRemoteImageTarget, "", log::dbg("err", shown.error().chain()));
      job->push(display::RemoteFailedToLoad{shown.error()});
      // The clock is read again here, so a request that took 30 s to fail is still followed by the
      // whole delay.
      next = Clock::now() + backoff.next_delay();
    }
  }
}

}  // namespace dalk::widget_tasks
