#include "lingering_close.hpp"

#include "chunked_body.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace dalk::web::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

LingerBounds linger_after_answer(std::optional<std::uint64_t> body_rest, std::uint64_t max_body_size) {
  if (!body_rest || *body_rest / kBodyDrainBodies > max_body_size) return kShortLinger;
  // What the client sends beyond its body is dropped as after any close.
  return {kBodyDrainTime, *body_rest + kShortLinger.bytes};
}

LingerBounds linger_after_chunked_answer(ChunkedBody& chunks, std::uint64_t announced, std::uint64_t max_body_size) {
  if (chunks.state() == ChunkedBody::State::Malformed || announced / kBodyDrainBodies > max_body_size) {
    return kShortLinger;
  }
  chunks.allow(kBodyDrainBodies * max_body_size);
  return linger_after_answer(kBodyDrainBodies * max_body_size, max_body_size);
}

void LingeringClose::bound(LingerBounds bounds, std::function<void()> expire) {
  if (ended_) return;
  const auto end = Clock::now() + bounds.time;
  bytes_left_ = begun_ ? std::min(bytes_left_, bounds.bytes) : bounds.bytes;
  expire_ = std::move(expire);
  if (begun_ && deadline_.expiry() <= end) return;
  begun_ = true;
  // Moving the end drops the wait for the later one.
  deadline_.expires_at(end);
  deadline_.async_wait([expire = expire_](const boost::system::error_code& ec) {
    if (!ec) expire();
  });
  rest_.cancel();
}

bool LingeringClose::follow(ChunkedBody& chunks, std::string_view read) {
  if (!chunks.reading()) return true;  // what comes is only dropped
  chunks.skip(read);
  switch (chunks.state()) {
    case ChunkedBody::State::Reading:
      return true;
    case ChunkedBody::State::Done:
      // Nothing of the body is left to come, as a rest of length 0.
      bound({kBodyDrainTime, kShortLinger.bytes}, expire_);
      return true;
    case ChunkedBody::State::TooLarge:
      bound(kShortLinger, expire_);
      return true;
    case ChunkedBody::State::Malformed:
      return false;
  }
  return false;
}

asio::awaitable<std::uint64_t> LingeringClose::drain(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer,
                                                     ChunkedBody* chunks, std::string_view read) {
  std::uint64_t dropped = 0;
  boost::system::error_code ec;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  ec = {};
  if (chunks != nullptr && !follow(*chunks, read)) co_return dropped;
  while (!ended_ && bytes_left_ > 0) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_left_));
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(buffer, room), asio::redirect_error(asio::use_awaitable, ec));
    bytes_left_ -= n;
    dropped += n;
    // The client closed its side, the connection failed, or the end came.
    if (ec) co_return dropped;
    if (chunks != nullptr && !follow(*chunks, {static_cast<const char*>(buffer.data()), n})) co_return dropped;
  }
  while (!ended_ && Clock::now() < deadline_.expiry()) {
    rest_.expires_at(deadline_.expiry());
    co_await rest_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return dropped;
}

void LingeringClose::end() {
  ended_ = true;
  deadline_.cancel();
  rest_.cancel();
}

}  // namespace dalk::web::detail
