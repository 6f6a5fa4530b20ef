/*
 * Answers gRPC server reflection calls from a descriptor set embedded in the binary. The first
 * valid call builds a process-wide `Schema`, which later calls only read. `serve` runs one stream:
 * it checks path and encoding, feeds body chunks to a deframer, and passes each decoded message to
 * `answer`. The set of file names already sent lives as long as the stream and lets `answer` leave
 * out files the client has.
 */
#include "dalk/grpc/call.hpp"
#include "dalk/grpc/codec.hpp"
#include "dalk/grpc/layers.hpp"

#include "dalk/shared/log.hpp"
#include "grpc/reflection/v1alpha/reflection.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <boost/system/system_error.hpp>

#include <cstdlib>
#include <map>
#include <set>

namespace dalk::grpc {

namespace detail {
extern const unsigned char kApiDescriptorSet[];
extern const std::size_t kApiDescriptorSet_size;
}  // namespace detail

std::string_view api_descriptor_set() {
  return {reinterpret_cast<const char*>(detail::kApiDescriptorSet), detail::kApiDescriptorSet_size};
}

namespace {

namespace pb = google::protobuf;
namespace rfl = ::grpc::reflection::v1alpha;

// The schema as reflection serves it, built once from the embedded set.
struct Schema {
  // Owns the descriptors that the lookups in `answer` return, so those pointers stay valid as long
  // as the static `Schema` instance.
  pb::DescriptorPool pool;
  std::map<std::string, std::string, std::less<>> files;  // name -> serialized FileDescriptorProto
  std::vector<std::string> services;

  Schema() {
    pb::FileDescriptorSet set;
    const std::string_view bytes = api_descriptor_set();
    if (!set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) die();
    for (const auto& file : set.file()) {
      // The pool resolves imports against files it already holds, so the embedded set must list
      // each file after its dependencies; otherwise the build fails and the process aborts.
      if (pool.BuildFile(file) == nullptr) die();
      files.emplace(file.name(), file.SerializeAsString());
      for (const auto& service : file.service()) {
        // Package `a.b` with service `C` gives `a.b.C`; without a package it is plain `C`, with no
        // leading dot.
        services.push_back(file.package().empty() ? service.name() : file.package() + "." + service.name());
      }
    }
    services.emplace_back(kReflectionServiceName);
  }

  [[noreturn]] static void die() {
    log::error("dalk::web::grpc", "BUG: Unable to decode reflection descriptor");
    std::abort();
  }
};

const Schema& schema() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for the constructor.
  static const Schema instance;
  return instance;
}

void set_error(rfl::ServerReflectionResponse& out, Code code, std::string message) {
  auto* error = out.mutable_error_response();
  error->set_error_code(static_cast<int>(code));
  error->set_error_message(std::move(message));
}

// The file and every file it needs that this stream has not sent yet.
void add_file_with_deps(const pb::FileDescriptor* file, std::set<std::string>& sent,
                        rfl::FileDescriptorResponse& out) {
  // Uses an explicit stack instead of recursion. If A imports B and C, and C imports B, the order
  // sent is A, C, B, and the second B on the stack is skipped.
  std::vector<const pb::FileDescriptor*> pending{file};
  while (!pending.empty()) {
    const pb::FileDescriptor* next = pending.back();
    pending.pop_back();
    // A name already in `sent` had its imports queued when it was inserted, so they need no second
    // visit. Asking again for the same file on one stream therefore yields a reply with an empty
    // file list.
    if (!sent.insert(next->name()).second) continue;
    // The lookup can't miss: the pool was filled from the same set as `files`, so each dependency
    // has an entry.
    out.add_file_descriptor_proto(schema().files.find(next->name())->second);
    for (int i = 0; i < next->dependency_count(); ++i) pending.push_back(next->dependency(i));
  }
}

// A failed lookup becomes an error inside the reply, not a gRPC status, so the stream goes on to
// the next request.
rfl::ServerReflectionResponse answer(const rfl::ServerReflectionRequest& request,
                                     std::set<std::string>& sent) {
  const Schema& s = schema();
  rfl::ServerReflectionResponse out;
  out.set_valid_host(request.host());
  *out.mutable_original_request() = request;
  switch (request.message_request_case()) {
    case rfl::ServerReflectionRequest::kListServices:
      for (const auto& name : s.services) out.mutable_list_services_response()->add_service()->set_name(name);
      break;
    case rfl::ServerReflectionRequest::kFileByFilename:
      if (const auto* file = s.pool.FindFileByName(request.file_by_filename())) {
        add_file_with_deps(file, sent, *out.mutable_file_descriptor_response());
      } else {
        set_error(out, Code::NotFound, "File not found.");
      }
      break;
    case rfl::ServerReflectionRequest::kFileContainingSymbol:
      if (const auto* file = s.pool.FindFileContainingSymbol(request.file_containing_symbol())) {
        add_file_with_deps(file, sent, *out.mutable_file_descriptor_response());
      } else {
        set_error(out, Code::NotFound, "Symbol not found.");
      }
      break;
    case rfl::ServerReflectionRequest::kFileContainingExtension:
      set_error(out, Code::NotFound, "Extension not found.");
      break;
    case rfl::ServerReflectionRequest::kAllExtensionNumbersOfType:
      if (s.pool.FindMessageTypeByName(request.all_extension_numbers_of_type()) != nullptr) {
        // Only the type name is filled in; the list of extension numbers stays empty.
        out.mutable_all_extension_numbers_response()->set_base_type_name(
            request.all_extension_numbers_of_type());
      } else {
        set_error(out, Code::NotFound, "Type not found.");
      }
      break;
    default:
      set_error(out, Code::Unimplemented, "Request type not supported.");
      break;
  }
  return out;
}

// Full duplex: every request message is answered as soon as it is read.
boost::asio::awaitable<void> serve(web::Request& request, web::Response& response) {
  const std::string_view path = request.path;
  if (path != "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo") {
    co_await send_unimplemented(response);
    co_return;
  }
  // Checked before the first body read, so a compressed stream is refused without decoding
  // anything.
  if (const std::string* encoding = request.headers.find("grpc-encoding");
      encoding != nullptr && *encoding != "identity") {
    Status status(Code::Unimplemented,
                  "Content is compressed with `" + *encoding + "` which isn't supported");
    status.metadata.add("grpc-accept-encoding", "identity");
    co_await send_status(response, status);
    co_return;
  }
  Limits limits;
  StreamWriter writer(response, limits);
  Deframer deframer = request_deframer(request, limits);
  std::set<std::string> sent;
  bool started = false;
  rfl::ServerReflectionRequest message;
  Status end;
  while (end.ok()) {
    std::optional<std::string> chunk;
    try {
      chunk = co_await request.read_body_chunk();
    } catch (const boost::system::system_error& error) {
      // A cancelled request has nobody to answer. Broken body framing is rethrown only while no
      // reply has started; after that the stream ends with a status instead.
      if (request.cancelled() || (!started && body_framing_broken(error))) throw;
      end = body_read_status(error);
      break;
    }
    if (!chunk) {
      // Leftover bytes at the end of the body mean a message was cut short; a body ending on a
      // message boundary leaves `end` OK.
      if (deframer.has_partial()) end = Status(Code::Internal, "Unexpected EOF decoding stream.");
      break;
    }
    deframer.feed(*chunk);
    // One chunk may hold several messages, or only part of one. Replies collect in `writer` and go
    // out together after this loop, so those made before a bad message are still sent ahead of the
    // error status.
    while (true) {
      auto next = next_message(request, deframer);
      if (!next) {
        end = next.error();
        break;
      }
      if (!*next) break;
      if (auto decoded = decode_message(**next, message); !decoded) {
        end = Status(Code::Internal, decoded.error().text());
        break;
      }
      rfl::ServerReflectionResponse reply = answer(message, sent);
      writer.append(reply);
    }
    deframer.release_consumed();
    if (writer.has_buffered()) {
      if (!started) {
        started = true;
        web::Headers no_metadata;
        co_await writer.start(std::move(no_metadata));
      }
      co_await writer.flush();
    }
  }
  if (!started) {
    // A stream without requests still needs a head before `finish` can send the OK status; an
    // error before any reply is sent as a status alone.
    if (end.ok()) {
      web::Headers no_metadata;
        co_await writer.start(std::move(no_metadata));
    } else {
      co_await send_status(response, end);
      co_return;
    }
  }
  co_await writer.finish(end);
}

}  // namespace

web::Handler reflection_service() {
  // The schema (half a MiB of descriptors) is built by the first reflection
  // call, not held from start-up by a daemon that may never be asked; the
  // reflection tests build it from the same embedded set.
  return [](web::Request& request, web::Response& response) { return serve(request, response); };
}

}  // namespace dalk::grpc
