#pragma once
// gRPC status: the answer of every failed call, and how it travels in HTTP
// fields (percent-encoded message, base64 details).

#include "dalk/web/transport.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dalk::grpc {

enum class Code : int {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "OK", "INVALID_ARGUMENT", ...; "UNKNOWN_CODE" for numbers outside 0..16.
std::string_view code_name(int code);

struct Status {
  Code code = Code::Ok;
  std::string message;
  std::string details;   // serialized google.rpc.Status, empty when none
  web::Headers metadata;

  Status() = default;
  Status(Code c, std::string msg) : code(c), message(std::move(msg)) {}

  bool ok() const { return code == Code::Ok; }
};

// One field that failed its check: sent as a google.rpc.BadRequest detail.
struct FieldViolation {
  std::string field;
  std::string description;
};

// A status carrying a BadRequest detail with these violations, in order.
Status invalid_argument(std::string message, const std::vector<FieldViolation>& violations);

// Bytes below 0x20, from 0x7F up, and ` "#%<>?{}` plus space become %XX.
// dalk::percent_decode reads it back.
std::string percent_encode(std::string_view message);

// Standard alphabet; encode with or without padding, decode accepts both.
std::string base64_encode(std::string_view data, bool pad);
bool base64_decode(std::string_view text, std::string& out);

// Names a reply may not set in its metadata: the call's own fields.
bool is_reserved_metadata(std::string_view name);

// The fields of a status in the order they are sent: metadata (reserved
// names dropped), grpc-status, grpc-message when not empty,
// grpc-status-details-bin when there are details.
void append_status_fields(const Status& status, web::Headers& out);

}  // namespace dalk::grpc
