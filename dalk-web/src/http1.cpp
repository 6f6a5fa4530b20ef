// HTTP/1.x connections: Beast parses the requests, responses are framed here
// (content-length, chunked, or close-delimited for HTTP/1.0).

#include "chunked_body.hpp"
#include "connection.hpp"

#include "dalk/shared/log.hpp"
#include "dalk/shared/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/container/static_vector.hpp>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <ctime>
#include <optional>

namespace dalk::web::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::use_awaitable;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kMaxDiscardedBody = 256 * 1024;

// What one write sends: the head, a chunk's framing, the bytes, the end.
using WriteBuffers = boost::container::static_vector<asio::const_buffer, 4>;

// "Wed, 16 Dec 2026 21:20:49 GMT", computed at most once a second per thread.
std::string_view http_date() {
  thread_local std::time_t cached_second = 0;
  thread_local std::array<char, 64> text{};
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    const std::string formatted = dalk::http_date(now);
    length = formatted.copy(text.data(), text.size());
    cached_second = now;
  }
  return {text.data(), length};
}

// Appends the pieces with one growth of `out`: a response head is built
// from some dozens of short pieces.
void append_all(std::string& out, std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (auto piece : pieces) size += piece.size();
  std::size_t at = out.size();
  out.resize(at + size);
  for (auto piece : pieces) {
    std::memcpy(out.data() + at, piece.data(), piece.size());
    at += piece.size();
  }
}

bool status_has_body(int status) { return !(status < 200 || status == 204 || status == 304); }

// Assigns rather than replaces the strings: a connection's request reuses
// their room from one request to the next.
void split_target(Request& request) {
  std::string_view target = request.target;
  std::string_view rest = target;
  request.scheme.clear();
  request.authority.clear();
  request.query.clear();
  if (!target.empty() && target.front() != '/' && target != "*") {
    // Absolute form: scheme://authority/path?query
    auto scheme_end = target.find("://");
    if (scheme_end != std::string_view::npos) {
      request.scheme.assign(target.substr(0, scheme_end));
      auto after = target.substr(scheme_end + 3);
      auto path_start = after.find_first_of("/?");
      request.authority.assign(after.substr(0, path_start));
      rest = path_start == std::string_view::npos ? std::string_view{} : after.substr(path_start);
    }
  }
  auto q = rest.find('?');
  request.path.assign(rest.substr(0, q));
  if (q != std::string_view::npos) request.query.assign(rest.substr(q + 1));
  if (request.path.empty()) request.path = "/";
}

// The memory of one request head's parse: taken from a block kept with the
// connection and given back all at once when the next head is read, so a
// keep-alive connection parses its requests without the heap.
class HeadArena {
 public:
  void* allocate(std::size_t size, std::size_t align) {
    const std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (align <= alignof(std::max_align_t) && at + size <= block_.size()) {
      used_ = at + size;
      return block_.data() + at;
    }
    // A head larger than the block: its further pieces come from the heap,
    // until the next head.
    overflow_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(
        (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)));
    return overflow_.back().get();
  }
  void reset() {
    used_ = 0;
    overflow_.clear();
  }

 private:
  // Room for the head of a browser's request.
  alignas(std::max_align_t) std::array<std::byte, 2048> block_;
  std::size_t used_ = 0;
  std::vector<std::unique_ptr<std::max_align_t[]>> overflow_;
};

template <typename T>
class HeadAllocator {
 public:
  using value_type = T;
  explicit HeadAllocator(HeadArena& arena) noexcept : arena_(&arena) {}
  template <typename U>
  HeadAllocator(const HeadAllocator<U>& other) noexcept : arena_(other.arena()) {}
  T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, std::size_t) noexcept {}
  HeadArena* arena() const { return arena_; }
  template <typename U>
  bool operator==(const HeadAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  HeadArena* arena_;
};

using HeadParser = http::request_parser<http::buffer_body, HeadAllocator<char>>;

class Http1Connection final : public Connection,
                              public std::enable_shared_from_this<Http1Connection> {
 public:
  Http1Connection(tcp::socket socket, std::shared_ptr<ServerShared> shared)
      : socket_(std::move(socket)),
        shared_(std::move(shared)),
        watchdog_(socket_.get_executor(), shared_->options.idle_timeout, [this] { force_close(); }),
        watch_event_(socket_.get_executor()),
        lingering_(socket_.get_executor()) {}

  asio::cancellation_slot cancellation_slot() { return cancel_signal_.slot(); }

  void stop_gracefully() override {
    stopping_ = true;
    if (!in_request_) end_connection();
  }
  // Closed to make room while no request is in progress: its client may be
  // sending one on it this moment. Nothing more is read as a request; the
  // sending side is shut, a close before any answer that a browser takes as
  // a reason to send its request again on a new connection, and what still
  // comes is dropped for a moment before the close (no reset while the
  // client may be sending). One in the middle of a request is cut.
  void close_for_room() {
    if (in_request_ || room_closed_ || !socket_.is_open() || !shared_->take_linger()) return force_close();
    room_closed_ = true;
    // One already lingering after an answer goes on, within the end it had
    // and a room close's.
    const bool lingers = lingering_.begun();
    lingering_.bound(kShortLinger, expire_linger());
    if (lingers) return;
    stopping_ = true;
    unread_input_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }
  // A running handler is cancelled and sees its request as cancelled; the
  // descriptor is closed only when run() ends, after the handler.
  void force_close() override {
    if (cancel_flag_) *cancel_flag_ = true;
    if (in_request_) cancel_signal_.emit(asio::cancellation_type::terminal);
    end_connection();
  }

  asio::awaitable<void> run(std::string preread, ConnectionRegistry& registry, ConnectionSlot& slot) {
    auto self = shared_from_this();
    registry.add(self, socket_.get_executor());
    slot_ = &slot;
    slot.set_closer(
        [weak = std::weak_ptr<Http1Connection>(self)] {
          if (auto connection = weak.lock()) connection->force_close();
        },
        [weak = std::weak_ptr<Http1Connection>(self)] {
          if (auto connection = weak.lock()) connection->close_for_room();
        });
    stopping_ = shared_->stopping;
    watchdog_.postpone_while([this] { return slot_->first_request_waits_for_server(); });
    asio::co_spawn(socket_.get_executor(),
                   [self]() -> asio::awaitable<void> { co_await self->watchdog_.run(); },
                   asio::detached);
    asio::co_spawn(socket_.get_executor(),
                   [self]() -> asio::awaitable<void> { co_await self->watch_peer(); },
                   asio::detached);
    peer_ = peer_of(socket_);
    buffer_.commit(asio::buffer_copy(buffer_.prepare(preread.size()), asio::buffer(preread)));
    try {
      while (!stopping_ && !closing_ && socket_.is_open()) {
        if (!co_await serve_one()) break;
      }
    } catch (const std::exception& e) {
      log::trace(kLogTarget, "connection error", {log::str("err", e.what())});
    }
    if (unread_input_ && !closing_ && socket_.is_open()) {
      try {
        co_await linger();
      } catch (const std::exception&) {
        // Cancelled with the connection's task: close at once.
      }
    }
    close();
    if (room_closed_) shared_->end_linger();
    watchdog_.stop();
    watch_event_.notify();
    registry.remove(this);
  }

  // --- used by the request's body source and response sink ---

  asio::awaitable<std::optional<std::string>> read_body() {
    if (closing_ || (cancel_flag_ && *cancel_flag_)) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (parser_->is_done() || (chunked_ && chunked_->state() == ChunkedBody::State::Done)) {
      mark_body_done();
      co_return std::nullopt;
    }
    if (!expect_body(parser_->content_length_remaining().value_or(0))) {
      throw boost::system::system_error(asio::error::message_size);
    }
    if (expects_continue_) {
      expects_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      WriteBuffers buffers;
      buffers.push_back(asio::buffer(kContinue.data(), kContinue.size()));
      co_await write_raw(buffers);
    }
    if (chunked_) co_return co_await read_chunked_body();
    std::string chunk(kReadChunk, '\0');
    for (;;) {
      auto& body = parser_->get().body();
      body.data = chunk.data();
      body.size = chunk.size();
      boost::system::error_code ec;
      watchdog_.arm();
      // Read by the piece, so that the slot sees the client's progress as it
      // comes; the chunk is handed on when full or at the end of the body.
      while (!ec && !parser_->is_done() && parser_->get().body().size > 0) {
        const std::size_t n = co_await http::async_read_some(socket_, buffer_, *parser_,
                                                             asio::redirect_error(use_awaitable, ec));
        took_request(n);
      }
      watchdog_.park();
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        body_broken_ = true;
        mark_body_done();
        if (ec == http::error::body_limit) ec = asio::error::message_size;
        throw boost::system::system_error(ec);
      }
      std::size_t n = chunk.size() - parser_->get().body().size;
      if (parser_->is_done()) mark_body_done();
      if (n > 0) {
        body_read_ += n;
        chunk.resize(n);
        co_return chunk;
      }
      if (parser_->is_done()) co_return std::nullopt;
    }
  }

  // A chunked body, through this server's own strict reading of its framing
  // (the head's parser waits for a line's CR LF however long it is coming).
  asio::awaitable<std::optional<std::string>> read_chunked_body() {
    std::string chunk(kReadChunk, '\0');
    std::size_t filled = 0;
    boost::system::error_code ec;
    watchdog_.arm();
    for (;;) {
      const auto* data = static_cast<const char*>(buffer_.data().data());
      const auto step = chunked_->feed({data, buffer_.size()}, chunk.data() + filled, chunk.size() - filled);
      buffer_.consume(step.consumed);
      filled += step.written;
      if (!chunked_->reading() || filled == chunk.size()) break;
      const std::size_t n =
          co_await socket_.async_read_some(buffer_.prepare(kReadChunk), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      buffer_.commit(n);
      took_request(n);
    }
    watchdog_.park();
    if (!ec && chunked_->state() == ChunkedBody::State::TooLarge) ec = asio::error::message_size;
    if (!ec && chunked_->state() == ChunkedBody::State::Malformed) {
      ec = make_error_code(boost::system::errc::bad_message);
    }
    if (ec) {
      body_broken_ = true;
      mark_body_done();
      throw boost::system::system_error(ec);
    }
    if (chunked_->state() == ChunkedBody::State::Done) mark_body_done();
    if (filled > 0) {
      body_read_ += filled;
      chunk.resize(filled);
      co_return chunk;
    }
    co_return std::nullopt;
  }

  asio::awaitable<void> write_raw(WriteBuffers buffers) {
    if (closing_ || (cancel_flag_ && *cancel_flag_)) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    boost::system::error_code ec;
    watchdog_.arm();
    // Counted as handed; what the client took of it the kernel tells.
    if (!answer_refused_) slot_->gave_answer(asio::buffer_size(buffers));
    co_await asio::async_write(socket_, buffers, asio::redirect_error(use_awaitable, ec));
    watchdog_.park();
    if (ec) {
      write_broken_ = true;
      throw boost::system::system_error(ec);
    }
  }

  // Until the socket takes bytes again: the previous answer bytes have
  // left for the client. Bounded like a write by the idle timeout.
  asio::awaitable<void> wait_writable() {
    if (closing_ || (cancel_flag_ && *cancel_flag_)) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    boost::system::error_code ec;
    watchdog_.arm();
    co_await socket_.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, ec));
    watchdog_.park();
    if (ec) {
      write_broken_ = true;
      throw boost::system::system_error(ec);
    }
  }

  bool stopping() const { return stopping_; }
  bool turns_wait() const { return slot_ != nullptr && slot_->turns_wait(); }
  bool body_broken() const { return body_broken_; }

  // The body's size against the limit, whatever announces it: `more` bytes
  // beyond those read, from the head's Content-Length or the body's own
  // content. A body that cannot fit is refused before those bytes are read,
  // as one whose bytes passed the limit: its reads fail, the answer closes
  // the connection, and its rest is only drained within the close's bounds,
  // which what is announced here narrows.
  bool expect_body(std::uint64_t more) {
    const std::uint64_t limit = shared_->options.max_body_size;
    constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
    body_announced_ = std::max(body_announced_, more > kMost - body_read_ ? kMost : body_read_ + more);
    if (!body_too_large_ && body_read_ <= limit && more <= limit - body_read_) return true;
    body_too_large_ = true;
    body_broken_ = true;
    return false;
  }

  // The answer's head: a refusal gives the client nothing, nor counts what
  // its request sent.
  void answer_head(int status, const Headers& headers) {
    if (answer_refused_ || !is_refusal(status, headers)) return;
    answer_refused_ = true;
    slot_->took_request(-request_taken_);
    request_taken_ = 0;
  }
  // The response head being built, kept with the connection so that its
  // room is reused from one request to the next.
  std::string& head_buffer() { return head_buffer_; }

 private:
  class Body final : public BodySource {
   public:
    explicit Body(Http1Connection& connection) : connection_(connection) {}
    asio::awaitable<std::optional<std::string>> next() override {
      co_return co_await connection_.read_body();
    }
    bool expect(std::uint64_t bytes) override { return connection_.expect_body(bytes); }

   private:
    Http1Connection& connection_;
  };

  class Sink final : public ResponseSink {
   public:
    Sink(Http1Connection& connection, const Request& request, bool keep_alive)
        : connection_(connection),
          head_request_(request.method == "HEAD"),
          http10_(request.version == HttpVersion::Http10),
          keep_alive_(keep_alive),
          head_(connection.head_buffer()) {
      head_.clear();
    }

    asio::awaitable<void> send_head(int status, Headers& headers, bool end_of_stream) override {
      build_head(status, headers, end_of_stream);
      if (end_of_stream) {
        ended_ = true;
        co_await flush();
      }
    }

    // Head and body in one write, with no frame of this sink's own.
    asio::awaitable<void> send_whole_shared(int status, Headers& headers,
                                            std::shared_ptr<const std::string> data) override {
      build_head(status, headers, false);
      ended_ = true;
      head_written_ = true;
      WriteBuffers buffers;
      buffers.push_back(asio::buffer(head_));
      if (!no_body_) {
        body_ = std::move(data);
        frame_chunk(buffers, *body_, true);
      }
      return connection_.write_raw(buffers);
    }

    asio::awaitable<void> send_data(std::string data) override {
      if (no_body_ || ended_) co_return;
      connection_.arm_watch();
      co_await write_chunk(data, false);
    }

    asio::awaitable<std::size_t> writable(std::size_t wanted, std::size_t) override {
      if (!no_body_ && !ended_) {
        connection_.arm_watch();
        co_await connection_.wait_writable();
      }
      co_return wanted;
    }

    asio::awaitable<void> send_last(std::string data, Headers) override {
      if (ended_) co_return;
      if (no_body_) {
        co_await send_end({});
        co_return;
      }
      ended_ = true;
      co_await write_chunk(data, true);
    }

    // The shared bytes stay owned by `data` until the write is done.
    asio::awaitable<void> send_last_shared(std::shared_ptr<const std::string> data, Headers) override {
      if (ended_) co_return;
      if (no_body_) {
        co_await send_end({});
        co_return;
      }
      ended_ = true;
      co_await write_chunk(*data, true);
    }

    asio::awaitable<void> send_end(Headers) override {
      if (ended_) co_return;
      ended_ = true;
      WriteBuffers buffers;
      if (!head_.empty()) buffers.push_back(asio::buffer(head_));
      if (chunked_ && !no_body_) buffers.push_back(asio::buffer("0\r\n\r\n", 5));
      if (!buffers.empty()) co_await connection_.write_raw(buffers);
      head_.clear();
    }

    asio::awaitable<void> flush() override {
      if (head_.empty() || head_written_) co_return;
      connection_.arm_watch();
      WriteBuffers buffers;
      buffers.push_back(asio::buffer(head_));
      co_await connection_.write_raw(buffers);
      head_.clear();
    }

    bool keep_alive() const { return keep_alive_ && ended_; }

   private:
    // The response head into head_, and how the body is framed.
    void build_head(int status, Headers& headers, bool end_of_stream) {
      connection_.answer_head(status, headers);
      no_body_ = head_request_ || !status_has_body(status);
      bool has_length = headers.contains("content-length");
      if (end_of_stream && !has_length && status_has_body(status) && !head_request_) {
        headers.set("content-length", "0");
        has_length = true;
      }
      if (!no_body_ && !has_length) {
        if (http10_) {
          keep_alive_ = false;  // the end of the body is the end of the connection
        } else {
          chunked_ = true;
        }
      }
      // A body whose framing broke ends the connection after this answer;
      // so does an answer while connections of its address wait for their
      // turn: its client sends its next request on a new one, behind them.
      if (connection_.stopping() || connection_.body_broken() || connection_.turns_wait()) keep_alive_ = false;

      auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
      std::array<char, 16> code{};
      const auto code_end = std::to_chars(code.data(), code.data() + code.size(), status).ptr;
      append_all(head_, {http10_ ? "HTTP/1.0 " : "HTTP/1.1 ",
                         std::string_view(code.data(), static_cast<std::size_t>(code_end - code.data())), " ",
                         std::string_view(reason.data(), reason.size()), "\r\n"});
      for (const auto& field : headers) {
        if (iequals(field.name, "connection") || iequals(field.name, "transfer-encoding") ||
            iequals(field.name, "keep-alive")) {
          continue;
        }
        append_all(head_, {field.name, ": ", field.value, "\r\n"});
      }
      if (chunked_) append_all(head_, {"transfer-encoding: chunked\r\n"});
      if (!keep_alive_ && !http10_) append_all(head_, {"connection: close\r\n"});
      if (keep_alive_ && http10_) append_all(head_, {"connection: keep-alive\r\n"});
      if (!headers.contains("date")) append_all(head_, {"date: ", http_date(), "\r\n"});
      append_all(head_, {"\r\n"});
    }

    // The chunk in its framing and, for the last one, the end of a chunked
    // body; the framing is kept in the sink until the write is done.
    void frame_chunk(WriteBuffers& buffers, std::string_view data, bool last) {
      if (chunked_) {
        chunk_prefix_ = fmt::format("{:x}\r\n", data.size());
        buffers.push_back(asio::buffer(chunk_prefix_));
      }
      buffers.push_back(asio::buffer(data.data(), data.size()));
      if (chunked_) {
        std::string_view tail = last ? "\r\n0\r\n\r\n" : "\r\n";
        buffers.push_back(asio::buffer(tail.data(), tail.size()));
      }
    }

    // The pending head, the chunk in its framing and, for the last one, the
    // end of a chunked body: one write.
    asio::awaitable<void> write_chunk(std::string_view data, bool last) {
      WriteBuffers buffers;
      if (!head_.empty()) buffers.push_back(asio::buffer(head_));
      frame_chunk(buffers, data, last);
      co_await connection_.write_raw(buffers);
      head_.clear();
    }

   private:
    Http1Connection& connection_;
    bool head_request_;
    bool http10_;
    bool keep_alive_;
    bool no_body_ = false;
    bool chunked_ = false;
    bool ended_ = false;
    // The head went out with a whole answer: head_ keeps its bytes only
    // until that write is done.
    bool head_written_ = false;
    std::string& head_;
    std::string chunk_prefix_;
    std::shared_ptr<const std::string> body_;  // a whole answer's body, while it is written
  };

  // What the client may still be sending is read and dropped before the
  // close, within the lingering close's bounds: a room close's (begun when
  // it was asked), else those after an answer, which take the rest of a
  // body of known length, or follow a chunked one to its end, so that the
  // client, done sending, reads it.
  asio::awaitable<void> linger() {
    const std::uint64_t limit = shared_->options.max_body_size;
    ChunkedBody* chunks = room_closed_ || !chunks_to_come() ? nullptr : &*chunked_;
    lingering_.bound(room_closed_ ? kShortLinger
                     : chunks     ? linger_after_chunked_answer(*chunks, body_announced_, limit)
                                  : linger_after_answer(body_rest(), limit),
                     expire_linger());
    // The linger has its own end, which the client cannot postpone.
    watchdog_.park();
    if (chunks == nullptr) buffer_.clear();
    // What was read of the body and not yet taken goes through its framing
    // first (the room to read into is made before the view of it is taken).
    const auto room = buffer_.prepare(kReadChunk);
    const std::string_view read(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    co_await lingering_.drain(socket_, room, chunks, read);
    lingering_.end();
  }

  std::function<void()> expire_linger() {
    return [weak = weak_from_this()] {
      if (auto connection = weak.lock()) connection->force_close();
    };
  }

  // The request's body is chunked and its framing has not shown its end
  // (the body is marked done when its reading failed too).
  bool chunks_to_come() const {
    return body_framed_ && chunked_ && chunked_->state() != ChunkedBody::State::Done;
  }

  // The bytes of the request's body the client has yet to send, when its
  // framing was taken and gives its length.
  std::optional<std::uint64_t> body_rest() const {
    if (!body_framed_ || chunked_ || body_done_ || !parser_) return std::nullopt;
    const auto remaining = parser_->content_length_remaining();
    if (!remaining) return std::nullopt;
    return *remaining > buffer_.size() ? *remaining - buffer_.size() : 0;
  }

  void close() {
    boost::system::error_code ignored;
    if (socket_.is_open()) {
      if (slot_ != nullptr) slot_->detach_socket();
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
  }

  // Ends the connection from outside its task (the cap, the watchdog, a
  // shutdown): no further request is served, and the socket is shut down but
  // stays open until run() ends.
  void end_connection() {
    closing_ = true;
    shut_down(socket_);
    lingering_.end();
  }

  void mark_body_done() { body_done_ = true; }

  // While a response streams, a peer that closes the connection cancels the
  // handler. Armed only for streaming answers (a flushed head or a non-final
  // chunk) once the request body has been read: short answers cost nothing.
  asio::awaitable<void> watch_peer() {
    auto self = shared_from_this();
    while (socket_.is_open()) {
      if (!armed_ || buffer_.size() > 0) {
        co_await watch_event_.wait();
        continue;
      }
      boost::system::error_code ec;
      watching_socket_ = true;
      co_await socket_.async_wait(tcp::socket::wait_read, asio::redirect_error(use_awaitable, ec));
      watching_socket_ = false;
      if (!armed_) continue;
      char byte = 0;
      std::size_t n = ec ? 0 : socket_.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
      if (n == 0 && ec != asio::error::would_block) {
        armed_ = false;
        if (cancel_flag_) *cancel_flag_ = true;
        cancel_signal_.emit(asio::cancellation_type::terminal);
        co_return;
      }
      // A pipelined request is waiting: nothing to watch until the next one.
      while (armed_ && socket_.is_open()) co_await watch_event_.wait();
    }
  }

 public:
  void arm_watch() {
    if (armed_ || !body_done_) return;
    armed_ = true;
    watch_event_.notify();
  }

 private:
  void disarm_watch() {
    if (!armed_) return;
    armed_ = false;
    if (watching_socket_) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
    }
    watch_event_.notify();
  }

  // Reads the first request's head up to its blank line (or the head's size
  // limit), telling the slot before each read that the server has looked
  // at all that came: until the request starts, what the client sent beyond
  // that is the server's delay, not the client's. (The parser reads on by
  // itself, so the slot could not tell.) The parser then takes the head from
  // the buffer, and judges it.
  asio::awaitable<void> read_first_head() {
    auto seen = static_cast<std::int64_t>(buffer_.size());
    std::size_t searched = 0;  // the blank line is looked for in each byte once
    auto may_end = [this, &searched] {
      const std::string_view read(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      const std::size_t from = searched >= 2 ? searched - 2 : 0;
      searched = read.size();
      return read.find("\n\r\n", from) != std::string_view::npos || read.find("\n\n", from) != std::string_view::npos;
    };
    while (!closing_ && !may_end() && buffer_.size() < shared_->options.max_header_size) {
      slot_->looked_at(seen);
      boost::system::error_code ec;
      const std::size_t n = co_await socket_.async_read_some(buffer_.prepare(kReadChunk),
                                                             asio::redirect_error(use_awaitable, ec));
      // The parser meets the same end, and says what it was.
      if (ec) co_return;
      buffer_.commit(n);
      seen += static_cast<std::int64_t>(n);
    }
  }

  // Serves one request; false when the connection is to close.
  asio::awaitable<bool> serve_one() {
    parser_.reset();
    head_arena_.reset();
    parser_.emplace(std::piecewise_construct, std::make_tuple(),
                    std::make_tuple(HeadAllocator<char>(head_arena_)));
    parser_->header_limit(static_cast<std::uint32_t>(shared_->options.max_header_size));
    // The body's size is checked when the handler reads it, so that it is
    // answered (413) rather than dropped with the connection.
    parser_->body_limit(boost::none);
    body_framed_ = false;
    boost::system::error_code ec;
    // The first request of a connection has a short time to arrive: a client
    // that connects and trickles (or sends nothing) must not hold a slot long.
    if (first_request_) {
      watchdog_.arm_within(shared_->options.first_request_timeout);
      co_await read_first_head();
      if (room_closed_) co_return false;
    } else {
      watchdog_.arm();
    }
    co_await http::async_read_header(socket_, buffer_, *parser_,
                                     asio::redirect_error(use_awaitable, ec));
    watchdog_.park();
    first_request_ = false;
    // Ended while the head was arriving: its read may have completed just
    // before the close ran, but the connection is no longer to be served.
    if (closing_ || room_closed_) co_return false;
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::operation_aborted) {
        log::trace(kLogTarget, "request not read", {log::str("err", ec.message())});
      }
      // A head that arrived but cannot be taken is answered before the close,
      // so the client learns why.
      if (int status = refusal_status(ec); status != 0) {
        unread_input_ = true;
        co_await refuse(status);
      }
      co_return false;
    }
    // A body whose end this server cannot find is refused with the
    // connection: read any other way, its bytes would be taken for the next
    // request.
    if (const int status = framing_refusal(parser_->get()); status != 0) {
      log::trace(kLogTarget, "request body framing refused", {log::disp("status", status)});
      unread_input_ = true;
      co_await refuse(status);
      co_return false;
    }
    body_framed_ = true;
    chunked_.reset();
    if (parser_->chunked()) chunked_.emplace(shared_->options.max_body_size, shared_->options.max_header_size);
    in_request_ = true;
    slot_->set_busy(true);
    answer_refused_ = false;
    request_taken_ = 0;
    body_done_ = false;
    body_broken_ = false;
    body_too_large_ = false;
    body_read_ = 0;
    body_announced_ = 0;
    parser_->body_limit(shared_->options.max_body_size);
    auto& head = parser_->get();
    // The connection's request and response fields are filled in place:
    // their strings keep their room from the last request.
    Request& request = request_;
    request.method.assign(head.method_string());
    request.target.assign(head.target());
    request.version = head.version() == 10 ? HttpVersion::Http10 : HttpVersion::Http11;
    request.headers.clear();
    for (const auto& field : head) request.headers.add_copy(field.name_string(), field.value());
    split_target(request);
    request.peer = peer_;
    request.extensions = Extensions();
    // The last request's flag is reused unless something still holds it.
    request.set_cancel_flag(nullptr);
    if (cancel_flag_ && cancel_flag_.use_count() == 1) {
      *cancel_flag_ = false;
    } else {
      cancel_flag_ = std::make_shared<bool>(false);
    }
    request.set_cancel_flag(cancel_flag_);
    request.set_peer_watch([this] { arm_watch(); });
    request.set_vouch_flag(slot_->vouched());
    expects_continue_ = false;
    if (const auto* expect = request.headers.find("expect")) {
      expects_continue_ = iequals(*expect, "100-continue") && request.version == HttpVersion::Http11;
    }
    if (parser_->is_done()) mark_body_done();

    Body body(*this);
    request.set_body_source(&body);
    Sink sink(*this, request, parser_->keep_alive() && !stopping_);
    Response response(sink);
    response.headers = std::move(response_headers_);
    response.headers.clear();

    bool ok = true;
    try {
      co_await run_handler(shared_->handler, request, response);
    } catch (const std::exception& e) {
      log::trace(kLogTarget, "request ended early", {log::str("err", e.what())});
      ok = false;
    }
    response_headers_ = std::move(response.headers);
    disarm_watch();
    in_request_ = false;
    slot_->set_busy(false);
    unread_input_ = !body_done_ || body_broken_;
    if (!ok || write_broken_ || *cancel_flag_ || !response.finished() || !sink.keep_alive()) {
      co_return false;
    }
    // Whatever the handler left of the body is read and dropped, up to a limit.
    std::size_t discarded = 0;
    while (!body_done_ && !body_broken_) {
      auto chunk = co_await read_body();
      if (!chunk) break;
      discarded += chunk->size();
      if (discarded > kMaxDiscardedBody) co_return false;
    }
    unread_input_ = body_broken_;
    co_return !body_broken_;
  }

  // 431 for a head over the size limit, 400 for one that does not parse;
  // 0 when there is nobody to answer (closed, cut off, timed out).
  static int refusal_status(const boost::system::error_code& ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return 0;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
    return 400;
  }

  // The status for a request whose body framing this server does not read
  // (0: length, chunked or no body, as it reads them).
  template <typename Head>
  static int framing_refusal(const Head& head) {
    std::string codings;  // every Transfer-Encoding field, as one list
    bool present = false;
    for (const auto& field : head) {
      if (field.name() != http::field::transfer_encoding) continue;
      if (present) codings += ',';
      codings.append(field.value());
      present = true;
    }
    if (!present) return 0;
    return transfer_coding_refusal(codings, head.version() < 11,
                                   head.find(http::field::content_length) != head.end());
  }

  // Request bytes a handler took, unless its answer was a refusal.
  void took_request(std::size_t bytes) {
    if (answer_refused_) return;
    request_taken_ += static_cast<std::int64_t>(bytes);
    slot_->took_request(static_cast<std::int64_t>(bytes));
  }

  asio::awaitable<void> refuse(int status) {
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    const std::string head =
        fmt::format("HTTP/1.1 {} {}\r\ncontent-length: 0\r\nconnection: close\r\ndate: {}\r\n\r\n", status,
                    std::string_view(reason.data(), reason.size()), http_date());
    WriteBuffers buffers;
    buffers.push_back(asio::buffer(head));
    try {
      co_await write_raw(buffers);
    } catch (const boost::system::system_error&) {
      // The client is gone; nothing more to do.
    }
  }

  tcp::socket socket_;
  std::shared_ptr<ServerShared> shared_;
  Watchdog watchdog_;
  Event watch_event_;
  LingeringClose lingering_;
  asio::cancellation_signal cancel_signal_;
  std::optional<PeerAddress> peer_;
  bool armed_ = false;
  bool watching_socket_ = false;
  boost::beast::flat_buffer buffer_;
  std::string head_buffer_;
  HeadArena head_arena_;
  std::optional<HeadParser> parser_;
  // The body's framing when it is chunked.
  std::optional<ChunkedBody> chunked_;
  Request request_;
  Headers response_headers_;
  std::shared_ptr<bool> cancel_flag_;
  bool stopping_ = false;
  bool closing_ = false;
  bool in_request_ = false;
  bool body_done_ = false;
  bool body_broken_ = false;
  // The request's body framing was taken (a length, chunked or none).
  bool body_framed_ = false;
  // Refused as over the size limit; body_read_: its bytes the handler got.
  bool body_too_large_ = false;
  std::uint64_t body_read_ = 0;
  // The most data bytes the body was announced to hold in all (its length,
  // or what its own content said it carries).
  std::uint64_t body_announced_ = 0;
  bool write_broken_ = false;
  bool expects_continue_ = false;
  bool first_request_ = true;
  // The current answer is a refusal; the request bytes counted for it so far.
  bool answer_refused_ = false;
  std::int64_t request_taken_ = 0;
  // The client may still be sending what the last request did not read.
  bool unread_input_ = false;
  bool room_closed_ = false;  // closed to make room: lingers, one of ServerShared's
  ConnectionSlot* slot_ = nullptr;
};

}  // namespace

asio::awaitable<void> serve_http1(tcp::socket socket, std::string preread,
                                  std::shared_ptr<ServerShared> shared,
                                  ConnectionRegistry& registry, ConnectionSlot& slot) {
  auto connection = std::make_shared<Http1Connection>(std::move(socket), std::move(shared));
  // The connection's own task, so that a peer going away can cancel the
  // handler running inside it.
  auto executor = co_await asio::this_coro::executor;
  co_await asio::co_spawn(executor, connection->run(std::move(preread), registry, slot),
                          asio::bind_cancellation_slot(connection->cancellation_slot(), use_awaitable));
}

}  // namespace dalk::web::detail
