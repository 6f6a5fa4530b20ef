#pragma once
// Remote widgets: their metadata document, fetched from beside the widget's
// URL, and the record of a new widget of any kind.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/shared/error.hpp"
#include "scene_messages.hpp"

namespace dalk::api_handlers {

// The widget URL with one more path segment "metadata": "/" gives
// "/metadata", "/a" gives "/a/metadata", "/a/" gives "/a//metadata"; query
// and fragment stay. Fails for a URL without a hierarchical path.
Result<std::string> metadata_url(std::string_view widget_url);
// `reference` resolved against `base` (both texts), in normalised form.
Result<std::string> resolve_reference(const std::string& base, const std::string& reference);

// A new widget's kind: the fixed defaults, or for a remote widget the
// record built from its metadata. Violations name `field`.
boost::asio::awaitable<Checked<config::WidgetKind>> convert_widget_kind(const pb::WidgetKind* kind,
                                                                        std::string field);

// GetRemoteWidgetParams: the `params` of the metadata as a struct.
boost::asio::awaitable<api::UnaryResult<pb::RemoteWidgetParamsResponse>> remote_widget_params(
    std::string widget_url);

}  // namespace dalk::api_handlers
