#pragma once
// Scenes and widgets between the configuration and the API messages, and
// the request checks of the scene-management methods.

#include <nlohmann/json.hpp>

#include <google/protobuf/struct.pb.h>

#include <optional>
#include <string>
#include <string_view>

#include "dalk/api/field_checks.hpp"
#include "dalk/config/scene.hpp"
#include "web/scene_management.pb.h"

namespace dalk::api_handlers {

namespace pb = orvane::dalk::web;
using api::Checked;
using api::FieldViolations;

pb::Scene scene_message(const config::Scene& scene);
pb::Widget widget_message(const config::Widget& widget);
pb::RemoteWidget remote_widget_message(const config::RemoteWidget& widget);
// The defaults where the document holds no record.
pb::SceneCycling scene_cycling_message(const std::optional<config::SceneCycling>& cycling);

// The members of a JSON object; an empty struct for any other value.
google::protobuf::Struct struct_of(const nlohmann::json& value);
nlohmann::json json_of(const google::protobuf::Struct& value);

// Request checks; each gives its value or its violations.
Checked<std::string> parse_scene_id(std::string_view field, const std::string& id);
Checked<std::string> parse_widget_id(const std::string& id);
Checked<config::WidgetSize> parse_widget_size(int size);
struct Position {
  std::uint8_t row = 0;
  std::uint8_t col = 0;
};
Checked<Position> parse_widget_position(const pb::WidgetPosition* position);
// UpdateWidget's kind with every parameter checked.
Checked<config::WidgetKind> widget_kind_from_update(const pb::WidgetKind* kind);
// The default record of a new widget's kind; none for a remote widget,
// whose record needs its metadata.
std::optional<config::WidgetKind> default_widget_kind(const pb::WidgetKind& kind);

}  // namespace dalk::api_handlers
