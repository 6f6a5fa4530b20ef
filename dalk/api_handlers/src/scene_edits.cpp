/*
 * Decides whether a widget may stand where a request puts it and applies the change to the scene
 * passed in. Positions and sizes become rectangles of cells on a grid of 2 rows by 4 columns,
 * which are tested against the edges and against the other widgets. The edit functions make all
 * their checks before the first write, which is what keeps a refused scene unchanged. Fullscreen
 * scenes skip the grid tests, as their widget can be neither moved nor resized.
 */
#include "scene_edits.hpp"

namespace dalk::api_handlers {

namespace {

// The covered cells run from row to row + rows - 1 and from col to col + cols - 1. Plain ints keep
// the sums from wrapping at 255.
struct Footprint {
  int row, col, rows, cols;
};

Footprint footprint(int row, int col, config::WidgetSize size) {
  switch (size) {
    case config::WidgetSize::Small: return {row, col, 1, 1};
    case config::WidgetSize::Medium: return {row, col, 1, 2};
    case config::WidgetSize::Large: return {row, col, 2, 2};
    // Full leaves the switch and takes the whole grid, 2 by 4, as does a value outside the enum.
    case config::WidgetSize::Full: break;
  }
  return {row, col, 2, 4};
}

// Only the far edges need a test, since the edit functions take unsigned positions. A Medium
// widget at column 3 ends at 3 + 2 = 5 > 4 and is refused; at column 2 it just fits.
bool leaves_grid(const Footprint& f) { return f.row + f.rows > 2 || f.col + f.cols > 4; }

// The strict comparisons let neighbours touch: a Medium at column 0 ends at 2, so a Small at
// column 2 in the same row does not overlap it.
bool overlap(const Footprint& a, const Footprint& b) {
  return a.row < b.row + b.rows && b.row < a.row + a.rows && a.col < b.col + b.cols && b.col < a.col + a.cols;
}

// Any widget of the scene other than `except` shares a cell with `f`.
bool overlaps_any(const config::Scene& scene, const Footprint& f, std::string_view except = {}) {
  for (const auto& [id, widget] : scene.widgets) {
    // An empty `except` skips nothing. An update passes the widget's own id, or a small shift
    // would collide with the place it is leaving.
    if (!except.empty() && id == except) continue;
    if (overlap(f, footprint(widget.row, widget.col, widget.size))) return true;
  }
  return false;
}

}  // namespace

std::string_view to_string(SceneEditError error) {
  switch (error) {
    case SceneEditError::OutOfBounds: return "Widget is out of bounds";
    case SceneEditError::Overlap: return "Widget overlaps with other widget";
    case SceneEditError::AddToFullscreenScene: return "Cannot add any widget to a fullscreen scene";
    case SceneEditError::FullscreenWidgetInCombinedScene: return "Cannot add fullscreen widget to a combined scene";
    case SceneEditError::WidgetNotFound: return "Widget not found";
    case SceneEditError::MoveInFullscreenScene: return "Cannot update widget position in a fullscreen scene";
    case SceneEditError::ResizeInFullscreenScene: return "Cannot update widget size in a fullscreen scene";
    case SceneEditError::ResizeToFullInCombinedScene: return "Cannot update widget size to full in a combined scene";
    case SceneEditError::SwitchKind: return "Cannot switch widget kind";
    case SceneEditError::RemoveFromFullscreenScene: return "Cannot remove widget from a fullscreen scene";
  }
  return "Unknown scene edit error";
}

api::Status status_of(SceneEditError error) {
  const auto code = error == SceneEditError::WidgetNotFound ? api::Code::NotFound : api::Code::FailedPrecondition;
  return api::Status(code, std::string(to_string(error)));
}

tl::expected<config::Widget, SceneEditError> add_widget(config::Scene& scene, std::uint8_t row, std::uint8_t col,
                                                        config::WidgetSize size, config::WidgetKind kind) {
  // The scene kind is tested first, so a Full widget offered to a fullscreen scene reports
  // AddToFullscreenScene.
  if (scene.kind == config::SceneKind::Fullscreen) return tl::unexpected(SceneEditError::AddToFullscreenScene);
  if (size == config::WidgetSize::Full) return tl::unexpected(SceneEditError::FullscreenWidgetInCombinedScene);
  const Footprint f = footprint(row, col, size);
  if (leaves_grid(f)) return tl::unexpected(SceneEditError::OutOfBounds);
  if (overlaps_any(scene, f)) return tl::unexpected(SceneEditError::Overlap);
  config::Widget widget = config::Widget::create(std::move(kind), row, col, size);
  scene.widgets.insert_or_assign(widget.id, widget);
  return widget;
}

tl::expected<config::Widget, SceneEditError> update_widget(config::Scene& scene, const std::string& widget_id,
                                                           std::uint8_t row, std::uint8_t col,
                                                           config::WidgetSize size, config::WidgetKind kind) {
  // This points into the scene's own map, so nothing may insert into or erase from that map before
  // the last write below.
  config::Widget* widget = scene.widgets.find(widget_id);
  if (widget == nullptr) return tl::unexpected(SceneEditError::WidgetNotFound);
  // Only the variant alternative is compared: a remote widget must stay remote, but its contents
  // may change.
  if (widget->kind.index() != kind.index()) return tl::unexpected(SceneEditError::SwitchKind);
  if (scene.kind == config::SceneKind::Fullscreen) {
    // Repeating the current position and size is accepted, which leaves the kind's contents as the
    // part that can be edited here.
    if (row != widget->row || col != widget->col) return tl::unexpected(SceneEditError::MoveInFullscreenScene);
    if (size != widget->size) return tl::unexpected(SceneEditError::ResizeInFullscreenScene);
  } else {
    if (size == config::WidgetSize::Full) return tl::unexpected(SceneEditError::ResizeToFullInCombinedScene);
    const Footprint f = footprint(row, col, size);
    if (leaves_grid(f)) return tl::unexpected(SceneEditError::OutOfBounds);
    if (overlaps_any(scene, f, widget_id)) return tl::unexpected(SceneEditError::Overlap);
  }
  widget->row = row;
  widget->col = col;
  widget->size = size;
  widget->kind = std::move(kind);
  return *widget;
}

tl::expected<void, SceneEditError> remove_widget(config::Scene& scene, const std::string& widget_id) {
  if (scene.kind == config::SceneKind::Fullscreen) return tl::unexpected(SceneEditError::RemoveFromFullscreenScene);
  // The erase itself tells whether the id existed, so no separate lookup is needed.
  if (!scene.widgets.erase(widget_id)) return tl::unexpected(SceneEditError::WidgetNotFound);
  return {};
}

}  // namespace dalk::api_handlers
