#pragma once
// The request/response model shared by the HTTP/1.1 and the HTTP/2 side of
// the one listener. Every handler of the web front (static files, set-up
// pages, the API) is written once against it and never sees which protocol
// carried the request.
//
// How a handler uses it:
//
//   boost::asio::awaitable<void> echo(dalk::web::Request& req, dalk::web::Response& res) {
//     // Request head: req.method, req.path (normalised), req.query, req.headers,
//     // req.version, req.peer (remote address), req.extensions.
//     while (auto chunk = co_await req.read_body_chunk()) {   // streamed body
//       // ... use *chunk; an empty optional is the end of the body
//     }
//     res.status = 200;
//     res.headers.set("content-type", "application/grpc");
//     co_await res.send_head();            // the "head ready" moment: head goes out now
//     co_await res.write("...");           // body chunks, each flushed to the peer
//     dalk::web::Headers trailers;
//     trailers.add("grpc-status", "0");
//     co_await res.finish(std::move(trailers));  // trailers: HTTP/2 only; dropped on HTTP/1.x
//   }
//
// - Full duplex (HTTP/2): a handler may read the request body and write the
//   response in any order, e.g. reply to each request message as it arrives.
//   Over HTTP/1.1 the response head may also go out before the body has been
//   read; whatever is left unread is discarded by the transport afterwards.
// - Trailers-only answers: set the trailer fields as headers and call
//   `finish()` without writing: the head goes out with the end of the stream
//   (one HEADERS frame with END_STREAM on HTTP/2).
// - A handler that returns without `finish()` is finished for it; one that
//   returns before sending the head gets its status and headers sent with an
//   empty body. `send(...)` is the short form for a whole body at once (it sets
//   content-length).
// - Cancellation: when the peer resets the stream (RST_STREAM) or closes the
//   socket, the handler coroutine receives Asio terminal cancellation, so the
//   operation it is waiting in ends with `operation_aborted`; `read_body_chunk`
//   and `write` then throw `boost::system::system_error`. `req.cancelled()`
//   tells whether that happened. Handlers let the exception propagate.
//   HTTP/1.1 notices a closed socket while a response streams (after
//   `send_head()` or a `write()`), else at the handler's next write.
// - A request body over the server's limit makes `read_body_chunk` throw
//   `message_size`; let it propagate and the transport answers 413 (HTTP/1.x)
//   or resets the stream (HTTP/2). A body whose size is announced is refused
//   before its bytes are read: by its length (Content-Length, a chunk's
//   size) or by its own content, which a handler tells with `expect_body`
//   (a message's length in its first bytes). Refused, the rest of it is not
//   read: an HTTP/1.x connection closes after the answer. A body whose
//   framing breaks (HTTP/1.1: a chunked body off its grammar) makes it throw
//   `errc::bad_message`; let it propagate and the transport answers 400; the
//   connection then closes.
// - HEAD requests: the handler runs as for GET; the transport sends the head
//   and drops the body bytes.
// - Layers (middleware) wrap a handler: to change the response on its way out
//   a layer builds its own ResponseSink that forwards to `res.sink()` and puts
//   it in front for the inner handler's run (`SinkSwap swap(res, my_sink);`),
//   so the same Response keeps its head/finished state; the layer calls
//   `res.finish()` before its swap ends so that its sink sees the end. To change the
//   request body a layer puts its own BodySource in front with
//   `req.set_body_source(...)` and restores the old one afterwards.
//
// Threading: all operations of one connection run on that connection's strand;
// a handler may co_await work on other executors (it resumes on the strand).

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dalk::web {

enum class HttpVersion : std::uint8_t { Http09, Http10, Http11, Http2, Http3 };

// "HTTP/0.9", "HTTP/1.0", "HTTP/1.1", "HTTP/2.0", "HTTP/3.0".
std::string_view version_text(HttpVersion version);

// Header fields in arrival order. Names are matched without regard to case;
// values are raw bytes as received. Names added by the server are lower case.
struct HeaderField {
  std::string name;
  std::string value;
};

class Headers {
 public:
  Headers() = default;
  // Copies hold the fields only, not the room kept for reuse.
  Headers(const Headers& other) : fields_(other.begin(), other.end()), size_(other.size_) {}
  Headers& operator=(const Headers& other) {
    if (this != &other) {
      clear();
      for (const auto& field : other) add_copy(field.name, field.value);
    }
    return *this;
  }
  Headers(Headers&& other) noexcept
      : fields_(std::move(other.fields_)), size_(std::exchange(other.size_, 0)) {}
  Headers& operator=(Headers&& other) noexcept {
    fields_ = std::move(other.fields_);
    size_ = std::exchange(other.size_, 0);
    other.fields_.clear();
    return *this;
  }

  // First value of `name`, or nullptr.
  const std::string* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Appends one field (repeated names stay repeated).
  void add(std::string name, std::string value);
  // Replaces every field of that name by one field.
  void set(std::string_view name, std::string value);
  // Removes every field of that name.
  void remove(std::string_view name);
  // Removes every field. The fields' strings are kept for the next
  // add_copy/set_copy: a list that a connection reuses from one request to
  // the next allocates nothing once its fields have been seen.
  void clear() { size_ = 0; }
  // add and set that copy the texts into that kept room.
  void add_copy(std::string_view name, std::string_view value);
  void set_copy(std::string_view name, std::string_view value);

  std::span<const HeaderField> fields() const { return {fields_.data(), size_}; }
  bool empty() const { return size_ == 0; }
  std::vector<HeaderField>::const_iterator begin() const { return fields_.begin(); }
  std::vector<HeaderField>::const_iterator end() const {
    return fields_.begin() + static_cast<std::ptrdiff_t>(size_);
  }

 private:
  // The next unused field, made when none is kept.
  HeaderField& next_slot();
  // Fields [0, size_) are the list; those after it are kept room.
  std::vector<HeaderField> fields_;
  std::size_t size_ = 0;
};

// Case-insensitive ASCII comparison of header names and tokens. Inline:
// every header lookup runs it once per field.
inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The remote socket address of the connection that carried a request.
struct PeerAddress {
  std::string ip;           // "192.0.2.2", "2001:db8::1", "fe80::1%2"
  std::uint16_t port = 0;
  bool v6 = false;

  // "192.0.2.2:51234" or "[2001:db8::1]:51234".
  std::string text() const;
};

// Per-request values put in by layers (cookie jar, login session, ...), one
// per type.
class Extensions {
 public:
  template <typename T>
  T* get() const {
    for (const auto& [key, value] : items_) {
      if (key == type_key<T>()) return static_cast<T*>(value.get());
    }
    return nullptr;
  }
  template <typename T>
  T& insert(T value) {
    auto owned = std::make_shared<T>(std::move(value));
    T& ref = *owned;
    for (auto& [key, slot] : items_) {
      if (key == type_key<T>()) {
        slot = std::move(owned);
        return ref;
      }
    }
    items_.emplace_back(type_key<T>(), std::move(owned));
    return ref;
  }
  template <typename T>
  void remove() {
    std::erase_if(items_, [](const auto& item) { return item.first == type_key<T>(); });
  }

 private:
  template <typename T>
  static const void* type_key() {
    static const char key = 0;
    return &key;
  }
  std::vector<std::pair<const void*, std::shared_ptr<void>>> items_;
};

// Where a request body comes from. The transport provides one per request.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece of the body; an empty optional at the end. Throws
  // boost::system::system_error on cancellation, a broken connection or a
  // body over the size limit.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
  // The body says that at least `bytes` more follow those read so far. False
  // when they cannot fit within the size limit: the body is then refused as
  // over the limit, as when its bytes had come (next() throws `message_size`).
  // A source that keeps no limit takes any.
  virtual bool expect(std::uint64_t bytes) {
    (void)bytes;
    return true;
  }
};

class Request {
 public:
  std::string method;     // as sent: "GET", "POST", ...
  std::string target;     // origin form "/a?b" or, on HTTP/2, scheme://authority/a?b (path normalised by web_front)
  std::string path;       // normalised path, without query
  std::string query;      // text after "?", without the "?"; empty when none
  std::string scheme;     // HTTP/2 :scheme; empty on HTTP/1.x unless absolute form
  std::string authority;  // HTTP/2 :authority or absolute-form host; empty otherwise
  HttpVersion version = HttpVersion::Http11;
  Headers headers;        // without HTTP/2 pseudo-headers
  std::optional<PeerAddress> peer;
  Extensions extensions;

  // Streamed request body (see BodySource::next).
  boost::asio::awaitable<std::optional<std::string>> read_body_chunk();
  // The whole remaining body; throws when it exceeds `limit` bytes.
  boost::asio::awaitable<std::string> read_body(std::size_t limit);
  // What the body's content announces of its size (see BodySource::expect).
  bool expect_body(std::uint64_t bytes) { return body_ == nullptr || body_->expect(bytes); }

  BodySource* body_source() const { return body_; }
  void set_body_source(BodySource* source) { body_ = source; }

  // True once the peer has reset the stream or closed the connection.
  bool cancelled() const { return cancelled_ != nullptr && *cancelled_; }
  // Used by transports: a flag they set when the request is cancelled.
  void set_cancel_flag(std::shared_ptr<const bool> flag) { cancelled_ = std::move(flag); }

  // For a handler that works long before its head goes out: from now on a
  // peer that closes the connection cancels it, as during a streamed
  // answer. HTTP/2 always notices; HTTP/1.1 otherwise only once it writes.
  void watch_peer() const {
    if (watch_peer_) watch_peer_();
  }
  // Used by transports that watch only on request.
  void set_peer_watch(std::function<void()> watch) { watch_peer_ = std::move(watch); }
  // Called by a layer that recognised the caller (a valid login session the
  // request carried): the server then keeps this connection when it is full
  // and makes room by closing anonymous ones.
  void vouch_for_connection() const {
    if (vouch_) vouch_->store(true, std::memory_order_relaxed);
  }
  // Used by transports: the flag vouch_for_connection() sets.
  void set_vouch_flag(std::shared_ptr<std::atomic<bool>> flag) { vouch_ = std::move(flag); }

 private:
  BodySource* body_ = nullptr;
  std::shared_ptr<const bool> cancelled_;
  std::function<void()> watch_peer_;
  std::shared_ptr<std::atomic<bool>> vouch_;
};

// Where a response goes: the transport, or a layer that transforms it and
// forwards to an outer Response. Calls come in this order: head once, data
// zero or more times, end once (end may come right after head).
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // `end_of_stream`: nothing follows (no body, no trailers).
  virtual boost::asio::awaitable<void> send_head(int status, Headers& headers,
                                                 bool end_of_stream) = 0;
  // One body chunk, flushed to the peer (subject to flow control).
  virtual boost::asio::awaitable<void> send_data(std::string data) = 0;
  // End of the body, with trailers when non-empty.
  virtual boost::asio::awaitable<void> send_end(Headers trailers) = 0;
  // Pushes out a head that the sink may be holding back to join it with the
  // first body chunk. Response::send_head calls it; a forwarding sink passes it on.
  virtual boost::asio::awaitable<void> flush() { co_return; }
  // The last body chunk and the end together, so a transport can send them
  // in one write. Sinks that do not care keep this default.
  virtual boost::asio::awaitable<void> send_last(std::string data, Headers trailers) {
    if (!data.empty()) co_await send_data(std::move(data));
    co_await send_end(std::move(trailers));
  }
  // send_last for bytes shared with their owner (a cache): a transport sends
  // them from where they are. Sinks that change the body keep this default,
  // which hands them on as a copy.
  virtual boost::asio::awaitable<void> send_last_shared(std::shared_ptr<const std::string> data,
                                                        Headers trailers) {
    co_await send_last(std::string(*data), std::move(trailers));
  }
  // Waits until the sink can take body bytes that will move on to the peer
  // rather than wait for it, and tells how many it takes now: at most
  // `wanted`, and at least `useful` (or `wanted` when that is less), so
  // that a client opening its window a few bytes at a time is not given a
  // read of the source per few bytes. It never waits for more room than
  // the client offers: when that is less than `useful`, it says `useful`
  // all the same, and what the client does not take yet waits in the sink.
  // A producer that reads its body from elsewhere (a file) asks before each
  // read, so that an answer its client does not take holds neither the
  // source nor its bytes meanwhile. This default takes anything at once.
  virtual boost::asio::awaitable<std::size_t> writable(std::size_t wanted, std::size_t useful) {
    (void)useful;
    co_return wanted;
  }
  // A whole answer at once: the head, one body chunk shared with its owner
  // and the end, without trailers. A transport writes it in one go; a layer
  // that only looks at the head forwards it without a frame of its own.
  // This default is send_head followed by send_last_shared.
  virtual boost::asio::awaitable<void> send_whole_shared(int status, Headers& headers,
                                                         std::shared_ptr<const std::string> data) {
    co_await send_head(status, headers, false);
    Headers no_trailers;
    co_await send_last_shared(std::move(data), std::move(no_trailers));
  }
};

class Response {
 public:
  explicit Response(ResponseSink& sink) : sink_(&sink), transport_(&sink) {}
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int status = 200;
  Headers headers;

  // Sends status and headers now (once; later calls do nothing).
  boost::asio::awaitable<void> send_head();
  // Sends one body chunk (the head first when not yet sent).
  boost::asio::awaitable<void> write(std::string data);
  // Ends the response, with trailers when given. A response finished before
  // its head was sent goes out as head with end of stream, the trailers
  // merged into the head (trailers-only form).
  boost::asio::awaitable<void> finish(Headers trailers = {});
  // write(last_chunk) and finish(trailers) in one step.
  boost::asio::awaitable<void> finish_with(std::string last_chunk, Headers trailers = {});
  // finish_with for bytes kept elsewhere (a cache): not copied on their way
  // to the transport unless a layer changes them.
  boost::asio::awaitable<void> finish_shared(std::shared_ptr<const std::string> last_chunk,
                                             Headers trailers = {});
  // Whole response at once: status, content-type (when non-empty), the
  // content-length and the body.
  boost::asio::awaitable<void> send(int status, std::string body,
                                    std::string_view content_type = {});

  // How many body bytes can go on towards the peer now, waiting until some
  // can (ResponseSink::writable). Asked of the sink this response was made
  // with: the layers put in front of it hold no bytes back.
  boost::asio::awaitable<std::size_t> writable(std::size_t wanted, std::size_t useful = 1) {
    return transport_->writable(wanted, useful);
  }

  bool head_sent() const { return head_sent_; }
  bool finished() const { return finished_; }

  // The sink this response writes to now.
  ResponseSink& sink() const { return *sink_; }
  // Puts `sink` in place of the current one and returns the one it replaces.
  // A layer's forwarding sink wraps `sink()`, is exchanged in for the inner
  // handler's run and exchanged back afterwards (SinkSwap does both).
  ResponseSink* exchange_sink(ResponseSink* sink) {
    ResponseSink* old = sink_;
    sink_ = sink;
    return old;
  }

 private:
  // What finish_with and finish_shared do before their last chunk: false
  // when nothing is left to send (finished already, or an empty chunk that
  // finish() has ended the response for).
  boost::asio::awaitable<bool> start_last_chunk(bool empty, Headers& trailers);
  boost::asio::awaitable<void> finish_shared_in_steps(std::shared_ptr<const std::string> last_chunk,
                                                      Headers trailers);

  ResponseSink* sink_;
  ResponseSink* transport_;
  bool head_sent_ = false;
  bool finished_ = false;
};

// Keeps a layer's sink in a Response for one scope.
class SinkSwap {
 public:
  SinkSwap(Response& response, ResponseSink& sink)
      : response_(response), previous_(response.exchange_sink(&sink)) {}
  ~SinkSwap() { response_.exchange_sink(previous_); }
  SinkSwap(const SinkSwap&) = delete;
  SinkSwap& operator=(const SinkSwap&) = delete;

 private:
  Response& response_;
  ResponseSink* previous_;
};

// A request handler: answers the request through the response. Layers are
// handlers that call another handler.
using Handler = std::function<boost::asio::awaitable<void>(Request&, Response&)>;

// Limits of the transports (see ServerOptions in server.hpp for their values).
inline constexpr std::size_t kDefaultMaxBodySize = 8 * 1024 * 1024;

}  // namespace dalk::web
