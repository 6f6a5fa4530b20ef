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
#include <chrono>
#include <ctime>
#include <string>

namespace dalk::display {
namespace {

using nlohmann::json;

// Diagonal colour bands with a white frame, so stretching and dimming show.
RemotePicture test_picture(std::uint32_t width, std::uint32_t height) {
  // Widening to size_t before multiplying keeps the byte count from wrapping in 32 bits. A zero
  // width or height gives an empty buffer and no loop pass, so the divisions below never divide by
  // zero.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows lie top to bottom without padding, three bytes a pixel: at width 320, pixel x=5, y=2
      // starts at byte (2 * 320 + 5) * 3 = 1935.
      std::uint8_t* p = pixels->data() + (std::size_t{y} * width + x) * 3;
      // The 4 is added to x rather than taken from width, which would wrap for pictures narrower
      // than 4. A picture at most 8 pixels wide or high is all frame.
      const bool frame = x < 4 || y < 4 || x + 4 >= width || y + 4 >= height;
      // Bands are 40 steps of x + y wide and repeat after three: x=100, y=30 gives 130 / 40 = 3,
      // so band 0 again.
      const std::uint32_t band = (x + y) / 40 % 3;
      // Outside its own band the channel ramps with x from 40 to below 190, so it fits a byte:
      // x=160 of 320 gives 40 + 75 = 115.
      p[0] = frame ? 255 : static_cast<std::uint8_t>(band == 0 ? 230 : 40 + x * 150 / width);
      p[1] = frame ? 255 : static_cast<std::uint8_t>(band == 1 ? 200 : 60 + y * 150 / height);
      p[2] = frame ? 255 : static_cast<std::uint8_t>(band == 2 ? 240 : 90);
    }
  }
  return RemotePicture{width, height, PixelLayout::Rgb8, std::move(pixels)};
}

// Each return converts one alternative into RemoteContentState. Names are matched exactly, and a
// step without "state" throws from at().
RemoteContentState remote_state(const json& step) {
  const std::string name = step.at("state").get<std::string>();
  if (name == "empty") return RemoteEmpty{};
  if (name == "invalid_configuration") return RemoteInvalidConfiguration{};
  if (name == "loading") return RemoteLoading{};
  if (name == "image") {
    // The defaults apply only when the key is absent; a value that is not a number throws instead
    // of falling back to 320 x 240.
    return test_picture(step.value("width", std::uint32_t{320}), step.value("height", std::uint32_t{240}));
  }
  if (name == "failed_to_load") return RemoteFailedToLoad{Error("request failed")};
  if (name == "unexpected_error") return RemoteUnexpectedError{};
  // A misspelt name ends the step with an error that quotes it, before the display is called.
  throw SceneStepError("unknown remote state \"" + name + "\"");
}

// Blocks as `{"height": N, "timestamp": "..."}` or, so that a script stays
// "recent" whenever it runs, `{"height": N, "age_seconds": S}`.
std::vector<BlockheightData> recent_blocks(const json& list) {
  // Read once for the whole list, so blocks aged 600 and 1200 seconds come out exactly ten minutes
  // apart.
  const auto now = std::chrono::system_clock::now();
  std::vector<BlockheightData> blocks;
  for (const json& entry : list) {
    BlockheightData block;
    // An entry without a height keeps whatever BlockheightData starts with.
    if (entry.contains("height")) block.height = entry["height"].get<std::uint32_t>();
    // An explicit timestamp wins when an entry has both keys; it is passed on unparsed.
    if (entry.contains("timestamp")) {
      block.timestamp = entry["timestamp"].get<std::string>();
    } else if (entry.contains("age_seconds")) {
      // Relies on time_t counting seconds: an age of 90 at 12:00:00 gives 11:58:30, and a negative
      // age lies in the future.
      const std::time_t at = std::chrono::system_clock::to_time_t(now) - entry["age_seconds"].get<std::int64_t>();
      std::tm utc{};
      // Broken down as UTC; the text written below carries no zone suffix.
      gmtime_r(&at, &utc);
      std::array<char, 32> text{};
      // strftime returns the length without the terminator, 19 for a four-digit year, so the
      // string gets none of the unused array.
      block.timestamp = std::string(text.data(), std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc));
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace

// The branches compare the method name in turn, and a handled one falls through to the final
// return true. Faults leave by exception, so false only means that the name is not known here.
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
      // The reply is parsed in full before the display is called, so a bad one throws without a
      // partial update.
      if (!data) throw SceneStepError(data.error().chain());
      display.set_difficulty_stats(std::move(*data), format);
    } else {
      auto data = config::HashrateData::parse(body);
      if (!data) throw SceneStepError(data.error().chain());
      display.set_hashrate_stats(std::move(*data), format);
    }
  } else if (method == "update_blockchain_hashrate" || method == "update_blockchain_difficulty") {
    // The history reply as `data`: the first call draws its difficulty
    // series, the second its hashrate series and the change.
    auto data = read_diff_hashrate_data(step.at("data"));
    if (!data) throw SceneStepError(data.error().chain());
    const std::string scene = step.at("scene").get<std::string>();
    const std::string widget = step.at("widget").get<std::string>();
    if (method == "update_blockchain_hashrate") {
      display.update_blockchain_hashrate(scene, widget, std::move(*data));
    } else {
      display.update_blockchain_difficulty(scene, widget, std::move(*data),
                                           separators_for(step.value("number_format", std::uint8_t{1})));
    }
  } else if (method == "update_blockchain_price_history") {
    auto data = read_btc_history_data(step.at("data"));
    if (!data) throw SceneStepError(data.error().chain());
    display.update_blockchain_price_history(step.at("scene").get<std::string>(),
                                            step.at("widget").get<std::string>(), std::move(*data));
  } else if (method == "update_blockchain_blocks") {
    display.update_blockchain_blocks(step.at("scene").get<std::string>(), step.at("widget").get<std::string>(),
                                     recent_blocks(step.at("blocks")));
  } else {
    // Reached before any call on the display.
    return false;
  }
  return true;
}

}  // namespace dalk::display
