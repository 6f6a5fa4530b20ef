#pragma once
// The grid rules of a scene's widgets and the list operations that the
// ordered maps of the document lack.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "dalk/api/handler.hpp"
#include "dalk/config/ordered_map.hpp"
#include "dalk/config/scene.hpp"

namespace dalk::api_handlers {

enum class SceneEditError : std::uint8_t {
  OutOfBounds,
  Overlap,
  AddToFullscreenScene,
  FullscreenWidgetInCombinedScene,
  WidgetNotFound,
  MoveInFullscreenScene,
  ResizeInFullscreenScene,
  ResizeToFullInCombinedScene,
  SwitchKind,
  RemoveFromFullscreenScene,
};

std::string_view to_string(SceneEditError error);
// NOT_FOUND for a missing widget, FAILED_PRECONDITION for every other rule.
api::Status status_of(SceneEditError error);

// Each leaves the scene as it was when it refuses.
tl::expected<config::Widget, SceneEditError> add_widget(config::Scene& scene, std::uint8_t row, std::uint8_t col,
                                                        config::WidgetSize size, config::WidgetKind kind);
tl::expected<config::Widget, SceneEditError> update_widget(config::Scene& scene, const std::string& widget_id,
                                                           std::uint8_t row, std::uint8_t col,
                                                           config::WidgetSize size, config::WidgetKind kind);
tl::expected<void, SceneEditError> remove_widget(config::Scene& scene, const std::string& widget_id);

// Positions in an ordered map.
template <typename V>
std::optional<std::size_t> index_of(const config::OrderedMap<V>& map, std::string_view key) {
  std::size_t i = 0;
  for (const auto& entry : map) {
    if (entry.first == key) return i;
    ++i;
  }
  return std::nullopt;
}

template <typename V>
std::vector<std::pair<std::string, V>> entries_of(const config::OrderedMap<V>& map) {
  return {map.begin(), map.end()};
}

template <typename V>
void assign_entries(config::OrderedMap<V>& map, std::vector<std::pair<std::string, V>> entries) {
  map.clear();
  for (auto& [key, value] : entries) map.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace dalk::api_handlers
