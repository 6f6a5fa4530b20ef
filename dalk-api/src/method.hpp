#pragma once
// A row of a service router's method table: reads the request message,
// hands it to the handler operation (bare wrappers as plain values) and
// sends the reply, the reply stream or the status.

#include <cstddef>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/grpc/router.hpp"

namespace dalk::api::detail {

template <typename Impl, auto Fn>
typename grpc::ServiceRouter<Impl>::Method method(std::string_view path, std::size_t max_decoding = 0) {
  return grpc::ServiceRouter<Impl>::template method<Fn>(path, max_decoding);
}

}  // namespace dalk::api::detail
