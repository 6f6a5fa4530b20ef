/*
 * Reads the request messages of a gRPC call and sends its replies and status. Incoming chunks go
 * through a Deframer and next_message, and read_request decodes the first message for the handler.
 * A single reply leaves through send_unary, a stream through StreamWriter in the order start,
 * append and flush, finish. Failures become a Status, while cancelled requests and broken body
 * framing stay exceptions for the caller.
 */
#include "dalk/grpc/call.hpp"

#include <boost/asio/error.hpp>

#include "dalk/grpc/codec.hpp"

#include <google/protobuf/message.h>

#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <memory>

namespace dalk::grpc {

namespace {
constexpr std::string_view kGrpcContentType = "application/grpc";

Status decode_status(const DecodeError& error) { return Status(Code::Internal, error.text()); }

Status body_too_large() { return Status(Code::ResourceExhausted, "Request body is too large"); }
}  // namespace

bool body_framing_broken(const boost::system::system_error& error) {
  return error.code() == boost::system::errc::bad_message;
}

// Callers rethrow cancellation and broken framing first. What is left is told apart by error code,
// and a code not listed here counts as a body that ended too early.
Status body_read_status(const boost::system::system_error& error) {
  if (error.code() == boost::asio::error::message_size) return body_too_large();
  if (error.code() == boost::asio::error::no_buffer_space) {
    return request_memory_exhausted();
  }
  if (error.code() == boost::asio::error::invalid_argument) {
    return Status(Code::InvalidArgument, "Request body is not valid base64");
  }
  return Status(Code::Internal, "Unexpected EOF decoding stream.");
}

namespace {
// Request bytes held in the name of the request's client.
web::RequestMemory::Hold request_hold(const web::Request& request, const Limits& limits) {
  if (limits.memory == nullptr) return {};
  return web::RequestMemory::Hold(*limits.memory, request.peer ? request.peer->ip : "");
}
}  // namespace

Deframer request_deframer(const web::Request& request, const Limits& limits) {
  return Deframer(limits.max_decoding, request_hold(request, limits));
}

tl::expected<std::optional<std::string_view>, Status> next_message(web::Request& request, Deframer& deframer) {
  // Asks the request about the bytes the current frame still lacks before looking at the frame, so
  // a refusal here wins over the Deframer's own errors.
  if (!request.expect_body(deframer.awaited())) return tl::unexpected(body_too_large());
  return deframer.next();
}

// Reads the body to its end even after the first message is decoded, because a later broken
// message fails the call too. Returns an Ok status once `message` is filled. On failure `message`
// may hold part of the data.
boost::asio::awaitable<Status> read_request(web::Request& request, const Limits& limits,
                                            google::protobuf::Message& message) {
  // An absent grpc-encoding field means the same as "identity".
  if (const std::string* encoding = request.headers.find("grpc-encoding");
      encoding != nullptr && *encoding != "identity") {
    Status status(Code::Unimplemented,
                  fmt::format("Content is compressed with `{}` which isn't supported", *encoding));
    status.metadata.add("grpc-accept-encoding", "identity");
    co_return status;
  }
  Deframer deframer = request_deframer(request, limits);
  // The message taken, while the rest of the body is awaited.
  web::RequestMemory::Hold first_message = request_hold(request, limits);
  bool have_message = false;
  // Made on the first extra message, so a normal unary call does not pay for it. decode_message
  // clears it before each reuse.
  std::unique_ptr<google::protobuf::Message> scratch;
  while (true) {
    std::optional<std::string> chunk;
    try {
      chunk = co_await request.read_body_chunk();
    } catch (const boost::system::system_error& error) {
      if (request.cancelled() || body_framing_broken(error)) throw;
      co_return body_read_status(error);
    }
    if (!chunk) break;
    deframer.feed(*chunk);
    // One chunk can hold several frames or a piece of one, so frames are taken until next gives an
    // empty optional.
    while (true) {
      auto next = next_message(request, deframer);
      if (!next) co_return next.error();
      if (!*next) break;
      if (!have_message) {
        if (auto decoded = decode_message(**next, message); !decoded) {
          co_return decode_status(decoded.error());
        }
        have_message = true;
        // The hold counts the encoded size of the message, since the Deframer may give up its own
        // room while the body is still being read.
        if (!first_message.resize((*next)->size())) co_return request_memory_exhausted();
      } else {
        // Later messages must decode too, but only the first one is used.
        if (!scratch) scratch.reset(message.New());
        if (auto decoded = decode_message(**next, *scratch); !decoded) {
          co_return decode_status(decoded.error());
        }
      }
    }
    // Must follow the inner loop: the views from next point into the buffer that this call may
    // clear or move.
    deframer.release_consumed();
  }
  // Checked before have_message, so a body cut inside its only frame is reported as an early end
  // and not as a missing message.
  if (deframer.has_partial()) co_return Status(Code::Internal, "Unexpected EOF decoding stream.");
  if (!have_message) co_return Status(Code::Internal, "Missing request message.");
  co_return Status();
}

// Reads and drops the rest of the body. A read error just ends the loop, except for cancellation
// and broken framing, which go on to the caller.
boost::asio::awaitable<void> discard_body(web::Request& request) {
  try {
    while (co_await request.read_body_chunk()) {
    }
  } catch (const boost::system::system_error& error) {
    if (request.cancelled() || body_framing_broken(error)) throw;
  }
}

// Answers with headers alone and no message. HTTP status stays 200 for failed calls too, since
// gRPC carries the result in grpc-status.
boost::asio::awaitable<void> send_status(web::Response& response, const Status& status) {
  response.status = 200;
  response.headers.set("content-type", std::string(kGrpcContentType));
  append_status_fields(status, response.headers);
  co_await response.finish();
}

namespace {
void add_reply_metadata(web::Response& response, const web::Headers& metadata) {
  response.status = 200;
  for (const auto& field : metadata) {
    // A reply cannot set the call's own fields through its metadata.
    if (!is_reserved_metadata(field.name)) response.headers.add(field.name, field.value);
  }
  response.headers.add("content-type", std::string(kGrpcContentType));
}

// Frames `message` at the end of `buffer`; a status when it is over the limit.
Status append_frame(std::string& buffer, google::protobuf::Message& message, const Limits& limits) {
  clear_negative_zeros(message);
  const std::size_t offset = buffer.size();
  // The length is known after encoding, so room for the header is left first and filled in last.
  // This spares a second buffer.
  buffer.append(kFrameHeaderSize, '\0');
  append_encoded(message, buffer);
  const std::size_t length = buffer.size() - offset - kFrameHeaderSize;
  if (length > limits.max_encoding) {
    // Cuts off this frame alone; frames already waiting in a stream's buffer stay whole.
    buffer.resize(offset);
    return Status(Code::OutOfRange,
                  fmt::format("Error, encoded message length too large: found {} bytes, the "
                              "limit is: {} bytes",
                              length, limits.max_encoding));
  }
  patch_frame_header(buffer, offset);
  return Status();
}

web::Headers ok_trailers() {
  web::Headers trailers;
  trailers.add("grpc-status", "0");
  return trailers;
}
}  // namespace

boost::asio::awaitable<void> send_unary(web::Response& response, web::Headers metadata,
                                        google::protobuf::Message& reply, const Limits& limits) {
  // Sized by the encoding itself: most replies are a few bytes.
  std::string body;
  // Encoding comes before any change to the response, so a reply over the limit can still be
  // answered with a plain status.
  if (Status status = append_frame(body, reply, limits); !status.ok()) {
    co_await send_status(response, status);
    co_return;
  }
  add_reply_metadata(response, metadata);
  co_await response.write(std::move(body));
  co_await response.finish(ok_trailers());
}

boost::asio::awaitable<void> send_unimplemented(web::Response& response) {
  response.status = 200;
  response.headers.add("grpc-status", "12");
  response.headers.add("content-type", std::string(kGrpcContentType));
  co_await response.finish();
}

StreamWriter::StreamWriter(web::Response& response, const Limits& limits)
    : response_(response), limits_(limits) {
  buffer_.reserve(kBufferCapacity);
}

// Sends the head before any item. After that an error can reach the client through the trailers
// given to finish.
boost::asio::awaitable<void> StreamWriter::start(web::Headers metadata) {
  add_reply_metadata(response_, metadata);
  co_await response_.send_head();
}

// Only fills the buffer; nothing is sent until flush or finish.
Status StreamWriter::append(google::protobuf::Message& item) { return append_frame(buffer_, item, limits_); }

boost::asio::awaitable<void> StreamWriter::flush() {
  if (buffer_.empty()) co_return;
  std::string chunk;
  chunk.reserve(kBufferCapacity);
  // Leaves buffer_ empty and with room reserved before the write suspends, while the old bytes
  // move into the response.
  chunk.swap(buffer_);
  co_await response_.write(std::move(chunk));
}

boost::asio::awaitable<void> StreamWriter::finish(const Status& status) {
  // Items still buffered go out before the trailers, also when the status is an error.
  co_await flush();
  web::Headers trailers;
  append_status_fields(status, trailers);
  co_await response_.finish(std::move(trailers));
}

}  // namespace dalk::grpc
