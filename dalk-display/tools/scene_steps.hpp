#pragma once
// Render-tool steps that set up scenes and widget data: scenes with their
// widgets, scene cycling, clock times, ticker prices and charts, the block
// height and the next alarm.

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>

namespace dalk::display {

class DisplayController;

struct SceneStepError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Applies `step` when its method is one of the above; false for any other
// method. Throws SceneStepError on a malformed step.
bool apply_scene_step(const DisplayController& display, const nlohmann::json& step);

}  // namespace dalk::display
