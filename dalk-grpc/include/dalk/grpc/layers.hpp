#pragma once
// The layers of the API side: gRPC-Web translation, the per-service request
// log, server reflection, and the router that sends each call to the stack
// of its service.

#include "dalk/web/transport.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dalk::grpc {

// Target of the request log events.
inline constexpr std::string_view kRequestLogTarget = "dalk::web::grpc::logging";

// gRPC-Web (binary and base64 text, POST only) onto native gRPC: the body is
// decoded, the reply framed back with the trailers as a 0x80 frame. Another
// method with a gRPC-Web type gets 405; native gRPC passes through on HTTP/2
// and gets 400 on HTTP/1.x.
web::Handler grpc_web_layer(web::Handler inner);

// Logs "gRPC request" or "gRPC request error" once the response head is
// ready, reading only the path, the peer and the response head.
web::Handler request_log_layer(web::Handler inner);

// The gRPC code a response head carries in grpc-status; 0 when the header is
// missing or not a 32-bit decimal number.
int grpc_code_of(const web::Headers& head);

// "0.004213": seconds with six decimals.
std::string latency_text(std::int64_t nanoseconds);

// Server reflection (v1alpha) answering from the built-in descriptor set:
// every service of the set and itself.
web::Handler reflection_service();
inline constexpr std::string_view kReflectionServiceName = "grpc.reflection.v1alpha.ServerReflection";

// The built-in descriptor set (serialized FileDescriptorSet).
std::string_view api_descriptor_set();

// Sends "/<full name>/..." to the stack mounted for that service; any other
// path gets grpc-status 12 with an empty body.
class ApiRouter {
 public:
  void mount(std::string full_service_name, web::Handler stack);
  web::Handler handler() const;

 private:
  std::vector<std::pair<std::string, web::Handler>> routes_;  // "/name/" -> stack
};

// The stack of one API service, outside in: request log, gRPC-Web
// translation, then `guard` when given (the session check), then the router.
using Layer = std::function<web::Handler(web::Handler)>;
web::Handler service_stack(web::Handler router, const Layer& guard = {});

}  // namespace dalk::grpc
