// The grid rules of a scene's widgets.

#include <gtest/gtest.h>

#include "../src/scene_edits.hpp"

namespace dalk::api_handlers {
namespace {

using config::WidgetSize;
using S = WidgetSize;

// Row and column name the top left cell, counted from 0 in a grid of two rows and four columns. A
// small widget takes one cell, a medium one is two columns wide and a large one covers two by two.
struct Placed {
  std::uint8_t row, col;
  WidgetSize size;
};

// EXPECT is used because a function that returns a value cannot contain ASSERT. Widgets keep the
// order in which they are added, so callers find the first one at begin().
config::Scene combined_with(std::initializer_list<Placed> widgets) {
  config::Scene scene = config::Scene::new_combined();
  for (const auto& p : widgets) {
    auto added = add_widget(scene, p.row, p.col, p.size, config::ClockWidget{});
    EXPECT_TRUE(added.has_value());
  }
  return scene;
}

// The existing widgets are placed first and must all be accepted. Without an error, the added one
// must be accepted too.
struct AddCase {
  const char* name;
  std::vector<Placed> existing;
  Placed added;
  std::optional<SceneEditError> error;
};

// A medium widget at column 3 would need column 4, and a large one at row 1 would need row 2;
// neither exists. A full one at 1,3 breaks the bounds as well, yet its size is what gets reported.
// A medium widget at column 2 covers columns 2 and 3, so a small one fits at column 1 but not at
// 2.
TEST(SceneEdits, AddWidgetFollowsTheGrid) {
  const std::vector<AddCase> cases = {
      {"large fits the last two columns", {}, {0, 2, S::Large}, std::nullopt},
      {"small in the last cell", {}, {1, 3, S::Small}, std::nullopt},
      {"medium past the last column", {}, {0, 3, S::Medium}, SceneEditError::OutOfBounds},
      {"large past the last row", {}, {1, 0, S::Large}, SceneEditError::OutOfBounds},
      {"full is refused before the bounds", {}, {1, 3, S::Full}, SceneEditError::FullscreenWidgetInCombinedScene},
      {"touching edges do not overlap", {{0, 2, S::Medium}}, {0, 1, S::Small}, std::nullopt},
      {"shared cell", {{0, 2, S::Medium}}, {0, 2, S::Small}, SceneEditError::Overlap},
      {"large covers row 1", {{0, 0, S::Large}}, {1, 1, S::Medium}, SceneEditError::Overlap},
  };
  for (const auto& c : cases) {
    config::Scene scene = config::Scene::new_combined();
    for (const auto& p : c.existing) ASSERT_TRUE(add_widget(scene, p.row, p.col, p.size, config::ClockWidget{}));
    // Kept to show that a refused edit leaves the scene exactly as it was.
    const auto before = scene;
    auto result = add_widget(scene, c.added.row, c.added.col, c.added.size, config::TickerBtcWidget{});
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
      EXPECT_EQ(scene, before) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(scene.widgets.size(), before.widgets.size() + 1) << c.name;
      // A new widget goes to the end of the order, under the id that is returned.
      EXPECT_EQ(std::prev(scene.widgets.end())->first, result->id) << c.name;
      EXPECT_EQ(result->id.size(), 36u) << c.name;
    }
  }
}

TEST(SceneEdits, FullscreenSceneRefusesBeforeAnythingElse) {
  config::Scene scene = config::Scene::new_fullscreen(config::ClockWidget{});
  const std::string id = scene.widgets.begin()->first;
  EXPECT_EQ(add_widget(scene, 0, 0, S::Small, config::ClockWidget{}).error(), SceneEditError::AddToFullscreenScene);
  // The id is unknown, but the scene's kind is checked before the look-up, so this is not
  // WidgetNotFound.
  EXPECT_EQ(remove_widget(scene, "no such widget").error(), SceneEditError::RemoveFromFullscreenScene);
  // Same kind, same place: only the parameters change.
  config::ClockWidget analog;
  analog.clock_style = config::ClockStyle::AnalogRound;
  auto updated = update_widget(scene, id, 0, 0, S::Full, analog);
  ASSERT_TRUE(updated);
  EXPECT_EQ(std::get<config::ClockWidget>(scene.widgets.find(id)->kind).clock_style, config::ClockStyle::AnalogRound);
  // This call changes only the position and the next only the size, so each error is tied to its
  // own cause.
  EXPECT_EQ(update_widget(scene, id, 0, 1, S::Full, analog).error(), SceneEditError::MoveInFullscreenScene);
  EXPECT_EQ(update_widget(scene, id, 0, 0, S::Large, analog).error(), SceneEditError::ResizeInFullscreenScene);
  // The kind is compared first, even with an unchanged position.
  EXPECT_EQ(update_widget(scene, id, 0, 1, S::Large, config::TickerBtcWidget{}).error(), SceneEditError::SwitchKind);
}

TEST(SceneEdits, UpdateInCombinedScene) {
  // The large widget covers columns 0 and 1 in both rows, and the small one sits at 0,3. Ids are
  // generated, so they are read back by position in the order.
  config::Scene scene = combined_with({{0, 0, S::Large}, {0, 3, S::Small}});
  const std::string large = scene.widgets.begin()->first;
  const std::string small = std::next(scene.widgets.begin())->first;
  // One column to the right covers its own old cells: no overlap with itself.
  ASSERT_TRUE(update_widget(scene, large, 0, 1, S::Large, config::ClockWidget{}));
  // From column 2 it would cover columns 2 and 3 and so hit the small widget at 0,3.
  EXPECT_EQ(update_widget(scene, large, 0, 2, S::Large, config::ClockWidget{}).error(), SceneEditError::Overlap);
  // Starting at column 3 it would cover the small widget too, but it also needs column 4, and the
  // bounds are checked before overlaps.
  EXPECT_EQ(update_widget(scene, large, 0, 3, S::Large, config::ClockWidget{}).error(), SceneEditError::OutOfBounds);
  EXPECT_EQ(update_widget(scene, large, 0, 0, S::Full, config::ClockWidget{}).error(),
            SceneEditError::ResizeToFullInCombinedScene);
  EXPECT_EQ(update_widget(scene, "unknown", 0, 0, S::Small, config::ClockWidget{}).error(),
            SceneEditError::WidgetNotFound);
  // The widget keeps its place in the order.
  EXPECT_EQ(scene.widgets.begin()->first, large);
  ASSERT_TRUE(remove_widget(scene, large));
  EXPECT_EQ(scene.widgets.begin()->first, small);
  // Removing twice is an error, not a silent success.
  EXPECT_EQ(remove_widget(scene, large).error(), SceneEditError::WidgetNotFound);
}

// A look-up that fails and a broken grid rule get different codes, so a client can tell a stale id
// from a place that is taken.
TEST(SceneEdits, ErrorsBecomeStatuses) {
  EXPECT_EQ(status_of(SceneEditError::WidgetNotFound).code, api::Code::NotFound);
  EXPECT_EQ(status_of(SceneEditError::WidgetNotFound).message, "Widget not found");
  EXPECT_EQ(status_of(SceneEditError::Overlap).code, api::Code::FailedPrecondition);
  EXPECT_EQ(status_of(SceneEditError::Overlap).message, "Widget overlaps with other widget");
}

}  // namespace
}  // namespace dalk::api_handlers
