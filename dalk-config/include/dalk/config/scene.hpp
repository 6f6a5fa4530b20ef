#pragma once
// Scenes and their widgets: what the display shows, in list order.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dalk/config/notation.hpp"
#include "dalk/config/ordered_map.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::config {

// The enumerations' order is also the API's order; the JSON texts are in
// text_of() / the document readers.
enum class SceneKind : std::uint8_t { Fullscreen, Combined };
enum class WidgetSize : std::uint8_t { Small, Medium, Large, Full };
enum class ClockStyle : std::uint8_t { AnalogRound, AnalogRect, Digital };
enum class FontStyle : std::uint8_t { Light, Medium, Bold };
enum class TimeFrame : std::uint8_t { Day1, Week1, Week2, Month1, Month3, Month6, Year1, Year2, Year5, All };
enum class OrvanePoolStyle : std::uint8_t { Overview, BigChart };
enum class ChartFrame : std::uint8_t { Hours4, Hours12, Hours24, Days7 };
enum class SceneCyclingTransition : std::uint8_t { Slide, Fade };

struct ClockWidget {
  ClockStyle clock_style = ClockStyle::Digital;
  FontStyle numbers_font_style = FontStyle::Medium;
  bool show_date = true;
  bool show_seconds = true;
  bool show_timezone = true;
  // The clock's own zone; none follows the device's zone.
  std::optional<time::Timezone> timezone;
  friend bool operator==(const ClockWidget&, const ClockWidget&) = default;
};

struct TickerBtcWidget {
  TimeFrame time_frame = TimeFrame::Day1;
  friend bool operator==(const TickerBtcWidget&, const TickerBtcWidget&) = default;
};

struct BlockHeightWidget {
  bool show_timestamp = true;
  FontStyle numbers_font_style = FontStyle::Bold;
  friend bool operator==(const BlockHeightWidget&, const BlockHeightWidget&) = default;
};

struct OrvanePoolWidget {
  OrvanePoolStyle pool_style = OrvanePoolStyle::Overview;
  ChartFrame chart_frame = ChartFrame::Hours24;
  // Id of an account of the configuration's account list.
  std::optional<std::string> account_id;
  friend bool operator==(const OrvanePoolWidget&, const OrvanePoolWidget&) = default;
};

struct RemoteImageWidget {
  std::string url;
  Duration refresh_duration;
  friend bool operator==(const RemoteImageWidget&, const RemoteImageWidget&) = default;
};

// The blockchain-data widget carries no parameters.
struct BlockchainDataWidget {
  friend bool operator==(const BlockchainDataWidget&, const BlockchainDataWidget&) = default;
};

struct RemoteWidget {
  std::string name;
  std::string description;
  std::string widget_url;
  std::string icon_url;
  // Any JSON value; objects hold their members sorted by key.
  nlohmann::json params;
  friend bool operator==(const RemoteWidget&, const RemoteWidget&) = default;
};

// The widget's kind with its parameters; the alternatives are in the order
// of the kind tags.
using WidgetKind = std::variant<ClockWidget, TickerBtcWidget, BlockHeightWidget, OrvanePoolWidget,
                                RemoteImageWidget, BlockchainDataWidget, RemoteWidget>;

struct Widget {
  std::string id;
  std::uint8_t row = 0;
  std::uint8_t col = 0;
  WidgetSize size = WidgetSize::Small;
  WidgetKind kind;

  // A widget with a fresh id.
  static Widget create(WidgetKind kind, std::uint8_t row, std::uint8_t col, WidgetSize size);
  friend bool operator==(const Widget&, const Widget&) = default;
};

struct Scene {
  std::string id;
  bool enabled = true;
  std::optional<Duration> cycle_duration;
  SceneKind kind = SceneKind::Combined;
  OrderedMap<Widget> widgets;  // keyed by the widget's id

  // Enabled, one full-size widget at row 0, column 0; two fresh ids (the
  // scene's first).
  static Scene new_fullscreen(WidgetKind kind);
  // Enabled, combined, no widgets, a fresh id.
  static Scene new_combined();
  friend bool operator==(const Scene&, const Scene&) = default;
};

struct SceneCycling {
  bool automatic_cycling_enabled = true;
  Duration automatic_cycling_default_duration = Duration::from_seconds(30);
  SceneCyclingTransition transition = SceneCyclingTransition::Fade;
  friend bool operator==(const SceneCycling&, const SceneCycling&) = default;
};

// What a remote widget's endpoint says of itself (read, never stored).
struct RemoteWidgetAssets {
  std::string icon;
};
struct RemoteWidgetMetadata {
  std::string name;
  std::string description;
  RemoteWidgetAssets assets;
  nlohmann::json params;

  // The whole reply body; only whitespace may follow the object.
  static Result<RemoteWidgetMetadata> parse(std::string_view body);
};

// JSON texts of the enumerations and kind tags.
std::string_view text_of(SceneKind v);
std::string_view text_of(WidgetSize v);
std::string_view text_of(ClockStyle v);
std::string_view text_of(FontStyle v);
std::string_view text_of(TimeFrame v);
std::string_view text_of(OrvanePoolStyle v);
std::string_view text_of(ChartFrame v);
std::string_view text_of(SceneCyclingTransition v);
std::string_view kind_text(const WidgetKind& kind);

}  // namespace dalk::config
