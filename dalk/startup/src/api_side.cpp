// The API side of the web front in this build: the metadata service and
// server reflection. The full set of services with the session layers takes
// its place once it is in the build.
#include "dalk/device/device_manager.hpp"
#include "dalk/grpc/layers.hpp"
#include "dalk/grpc/metadata_router.hpp"
#include "dalk/startup/startup.hpp"

namespace dalk::startup {

namespace {

namespace api = orvane::dalk::web;

class FirmwareMetadata {
 public:
  explicit FirmwareMetadata(std::shared_ptr<device::DeviceManager> manager) : manager_(std::move(manager)) {}

  boost::asio::awaitable<grpc::UnaryResult<api::Metadata>> get_metadata(grpc::CallRequest<api::GetMetadataRequest>) {
    grpc::Reply<api::Metadata> reply;
    if (auto firmware = co_await manager_->firmware_info()) reply.message.set_version(firmware->version);
    co_return reply;
  }

 private:
  std::shared_ptr<device::DeviceManager> manager_;
};

}  // namespace

web::Handler default_api_side(const StartupOutput& output) {
  grpc::ApiRouter router;
  router.mount(std::string(grpc::kReflectionServiceName), grpc::grpc_web_layer(grpc::reflection_service()));
  router.mount(std::string(grpc::kMetadataServiceName),
               grpc::service_stack(grpc::metadata_service_router(std::make_shared<FirmwareMetadata>(output.core.manager))));
  return router.handler();
}

}  // namespace dalk::startup
