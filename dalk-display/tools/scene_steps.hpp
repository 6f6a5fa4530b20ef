#pragma once
// Render-tool steps that set up scenes and widget data: scenes with their
// widgets, scene cycling, clock times, ticker prices and charts, the block
// height and the next alarm.

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>

namespace dalk::time {
struct LocalDateTime;
}

namespace dalk::display {

class DisplayController;

struct SceneStepError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "YYYY-MM-DDTHH:MM:SS" as a wall-clock time of the named zone. Throws
// SceneStepError for an unknown zone or another form.
time::LocalDateTime parse_local_time(const std::string& text, const std::string& zone_name);

// Applies `step` when its method is one of the above; false for any other
// method. Throws SceneStepError on a malformed step.
bool apply_scene_step(const DisplayController& display, const nlohmann::json& step);

// The same for the fetched-content widgets: `update_remote_image_widget` and
// `update_remote_widget` with a `state` by name (a made-up picture of
// `width` x `height` for "image"), and `set_difficulty_stats` /
// `set_hashrate_stats` with the statistics reply as `data`,
// `update_blockchain_hashrate`, `update_blockchain_difficulty` and
// `update_blockchain_price_history` with the history reply as `data`, and
// `update_blockchain_blocks` with a list of `blocks`.
bool apply_widget_step(const DisplayController& display, const nlohmann::json& step);

}  // namespace dalk::display
