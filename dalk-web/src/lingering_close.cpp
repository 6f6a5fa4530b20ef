#include "lingering_close.hpp"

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

void LingeringClose::bound(LingerBounds bounds, std::function<void()> expire) {
  if (ended_) return;
  const auto end = Clock::now() + bounds.time;
  bytes_left_ = begun_ ? std::min(bytes_left_, bounds.bytes) : bounds.bytes;
  if (begun_ && deadline_.expiry() <= end) return;
  begun_ = true;
  // Moving the end drops the wait for the later one.
  deadline_.expires_at(end);
  deadline_.async_wait([expire = std::move(expire)](const boost::system::error_code& ec) {
    if (!ec) expire();
  });
  rest_.cancel();
}

asio::awaitable<std::uint64_t> LingeringClose::drain(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer) {
  std::uint64_t dropped = 0;
  boost::system::error_code ec;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  ec = {};
  while (!ended_ && bytes_left_ > 0) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_left_));
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(buffer, room), asio::redirect_error(asio::use_awaitable, ec));
    bytes_left_ -= n;
    dropped += n;
    // The client closed its side, the connection failed, or the end came.
    if (ec) co_return dropped;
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
