#include "dalk/widget_tasks/remote_widget.hpp"

#include <nlohmann/json.hpp>

#include "dalk/http/url.hpp"
#include "dalk/json/record.hpp"

namespace dalk::widget_tasks {

namespace {
constexpr auto kInvokeResponse = json::record<InvokeResponse>(
    "InvokeResponse", json::field<&InvokeResponse::image_url, json::String>("image_url"),
    json::field<&InvokeResponse::next_trigger_secs, json::U64>("next_trigger_secs"));
}

Result<std::string> invoke_address(std::string_view widget_url) {
  auto url = http::Url::parse(widget_url);
  if (!url) return tl::unexpected(url.error());
  // with_segment drops one trailing "/" first; putting it back in front of
  // the segment keeps the empty last segment.
  const std::string& path = url->path();
  const bool keeps_empty = path.size() > 1 && path.back() == '/';
  auto with = url->with_segment(keeps_empty ? "/invoke" : "invoke");
  if (!with) return tl::unexpected(with.error());
  return with->text();
}

std::string invoke_request_body(config::WidgetSize size, const nlohmann::json& params) {
  // nlohmann's object keeps its members sorted by key; the outer members are
  // written by hand to keep their order.
  const nlohmann::json sent = params.is_null() ? nlohmann::json::object() : params;
  return R"({"size":)" + nlohmann::json(std::string(config::text_of(size))).dump() +
         R"(,"widget_version":"","params":)" + sent.dump() + "}";
}

Result<InvokeResponse> parse_invoke_response(std::string_view body) {
  return json::read_document<json::Nested<kInvokeResponse>>(body);
}

}  // namespace dalk::widget_tasks
