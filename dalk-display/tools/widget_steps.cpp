// Render-tool steps for the fetched-content widgets: a remote view's state,
// with a made-up picture of a given size for the "image" state, and the
// network statistics the blockchain data widget shows.

#include "scene_steps.hpp"

#include "dalk/config/stats.hpp"
#include "dalk/display/data.hpp"
#include "dalk/display/display_controller.hpp"
#include "dalk/display/format.hpp"
#include "dalk/display/remote_content.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string>

namespace dalk::display {
namespace {

using nlohmann::json;

// Diagonal colour bands with a white frame, so stretching and dimming show.
RemotePicture test_picture(std::uint32_t width, std::uint32_t height) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels->data() + (std::size_t{y} * width + x) * 3;
      const bool frame = x < 4 || y < 4 || x + 4 >= width || y + 4 >= height;
      const std::uint32_t band = (x + y) / 40 % 3;
      p[0] = frame ? 255 : static_cast<std::uint8_t>(band == 0 ? 230 : 40 + x * 150 / width);
      p[1] = frame ? 255 : static_cast<std::uint8_t>(band == 1 ? 200 : 60 + y * 150 / height);
      p[2] = frame ? 255 : static_cast<std::uint8_t>(band == 2 ? 240 : 90);
    }
  }
  return RemotePicture{width, height, PixelLayout::Rgb8, std::move(pixels)};
}

RemoteContentState remote_state(const json& step) {
  const std::string name = step.at("state").get<std::string>();
  if (name == "empty") return RemoteEmpty{};
  if (name == "invalid_configuration") return RemoteInvalidConfiguration{};
  if (name == "loading") return RemoteLoading{};
  if (name == "image") {
    return test_picture(step.value("width", std::uint32_t{320}), step.value("height", std::uint32_t{240}));
  }
  if (name == "failed_to_load") return RemoteFailedToLoad{Error("request failed")};
  if (name == "unexpected_error") return RemoteUnexpectedError{};
  throw SceneStepError("unknown remote state \"" + name + "\"");
}

}  // namespace

bool apply_widget_step(const DisplayController& display, const json& step) {
  const std::string method = step.at("method").get<std::string>();
  if (method == "update_remote_image_widget") {
    display.update_remote_image_widget(step.at("scene").get<std::string>(), step.at("widget").get<std::string>(),
                                       remote_state(step));
  } else if (method == "update_remote_widget") {
    display.update_remote_widget(step.at("scene").get<std::string>(), step.at("widget").get<std::string>(),
                                 remote_state(step));
  } else if (method == "set_difficulty_stats" || method == "set_hashrate_stats") {
    // The statistics feed's own reply body, in the user's number format.
    const std::string body = step.at("data").dump();
    const Separators format = separators_for(step.value("number_format", std::uint8_t{1}));
    if (method == "set_difficulty_stats") {
      auto data = config::DifficultyData::parse(body);
      if (!data) throw SceneStepError(data.error().chain());
      display.set_difficulty_stats(std::move(*data), format);
    } else {
      auto data = config::HashrateData::parse(body);
      if (!data) throw SceneStepError(data.error().chain());
      display.set_hashrate_stats(std::move(*data), format);
    }
  } else if (method == "update_blockchain_hashrate") {
    // The history reply as `data`; this call draws the difficulty series.
    auto data = read_diff_hashrate_data(step.at("data"));
    if (!data) throw SceneStepError(data.error().chain());
    display.update_blockchain_hashrate(step.at("scene").get<std::string>(), step.at("widget").get<std::string>(),
                                       std::move(*data));
  } else {
    return apply_pool_step(display, step);
  }
  return true;
}

}  // namespace dalk::display
