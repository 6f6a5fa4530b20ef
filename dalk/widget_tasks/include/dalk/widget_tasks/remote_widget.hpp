#pragma once
// The invoke call of a remote widget: where it goes, what it sends and what
// comes back.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "dalk/config/scene.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::widget_tasks {

// The widget's address with the path segment "invoke" added; a path ending
// in "/" keeps its empty last segment (/w/ -> /w//invoke).
Result<std::string> invoke_address(std::string_view widget_url);

// {"size":..,"widget_version":"","params":..} written compactly, members of
// `params` in key order; null params go out as {}.
std::string invoke_request_body(config::WidgetSize size, const nlohmann::json& params);

struct InvokeResponse {
  std::string image_url;
  std::uint64_t next_trigger_secs = 0;
};
// The object form, or the array [image_url, next_trigger_secs].
Result<InvokeResponse> parse_invoke_response(std::string_view body);

}  // namespace dalk::widget_tasks
