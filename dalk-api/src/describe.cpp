/*
 * Turns a message or bare value into short readable text; a protobuf message shows its type name
 * and then its fields in braces.
 */
#include <google/protobuf/message.h>

#include "dalk/api/handler.hpp"

namespace dalk::api {

std::string describe(const google::protobuf::Message& message) {
  return message.GetTypeName() + " {" + message.ShortDebugString() + "}";
}
std::string describe(std::uint32_t value) { return std::to_string(value); }
std::string describe(bool value) { return value ? "true" : "false"; }
std::string describe(const std::string& value) { return "\"" + value + "\""; }

}  // namespace dalk::api
