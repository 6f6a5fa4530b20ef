#pragma once
// The end of a connection whose client may still be sending: the sending
// side is shut and what still comes is read and dropped before the close,
// since a close with unread bytes makes the kernel answer with a reset that
// can overtake the last answer (or goodbye) just written. Each lingering
// close has an absolute end in time and in bytes, whatever the client
// sends; both protocols close this way.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace dalk::web::detail {

class ChunkedBody;

// How long, from its start, and how much a lingering close may take.
struct LingerBounds {
  std::chrono::milliseconds time;
  std::uint64_t bytes;
};

// A connection closed to make room, or one whose client sent what the
// server will not read (a head it refused, a body of unknown or too great a
// length): what a client sends across the close.
inline constexpr LingerBounds kShortLinger{std::chrono::milliseconds(2000), 1024 * 1024};
// After an early answer whose body still comes, on either protocol: a rest
// up to this many times the body limit is taken, in this long at most, so
// that the client finishes sending and reads the answer (a browser reads it
// only then, and some HTTP/2 clients count an unsent body against their
// session for good).
inline constexpr std::uint64_t kBodyDrainBodies = 2;
inline constexpr std::chrono::milliseconds kBodyDrainTime{10000};

// The bounds of the close after an answer whose request body may still be
// coming: `body_rest`, the bytes of it the client has yet to send when the
// length is known. A rest up to kBodyDrainBodies times `max_body_size` is
// taken whole;
// beyond, the client could not finish anyway, and only the short linger's
// bytes are taken.
LingerBounds linger_after_answer(std::optional<std::uint64_t> body_rest, std::uint64_t max_body_size);
// The same after an answer whose chunked body may still be coming, its
// framing followed by `chunks` (which the drain is then given): its chunks
// are taken up to kBodyDrainBodies times `max_body_size` of data in all, in
// the bytes of the longest rest of known length. Only the short linger's
// bytes are taken for one whose framing broke (it has no end to find) or
// whose own content announced a size of `announced` data bytes in all
// beyond that (the client could not finish).
LingerBounds linger_after_chunked_answer(ChunkedBody& chunks, std::uint64_t announced, std::uint64_t max_body_size);

class LingeringClose {
 public:
  explicit LingeringClose(const boost::asio::any_io_executor& executor) : deadline_(executor), rest_(executor) {}

  // The close begins, or is bounded again: its end comes `bounds.time` from
  // now and it drops at most `bounds.bytes` more, unless what it already
  // has is less. At its end, `expire` (the connection's forced close) runs,
  // wherever the connection is in its close.
  void bound(LingerBounds bounds, std::function<void()> expire);
  bool begun() const { return begun_; }

  // Shuts the sending side, then reads and drops what comes into `buffer`
  // until the client closes its side, a read fails or the end comes. Past
  // its bytes, a client still sending is no longer read: it waits on its
  // window, where it reads the answer, until the end. The bytes dropped.
  //
  // With `chunks`, a chunked body's framing is followed chunk by chunk,
  // from the bytes `read` before the drain on: once the body has ended,
  // what comes after it is taken as after any answer; a chunk past the
  // body's limit leaves only the short linger from there (the client could
  // not finish anyway); a malformed one ends the drain at once.
  boost::asio::awaitable<std::uint64_t> drain(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer buffer,
                                              ChunkedBody* chunks = nullptr, std::string_view read = {});

  // The connection ended otherwise (closed, forced): nothing waits for the
  // end any more, and `expire` does not run.
  void end();

 private:
  // `read` through the framing of `chunks`, bounding the rest by what it
  // shows; false when the drain is to end at once.
  bool follow(ChunkedBody& chunks, std::string_view read);

  std::function<void()> expire_;
  boost::asio::steady_timer deadline_;
  boost::asio::steady_timer rest_;  // waits out the time past the bytes
  bool begun_ = false;
  bool ended_ = false;
  std::uint64_t bytes_left_ = 0;
};

}  // namespace dalk::web::detail
