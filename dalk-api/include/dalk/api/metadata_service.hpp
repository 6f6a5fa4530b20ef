#pragma once
// orvane.dalk.web.MetadataService: the installed firmware version. Answers without a session.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/metadata.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kMetadataServiceName = "orvane.dalk.web.MetadataService";

// The handler interface: one operation per method, in the schema's order.
class MetadataService {
 public:
  virtual ~MetadataService() = default;
  virtual Call<pb::Metadata> get_metadata(CallRequest<pb::GetMetadataRequest> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubMetadataService : public MetadataService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  Call<pb::Metadata> get_metadata(CallRequest<pb::GetMetadataRequest> request) override;
};

web::Handler metadata_service_router(std::shared_ptr<MetadataService> handler);

}  // namespace dalk::api
