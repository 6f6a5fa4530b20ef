#pragma once
// The remote image task: a picture that the user's server renders at the
// widget's pixel size, fetched at start and once per refresh period, with a
// growing wait after failures. Each task gets one record, shared by pointer.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "dalk/config/scene.hpp"
#include "dalk/display/remote_content.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/widget_tasks/remote_fetch.hpp"
#include "dalk/widget_tasks/tasks.hpp"

namespace dalk::widget_tasks {

// Hands one state to the widget's row; returns at once.
using RemotePush = std::function<void(display::RemoteContentState)>;

// The widget's size in pixels: the tile size of the scene grid.
PictureSize widget_pixel_size(config::WidgetSize size);

// `url` with tavlo_image_width and tavlo_image_height appended to its query
// (before any fragment); fails for a text that is not an absolute URL.
Result<std::string> remote_image_address(std::string_view url, PictureSize size);

struct RemoteImageJob {
  RemotePush push;
  WidgetIds ids;
  std::string url;
  std::chrono::milliseconds refresh_period{std::chrono::seconds(60)};
  config::WidgetSize size = config::WidgetSize::Small;
  // The first wait after a failure, and the longest one; tests shorten them.
  std::chrono::milliseconds min_backoff{std::chrono::seconds(10)};
  std::chrono::milliseconds max_backoff{std::chrono::seconds(300)};
  http::Limits limits = remote_client_limits();
  // Shared with every other remote picture's task.
  std::shared_ptr<PictureBodyBudget> picture_bodies = PictureBodyBudget::daemon();
};

boost::asio::awaitable<void> remote_image_task(std::shared_ptr<const RemoteImageJob> job);

// The remote widget task: the widget's service is asked (POST .../invoke
// with the widget's size and parameters) for a picture address and the
// seconds until it wants to be asked again; the picture, of any size, is
// fetched and shown. After a failure the next call waits a growing delay.
struct RemoteWidgetJob {
  RemotePush push;
  SharedConfig config;  // the widget's parameters are read from here at start
  WidgetIds ids;
  std::string widget_url;
  config::WidgetSize size = config::WidgetSize::Small;
  std::chrono::milliseconds min_backoff{std::chrono::seconds(10)};
  std::chrono::milliseconds max_backoff{std::chrono::seconds(300)};
  http::Limits limits = remote_client_limits();
  std::shared_ptr<PictureBodyBudget> picture_bodies = PictureBodyBudget::daemon();
};

boost::asio::awaitable<void> remote_widget_task(std::shared_ptr<const RemoteWidgetJob> job);

}  // namespace dalk::widget_tasks
