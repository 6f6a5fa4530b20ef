// The strict request decoder over every message type of the API schema: the
// first byte picks the type, the rest is the wire data. A decoded message
// must encode again.
#include "dalk/grpc/codec.hpp"
#include "support.hpp"

#include "web/account_management.pb.h"
#include "web/alarm.pb.h"
#include "web/authentication.pb.h"
#include "web/configuration.pb.h"
#include "web/initial_setup.pb.h"
#include "web/metadata.pb.h"
#include "web/network.pb.h"
#include "web/scene_management.pb.h"
#include "web/shared.pb.h"
#include "web/system.pb.h"
#include "web/upgrade.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace api = orvane::dalk::web;
namespace pb = google::protobuf;

void add_messages(const pb::Descriptor* type, std::vector<const pb::Descriptor*>& out) {
  if (type->options().map_entry()) return;
  out.push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i) add_messages(type->nested_type(i), out);
}

// Every message of the schema's files, one file reached through one of its
// messages (which also keeps the file's generated code linked in).
const std::vector<const pb::Descriptor*>& schema_messages() {
  static const std::vector<const pb::Descriptor*> messages = [] {
    const pb::FileDescriptor* files[] = {
        api::Account::descriptor()->file(),         api::Alarm::descriptor()->file(),
        api::LoginRequest::descriptor()->file(),    api::BrightnessInfo::descriptor()->file(),
        api::SettingsRequest::descriptor()->file(), api::Metadata::descriptor()->file(),
        api::NetworkInfoResponse::descriptor()->file(), api::Scene::descriptor()->file(),
        api::Timezone::descriptor()->file(),        api::CreatePasswordRequest::descriptor()->file(),
        api::UpgradeMetadata::descriptor()->file(),
    };
    std::vector<const pb::Descriptor*> out;
    for (const auto* file : files) {
      for (int i = 0; i < file->message_type_count(); ++i) add_messages(file->message_type(i), out);
    }
    return out;
  }();
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dalk::fuzz::Input input(data, size);
  const auto& messages = schema_messages();
  const pb::Descriptor* type = messages[input.byte() % messages.size()];
  std::unique_ptr<pb::Message> message(
      pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
  if (dalk::grpc::decode_message(input.rest(), *message)) {
    dalk::grpc::clear_negative_zeros(*message);
    std::string encoded;
    dalk::grpc::append_encoded(*message, encoded);
  }
  return 0;
}
