/*
 * Binds the single method path to Impl::get_metadata and returns the resulting handler, which
 * shares ownership of `impl` through the router's state and so outlives the temporary router.
 */
#pragma once
// Router of orvane.dalk.web.MetadataService.

#include "dalk/grpc/router.hpp"
#include "web/metadata.pb.h"

#include <memory>

namespace dalk::grpc {

// Must equal the service part of the path below, since ApiRouter selects by it.
inline constexpr std::string_view kMetadataServiceName = "orvane.dalk.web.MetadataService";

// Impl provides
//   awaitable<UnaryResult<orvane::dalk::web::Metadata>>
//   get_metadata(CallRequest<orvane::dalk::web::GetMetadataRequest>);
template <typename Impl>
web::Handler metadata_service_router(std::shared_ptr<Impl> impl) {
  using Router = ServiceRouter<Impl>;
  return Router(std::move(impl),
                {
                    Router::template unary<&Impl::get_metadata>(
                        "/orvane.dalk.web.MetadataService/GetMetadata", kTinyMessageLimit),
                })
      .handler();
}

}  // namespace dalk::grpc
