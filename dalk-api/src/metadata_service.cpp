/*
 * Serves the single metadata call over gRPC through metadata_service_router and supplies a stub
 * that passes the call's name and message to answer; the router works with any MetadataService, so
 * a real implementation can take the stub's place.
 */
#include "dalk/api/metadata_service.hpp"

#include "method.hpp"

namespace dalk::api {

Call<pb::Metadata> StubMetadataService::get_metadata(CallRequest<pb::GetMetadataRequest> request) {
  return answer<pb::Metadata>("get_metadata", request.message);
}

web::Handler metadata_service_router(std::shared_ptr<MetadataService> handler) {
  using S = MetadataService;
  using detail::method;
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 // Open to anyone; the request carries nothing.
                 method<S, &S::get_metadata>("/orvane.dalk.web.MetadataService/GetMetadata",
                                             grpc::kTinyMessageLimit),
             })
      .handler();
}

}  // namespace dalk::api
