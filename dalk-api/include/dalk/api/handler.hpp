#pragma once
// What every API handler interface is written with: the call envelope and
// results of the gRPC core, the empty message, and the stub base that
// answers UNIMPLEMENTED for services whose bodies are not in place.
//
// Requests and replies that are a bare well-known wrapper reach handlers as
// plain values: google.protobuf.UInt32Value as std::uint32_t, BoolValue as
// bool, StringValue as std::string (an absent value reads as 0, false or "").

#include <google/protobuf/empty.pb.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "dalk/grpc/call.hpp"

namespace google::protobuf {
class Message;
}

namespace dalk::api {

using grpc::CallRequest;
using grpc::Code;
using grpc::Reply;
using grpc::ReplyStream;
using grpc::Status;
using grpc::StreamReply;
using grpc::StreamResult;
using grpc::UnaryResult;
using Empty = google::protobuf::Empty;

template <typename M>
using Call = boost::asio::awaitable<UnaryResult<M>>;
template <typename M>
using StreamCall = boost::asio::awaitable<StreamResult<M>>;

// A reply without metadata.
template <typename M>
UnaryResult<M> reply(M message) {
  return Reply<M>{{}, std::move(message)};
}
inline UnaryResult<Empty> empty_reply() { return reply(Empty()); }

// The status as a failed result of any kind.
inline tl::unexpected<Status> fail(Code code, std::string message) {
  return tl::unexpected<Status>(Status(code, std::move(message)));
}
inline tl::unexpected<Status> fail(Status status) {
  return tl::unexpected<Status>(std::move(status));
}

// A call that completes at once with this status.
template <typename M>
Call<M> answer_with(Status status) {
  co_return fail(std::move(status));
}

// Text form of a request for a stub's observer.
std::string describe(const google::protobuf::Message& message);
std::string describe(std::uint32_t value);
std::string describe(bool value);
std::string describe(const std::string& value);

// Sees every call a stub answers: the handler operation's name and the
// decoded request.
using CallObserver = std::function<void(std::string_view operation, std::string request)>;

// Base of the stub handler objects: every operation answers UNIMPLEMENTED.
class StubHandler {
 public:
  explicit StubHandler(CallObserver observer = {}) : observer_(std::move(observer)) {}

 protected:
  template <typename R, typename Q>
  Call<R> answer(std::string_view operation, const Q& request) const {
    if (observer_) observer_(operation, describe(request));
    return unimplemented<R>();
  }
  template <typename R, typename Q>
  StreamCall<R> answer_stream(std::string_view operation, const Q& request) const {
    if (observer_) observer_(operation, describe(request));
    return unimplemented_stream<R>();
  }

 private:
  template <typename R>
  static Call<R> unimplemented() {
    co_return fail(Code::Unimplemented, "Not implemented");
  }
  template <typename R>
  static StreamCall<R> unimplemented_stream() {
    co_return fail(Code::Unimplemented, "Not implemented");
  }

  CallObserver observer_;
};

}  // namespace dalk::api
