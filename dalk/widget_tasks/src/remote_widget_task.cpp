/*
 * Runs a widget whose service answers each call with the picture to show and the time to wait
 * before the next call. The task checks the URL, reads the widget's params from the shared config
 * once and builds a single request body that all its calls reuse. Each cycle posts that body,
 * parses the answer, fetches and decodes the picture it names, pushes it and hands the wait back
 * to the loop. A failure at any of these steps reaches the loop as one error, which it shows and
 * follows with a backoff delay.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <variant>

#include "cycle_guard.hpp"
#include "dalk/http/url.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/widget_tasks/remote_tasks.hpp"
#include "dalk/widget_tasks/remote_widget.hpp"

namespace dalk::widget_tasks {

namespace {
constexpr std::string_view kRemoteWidgetTarget = "dalk::widget_tasks::remote_widget";
// A service may ask for a call in any number of seconds; the wait is kept
// to what the timer holds.
constexpr std::chrono::seconds kLongestWait{std::chrono::hours(24 * 365)};

// The two failures end the task differently: Missing, for a scene or widget that is not in the
// config, ends it with nothing pushed, while WrongKind pushes an unexpected error first.
enum class ParamsLookup { Missing, WrongKind, Found };

struct ConfiguredParams {
  ParamsLookup lookup = ParamsLookup::Missing;
  nlohmann::json params;
};

// The scene, widget and remote pointers lead into the config that the guard holds, so the params
// are copied out before it goes and no pointer may leave this function.
boost::asio::awaitable<ConfiguredParams> read_params(const SharedConfig& config, const WidgetIds& ids) {
  ConfiguredParams out;
  auto guard = co_await config->read();
  const config::Scene* scene = guard->config.scenes.find(ids.scene_id);
  const config::Widget* widget = scene != nullptr ? scene->widgets.find(ids.widget_id) : nullptr;
  if (widget == nullptr) co_return out;
  const auto* remote = std::get_if<config::RemoteWidget>(&widget->kind);
  if (remote == nullptr) {
    out.lookup = ParamsLookup::WrongKind;
    co_return out;
  }
  out.lookup = ParamsLookup::Found;
  out.params = remote->params.is_null() ? nlohmann::json::object() : remote->params;
  co_return out;
}

struct CycleResult {
  display::RemotePicture picture;
  std::chrono::seconds next_call{0};
};

// An invoke answer names a picture and a wait, a few hundred bytes; this
// leaves room for a long address and whatever else a service adds.
constexpr std::uint64_t kMostInvokeAnswerBytes = 64 * 1024;

// One invoke call and the picture it names.
boost::asio::awaitable<Result<CycleResult>> invoke_cycle(const RemoteWidgetJob& job, const http::Client& client,
                                                         const std::string& address, const std::string& body,
                                                         PictureSize slot) {
  http::Request request(address);
  request.headers.push_back("Content-Type: application/json");
  request.post_body = body;
  // Works on a copy, so only this request is narrowed. The minimum keeps a stricter configured
  // limit: 10 MiB becomes 65536 bytes, while 16 KiB stays 16 KiB.
  http::Limits limits = client.limits();
  limits.max_body_bytes = std::min(limits.max_body_bytes, kMostInvokeAnswerBytes);
  request.limits = limits;
  auto reply = co_await client.get(std::move(request));
  if (!reply) co_return fail("Failed to get invoke method response", std::move(reply.error()));
  // Other statuses go on to the parser, so a redirect answer that gets here fails only if its body
  // does not parse.
  if (reply->status >= 400 && reply->status <= 599) {
    co_return fail("Server returned an error", Error(fmt::format("HTTP status {}", reply->status)));
  }
  auto invoked = parse_invoke_response(reply->body);
  if (!invoked) co_return fail("Failed to parse the invoke method response", std::move(invoked.error()));
  auto image_url = http::Url::parse(invoked->image_url);
  if (!image_url) co_return tl::unexpected(std::move(image_url.error()));
  const std::string picture_url = image_url->text();
  auto picture_body = co_await fetch_picture(client, picture_url, std::string("Failed to get widget image"), slot,
                                             SizeCheck::FitSlot, job.picture_bodies);
  if (!picture_body) co_return tl::unexpected(std::move(picture_body.error()));
  // FitSlot takes pictures that are not exactly the slot's size: for a Large slot, one of 1276 x
  // 960 comes out at 638 x 480.
  auto picture = co_await decode_picture_apart(std::move(*picture_body), slot, SizeCheck::FitSlot);
  if (!picture) co_return tl::unexpected(std::move(picture.error()));
  // Clamped while still unsigned, because a huge count could overflow the signed seconds here or
  // the conversion to Clock::duration in the loop. The largest 64-bit value becomes 31,536,000 s,
  // which is 365 days.
  const auto wanted = std::min<std::uint64_t>(invoked->next_trigger_secs, kLongestWait.count());
  co_return CycleResult{std::move(*picture), std::chrono::seconds(wanted)};
}

// One invoke cycle whose picture is shown: the wait the service asked for.
boost::asio::awaitable<Result<std::chrono::seconds>> show_invoked_picture(const RemoteWidgetJob& job,
                                                                         const http::Client& client,
                                                                         const std::string& address,
                                                                         const std::string& body, PictureSize slot) {
  auto cycle = co_await invoke_cycle(job, client, address, body, slot);
  if (!cycle) co_return tl::unexpected(std::move(cycle.error()));
  // Only the picture is moved from, so next_call can still be read afterwards.
  job.push(std::move(cycle->picture));
  co_return cycle->next_call;
}
}  // namespace

boost::asio::awaitable<void> remote_widget_task(std::shared_ptr<const RemoteWidgetJob> job) {
  const TaskSpan span{"remote_widget", job->ids.scene_id, job->ids.widget_id};
  ErrorBackoff backoff(job->max_backoff, job->min_backoff);
  log::emit(log::Level::Info, kRemoteWidgetTarget, "Params",
            {log::disp("span", span.name), log::str("scene_id", span.scene_id),
             log::str("widget_id", span.widget_id), log::disp("widget_size", config::text_of(job->size)),
             log::str("url", job->widget_url), log::dbg("error_backoff", backoff.describe())});

  // invoke_address parses the URL again; checking it here first tells a malformed URL, shown as an
  // invalid configuration, from one that cannot take the extra path segment, shown as an
  // unexpected error.
  if (auto parsed = http::Url::parse(job->widget_url); !parsed) {
    span.emit(log::Level::Warn, kRemoteWidgetTarget, "Invalid URL, stopping", log::dbg("err", parsed.error().chain()));
    job->push(display::RemoteInvalidConfiguration{});
    co_return;
  }
  auto address = invoke_address(job->widget_url);
  if (!address) {
    span.emit(log::Level::Warn, kRemoteWidgetTarget, "Failed to add path segments");
    job->push(display::RemoteUnexpectedError{});
    co_return;
  }
  const http::Client client(job->limits);
  // Read once, before the loop, so a later change to the params does not reach a running task. It
  // also comes before the loading state is pushed, so a widget that is gone shows nothing.
  const ConfiguredParams configured = co_await read_params(job->config, job->ids);
  if (configured.lookup == ParamsLookup::Missing) co_return;
  if (configured.lookup == ParamsLookup::WrongKind) {
    job->push(display::RemoteUnexpectedError{});
    co_return;
  }
  const std::string body = invoke_request_body(job->size, configured.params);
  job->push(display::RemoteLoading{});
  const PictureSize slot = widget_pixel_size(job->size);

  for (;;) {
    const auto shown = co_await failed_on_exception(show_invoked_picture(*job, client, *address, body, slot));
    // A request cut short by the task's cancellation reports nothing.
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none) co_return;
    // Either wait counts from the end of the cycle, unlike the refresh period in
    // remote_image_task: a wait of 60 s after a 5 s cycle puts the calls 65 s apart.
    Clock::duration wait{};
    if (shown) {
      backoff.reset();
      wait = *shown;
    } else {
      span.emit(log::Level::Warn, kRemoteWidgetTarget, "", log::dbg("err", shown.error().chain()));
      job->push(display::RemoteFailedToLoad{shown.error()});
      wait = backoff.next_delay();
    }
    if (wait > Clock::duration::zero()) co_await sleep_for(wait);
  }
}

}  // namespace dalk::widget_tasks
