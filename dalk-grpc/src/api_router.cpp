/*
 * Sends each request to the handler stack of its service, picked by path prefix. mount adds the
 * stacks, handler makes a web handler from them, and service_stack wraps a router in its layers.
 */
#include "dalk/grpc/call.hpp"
#include "dalk/grpc/layers.hpp"

#include <memory>

namespace dalk::grpc {

void ApiRouter::mount(std::string full_service_name, web::Handler stack) {
  // The closing slash keeps "/a.B/" from matching "/a.BC/Get".
  routes_.emplace_back("/" + full_service_name + "/", std::move(stack));
}

namespace {
using Routes = std::vector<std::pair<std::string, web::Handler>>;

boost::asio::awaitable<void> route(std::shared_ptr<const Routes> routes, web::Request& request,
                                   web::Response& response) {
  for (const auto& [prefix, stack] : *routes) {
    if (request.path.starts_with(prefix)) {
      co_await stack(request, response);
      co_return;
    }
  }
  co_await send_unimplemented(response);
}
}  // namespace

web::Handler ApiRouter::handler() const {
  // The handler owns a copy, so later mounts do not reach it.
  auto routes = std::make_shared<const Routes>(routes_);
  return [routes = std::move(routes)](web::Request& request, web::Response& response) {
    return route(routes, request, response);
  };
}

web::Handler service_stack(web::Handler router, const Layer& guard) {
  web::Handler inner = guard ? guard(std::move(router)) : std::move(router);
  return request_log_layer(grpc_web_layer(std::move(inner)));
}

}  // namespace dalk::grpc
