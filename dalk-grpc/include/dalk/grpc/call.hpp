#pragma once
// What a handler operation receives and returns, and the steps of a method
// call that every method shares: reading the one request message, answering
// with a reply, a reply stream or a status.

#include "dalk/grpc/framing.hpp"
#include "dalk/grpc/status.hpp"
#include "dalk/web/transport.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace google::protobuf {
class Message;
}

namespace dalk::grpc {

// The request envelope: the request's headers as metadata, the decoded
// message and the extensions the layers in front attached (the login session
// among them).
template <typename M>
struct CallRequest {
  web::Headers metadata;
  M message;
  web::Extensions& extensions;
};

// A successful unary answer: headers to send and the reply message.
template <typename M>
struct Reply {
  web::Headers metadata;
  M message;
};

template <typename M>
using UnaryResult = tl::expected<Reply<M>, Status>;

// The items of a server-streaming reply: each a message or the status that
// ends the stream. Dropping the stream ends whatever produces its items.
template <typename M>
class ReplyStream {
 public:
  using Item = tl::expected<M, Status>;
  virtual ~ReplyStream() = default;
  // The next item; nothing once the stream has ended.
  virtual boost::asio::awaitable<std::optional<Item>> next() = 0;
  // True when next() would complete at once. Items that are ready together
  // travel in one body chunk; a stream that cannot tell sends each alone.
  virtual bool ready() const { return false; }
};

template <typename M>
struct StreamReply {
  web::Headers metadata;
  std::unique_ptr<ReplyStream<M>> stream;
};

template <typename M>
using StreamResult = tl::expected<StreamReply<M>, Status>;

struct Limits {
  std::size_t max_decoding = kDefaultMaxDecodingSize;
  std::size_t max_encoding = std::numeric_limits<std::uint32_t>::max();
  // Where request messages being assembled are accounted; null: unbounded.
  web::RequestMemory* memory = &web::RequestMemory::process();
};

// The deframer of a request's body, its buffer held against `limits.memory`
// in the name of the request's client.
Deframer request_deframer(const web::Request& request, const Limits& limits);

// The next whole message of the body fed to `deframer`, nothing when more
// is needed, or the status that ends the call. What a frame's header
// announces is told to the body first: a frame the body cannot hold within
// its size limit ends the call as a body over that limit (RESOURCE_EXHAUSTED,
// whichever framing carries the body) before the message's own limit is
// judged, and the rest of the body is not read.
tl::expected<std::optional<std::string_view>, Status> next_message(web::Request& request, Deframer& deframer);

// Refuses compressed requests, reads the body to its end and decodes its
// first message into `message`; later messages are decoded and dropped.
// A non-OK status is the call's answer.
boost::asio::awaitable<Status> read_request(web::Request& request, const Limits& limits,
                                            google::protobuf::Message& message);

// The answer to a request body that could not be read: RESOURCE_EXHAUSTED
// when it was over the transport's size limit, INVALID_ARGUMENT when its
// text form was not base64, otherwise INTERNAL "Unexpected EOF decoding stream.".
Status body_read_status(const boost::system::system_error& error);

// Whether the request body's framing broke (HTTP/1.1): not an answer of
// the call's own; rethrown before a head is sent, the transport answers 400
// and closes the connection, as for any other request.
bool body_framing_broken(const boost::system::system_error& error);

// Reads what is left of the body and drops it, so an answer sent before
// the body was complete reaches the client with its stream ended cleanly.
// A body refused as over the size limit is not read further.
boost::asio::awaitable<void> discard_body(web::Request& request);

// Trailers-only answer of a failed call.
boost::asio::awaitable<void> send_status(web::Response& response, const Status& status);

// HTTP 200, the reply metadata, one message frame, trailer grpc-status 0.
boost::asio::awaitable<void> send_unary(web::Response& response, web::Headers metadata,
                                        google::protobuf::Message& reply, const Limits& limits);

// The answer to a path that names no method of a service.
boost::asio::awaitable<void> send_unimplemented(web::Response& response);

// Writes the frames of a streamed reply, gathering them into chunks.
class StreamWriter {
 public:
  StreamWriter(web::Response& response, const Limits& limits);
  boost::asio::awaitable<void> start(web::Headers metadata);
  // Frames one item; a non-OK status when it is too large to send.
  Status append(google::protobuf::Message& item);
  bool has_buffered() const { return !buffer_.empty(); }
  bool full() const { return buffer_.size() >= kYieldThreshold; }
  boost::asio::awaitable<void> flush();
  // Sends what is buffered, then the trailers with this status.
  boost::asio::awaitable<void> finish(const Status& status);

 private:
  web::Response& response_;
  Limits limits_;
  std::string buffer_;
};

template <typename M>
boost::asio::awaitable<void> send_stream(web::Response& response, StreamReply<M> reply,
                                         const Limits& limits) {
  StreamWriter writer(response, limits);
  co_await writer.start(std::move(reply.metadata));
  ReplyStream<M>& stream = *reply.stream;
  while (true) {
    if (writer.has_buffered() && !stream.ready()) co_await writer.flush();
    std::optional<typename ReplyStream<M>::Item> item = co_await stream.next();
    if (!item) {
      co_await writer.finish(Status());
      co_return;
    }
    if (!item->has_value()) {
      co_await writer.finish(item->error());
      co_return;
    }
    if (Status status = writer.append(**item); !status.ok()) {
      co_await writer.finish(status);
      co_return;
    }
    if (writer.full()) co_await writer.flush();
  }
}

}  // namespace dalk::grpc
