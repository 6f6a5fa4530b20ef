// Cleartext HTTP/2 connections (prior knowledge): libnghttp2 does the framing,
// this file moves bytes between it and the socket and runs one handler task
// per stream on the connection's thread (or strand).

#include "connection.hpp"

#include "dalk/shared/log.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace dalk::web::detail {

namespace asio = boost::asio;
using asio::use_awaitable;

namespace {

// Response bytes all streams of a connection may have queued: bytes enter
// the queue only within their stream's window and this bound, so that what
// is queued can go out as soon as the socket takes it. What a client that
// takes nothing can make one connection hold.
constexpr std::size_t kConnectionQueued = 128 * 1024;
constexpr std::size_t kWriteBatch = 64 * 1024;
constexpr std::int32_t kStreamWindow = 256 * 1024;
constexpr std::int32_t kConnectionWindow = 1024 * 1024;
// The rest of an upload behind a complete answer is taken and dropped while
// it keeps coming, within the bounds of the drain after an early answer
// (kBodyDrainBodies, kBodyDrainTime); a pause of kUploadQuiet ends it
// (end_upload).
constexpr auto kUploadQuiet = std::chrono::seconds(1);
// How long a connection whose last answer is out still counts as giving
// (ConnectionSlot::answer_unread_until): its client may still be taking it
// in.
constexpr auto kAnswerTakenWithin = std::chrono::seconds(10);

[[noreturn]] void throw_aborted() { throw boost::system::system_error(asio::error::operation_aborted); }

// A piece of an answer's body: bytes the stream owns, or bytes shared with
// their owner (a cache), sent from where they are and never copied per
// stream.
struct OutPiece {
  std::string owned;
  std::shared_ptr<const std::string> shared;
  std::size_t offset = 0;

  std::string_view rest() const {
    const std::string& bytes = shared ? *shared : owned;
    return std::string_view(bytes).substr(offset);
  }
};

struct Stream {
  explicit Stream(const asio::any_io_executor& executor) : in_event(executor), out_event(executor) {}

  std::int32_t id = 0;
  Request request;
  std::size_t header_bytes = 0;
  bool head_request = false;

  // Request body, from the peer to the handler, held against the
  // server's bound on waiting request bytes.
  std::deque<std::string> in;
  RequestMemory::Hold in_hold;
  bool in_end = false;
  bool in_too_large = false;
  bool in_refused = false;  // past the bound on waiting request bytes
  std::size_t in_total = 0;
  std::uint64_t in_read = 0;  // of those, taken by the handler
  Event in_event;
  bool awaiting_in = false;  // the handler waits for the next piece

  // Response body, from the handler to the peer: out_bytes in all, of
  // which out_queued are in the connection's queue (within the stream's
  // window); the rest wait for the window to open and count for nobody.
  std::deque<OutPiece> out;
  std::size_t out_bytes = 0;
  std::size_t out_queued = 0;
  bool out_end = false;
  bool out_dropped = false;  // HEAD or a status without body
  bool deferred = false;
  bool awaiting_room = false;  // the handler waits for room to send (writable)
  std::size_t room_wanted = 0;  // what it finds useful (room_to_wait_for), its own bytes queued first
  std::size_t promised = 0;    // room writable() granted that no bytes have taken yet
  Headers trailers;
  Event out_event;

  bool closed = false;
  bool handler_running = false;
  // The rest of the upload behind a complete answer (end_upload): the PING
  // whose answer tells that the client has read the answer, and what of the
  // rest is still taken with both windows given back, until when.
  std::uint64_t upload_ends_at = 0;
  bool answer_read = false;
  bool upload_ended = false;  // reset with NO_ERROR
  std::uint64_t drain_left = 0;
  Clock::time_point drain_until;
  // Request bytes whose stream window was not given back (dropped unread).
  std::uint64_t window_owed = 0;
  // The answer is a refusal: it gives the client nothing, nor counts what
  // the request sent (request_taken: its bytes the handler took so far).
  bool refused = false;
  std::int64_t request_taken = 0;
  // The last time the client moved this stream on (sent bytes, or took
  // answer bytes), and since when the stream has waited on the client.
  Clock::time_point peer_progress = Clock::now();
  std::optional<Clock::time_point> waiting_since;
  bool discard_input = false;  // the handler is done: the rest of the body is dropped
  std::shared_ptr<bool> cancel_flag = std::make_shared<bool>(false);
  asio::cancellation_signal cancel_signal;
  StreamShares::Place place;  // given back when the stream and its handler are done

  // Only the client can move the stream on: it owes request bytes (or the
  // end of its side) or room in its window for answer bytes.
  bool waits_on_peer() const {
    if (closed) return false;
    if (!handler_running) return true;  // not started yet, or answered
    return awaiting_in || awaiting_room || out_bytes > 0;
  }

  void cancel() {
    *cancel_flag = true;
    if (handler_running) cancel_signal.emit(asio::cancellation_type::terminal);
    in_event.notify();
    out_event.notify();
  }
};

class Http2Connection final : public Connection,
                              public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(tcp::socket socket, std::shared_ptr<ServerShared> shared)
      : socket_(std::move(socket)),
        shared_(std::move(shared)),
        watchdog_(socket_.get_executor(), shared_->options.idle_timeout, [this] { force_close(); }),
        write_wanted_(socket_.get_executor()),
        streams_opened_(socket_.get_executor()),
        stall_timer_(socket_.get_executor()),
        lingering_(socket_.get_executor()),
        drain_timer_(socket_.get_executor()) {}

  ~Http2Connection() override {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  void stop_gracefully() override {
    if (goaway_sent_ || session_ == nullptr) return;
    goaway_sent_ = true;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    pump();
  }

  void force_close() override {
    room_closed_ = false;
    lingering_.end();
    for (auto& [id, stream] : streams_) stream->cancel();
    close();
  }

  // Closed to make room: told to go away with the last stream taken, so that
  // its client sends again on a new connection whatever it sent after it;
  // the streams it still had are cut. Once the goodbye is out the sending
  // side is shut, and what still comes is dropped for a moment before the
  // close, so that no reset overtakes the goodbye.
  void close_for_room() {
    if (room_closed_ || session_ == nullptr || !socket_.is_open() || !shared_->take_linger()) return force_close();
    room_closed_ = lingers_ = true;
    for (auto& [id, stream] : streams_) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_CANCEL);
      stream->cancel();
    }
    // The goodbye's sending counts in the linger's time.
    lingering_.bound(kShortLinger, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->force_close();
    });
    stop_gracefully();
    pump();
  }

  asio::awaitable<void> run(std::string preread, ConnectionRegistry& registry, ConnectionSlot& slot) {
    auto self = shared_from_this();
    if (!create_session()) {
      slot.detach_socket();
      co_return;
    }
    // send_now() writes without waiting; the reads and the writer's writes
    // stay asynchronous.
    boost::system::error_code nb_ec;
    socket_.non_blocking(true, nb_ec);
    direct_send_ = !nb_ec;
    registry.add(self, socket_.get_executor());
    // Busy while a stream is open (update_idle): a connection without one
    // is idle, however long it has been open.
    slot_ = &slot;
    vouch_ = slot.vouched();
    peer_ = peer_of(socket_);
    slot.set_closer(
        [weak = std::weak_ptr<Http2Connection>(self)] {
          if (auto connection = weak.lock()) connection->force_close();
        },
        [weak = std::weak_ptr<Http2Connection>(self)] {
          if (auto connection = weak.lock()) connection->close_for_room();
        });
    if (shared_->stopping) stop_gracefully();
    watchdog_.on_idle([weak = std::weak_ptr<Http2Connection>(self)] {
      if (auto connection = weak.lock()) connection->stop_gracefully();
    });
    asio::co_spawn(socket_.get_executor(),
                   [self]() -> asio::awaitable<void> { co_await self->watchdog_.run(); },
                   asio::detached);
    asio::co_spawn(socket_.get_executor(),
                   [self]() -> asio::awaitable<void> { co_await self->write_loop(); },
                   asio::detached);
    asio::co_spawn(socket_.get_executor(),
                   [self]() -> asio::awaitable<void> { co_await self->stall_watch(); },
                   asio::detached);
    watchdog_.arm();
    pump();
    bool ok = feed(preread.data(), preread.size());
    std::int64_t input_seen = static_cast<std::int64_t>(preread.size());
    std::vector<char> buffer(16 * 1024);
    while (ok && socket_.is_open() && !finished()) {
      slot.looked_at(input_seen);
      boost::system::error_code ec;
      std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer),
                                                       asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      input_seen += static_cast<std::int64_t>(n);
      ok = feed(buffer.data(), n);
    }
    // The peer is gone or the session is over: whatever still runs is cancelled.
    for (auto& [id, stream] : streams_) stream->cancel();
    while (writing_) co_await write_done_wait();
    // Its goodbye is out: what still comes is dropped within the linger's
    // bounds.
    if (room_closed_ && socket_.is_open()) co_await lingering_.drain(socket_, asio::buffer(buffer));
    lingering_.end();
    if (lingers_) shared_->end_linger();
    close();
    watchdog_.stop();
    // The stall watch ends now, not at its next look, so the connection
    // is freed as soon as it closes.
    stall_timer_.cancel();
    drain_timer_.cancel();
    streams_opened_.notify();
    slot_ = nullptr;
    registry.remove(this);
  }

  // --- used by the streams ---

  void pump() {
    if (writing_ || !socket_.is_open()) {
      check_finished();
      return;
    }
    // Inside feed() (and so perhaps inside an nghttp2 callback, where the
    // session must not be asked for output): feed() sends on its way out.
    if (feeding_) return;
    if (nghttp2_session_want_write(session_) == 0) {
      check_finished();
      return;
    }
    writing_ = true;
    // The writer wakes later, never inside this call.
    write_wanted_.notify();
  }

  // Sends what the session has to send now, from the calling task, when the
  // writer is idle: an answer made while its request was being read (a
  // unary call answered without waiting) leaves in the same turn, without
  // waking the writer. What the socket does not take at once is left to
  // the writer. Never inside an nghttp2 callback.
  void send_now() {
    if (writing_ || feeding_ || !direct_send_ || !socket_.is_open()) return;
    direct_out_.clear();
    if (!take_output(direct_out_) || direct_out_.empty()) {
      set_sending(false);
      return;
    }
    boost::system::error_code ec;
    std::size_t sent = socket_.write_some(asio::buffer(direct_out_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      sent = 0;
    } else if (ec) {
      close();
      return;
    }
    if (sent < direct_out_.size()) unsent_.assign(direct_out_, sent);
    if (direct_out_.capacity() > kWriteBatch) {
      direct_out_.clear();
      direct_out_.shrink_to_fit();
    }
    if (!unsent_.empty() || nghttp2_session_want_write(session_) != 0) {
      writing_ = true;
      write_wanted_.notify();
    } else {
      set_sending(false);
    }
  }

  void consume(Stream& stream, std::size_t bytes) {
    if (stream.closed) {
      nghttp2_session_consume_connection(session_, bytes);
    } else {
      nghttp2_session_consume(session_, stream.id, bytes);
    }
    pump();
  }

  void submit_head(Stream& stream, int status, const Headers& headers, bool end_of_stream);

  // Request bytes no handler will read. While the answer is still to come
  // only the connection's window gets them back, so the upload stops where
  // its stream window ends; behind a complete answer the stream's comes
  // back too, within the drain's bound (end_upload).
  void drop_input(Stream& stream, std::size_t bytes) {
    if (stream.upload_ends_at != 0 && bytes <= stream.drain_left) {
      stream.drain_left -= bytes;
      nghttp2_session_consume(session_, stream.id, bytes);
      return;
    }
    if (stream.upload_ends_at != 0) stream.drain_left = 0;
    stream.window_owed += bytes;
    nghttp2_session_consume_connection(session_, bytes);
  }
  // The rest of the request body no handler reads: what waits is dropped,
  // what comes is dropped as it arrives, and a handler still reading is
  // told the body is gone.
  void leave_body(Stream& stream) {
    if (stream.discard_input) return;
    stream.discard_input = true;
    std::size_t unread = 0;
    for (const auto& chunk : stream.in) unread += chunk.size();
    stream.in.clear();
    stream.in_hold.resize(0);
    if (unread > 0) drop_input(stream, unread);
    stream.in_event.notify();
  }
  // The one place where an answer is complete (its last frame sent) while
  // the client still sends its request, whatever the answer and whether its
  // handler still reads: the body is left, and the client is asked to stop
  // sending with no error, as the answer stands (RST_STREAM NO_ERROR).
  // - The reset follows a PING's answer, so that the client has read the
  //   answer before it: some clients drop an answer whose stream is reset
  //   in the same read.
  // - Until the reset the rest is taken and dropped with both windows given
  //   back, while it keeps coming within the bound: a client that handed
  //   its whole body over at once sends it out and ends its stream itself.
  //   Node's http2 counts the unsent bytes of a stream reset under it
  //   against its session's memory for good, and refuses later answers.
  // - A client that stops sending is reset once it has been quiet for
  //   kUploadQuiet, one that goes on past the bound when it reaches it;
  //   one that ends its upload gets a PING after it (on_frame_recv).
  void end_upload(Stream& stream) {
    if (stream.closed || stream.in_end || stream.upload_ends_at != 0) return;
    // A PING on its way may have left before this answer: the next one.
    stream.upload_ends_at = pings_sent_ + 1;
    stream.drain_left = kBodyDrainBodies * shared_->options.max_body_size;
    stream.drain_until = Clock::now() + kBodyDrainTime;
    // Its quiet counts from here: while the answer was on its way the
    // stream's window held the upload back, however long the handler took.
    stream.peer_progress = Clock::now();
    leave_body(stream);
    // What was dropped before the answer closed the stream's window: it opens.
    const std::uint64_t owed = std::min(stream.window_owed, stream.drain_left);
    if (owed > 0) {
      nghttp2_session_consume_stream(session_, stream.id, static_cast<std::size_t>(owed));
      stream.window_owed -= owed;
      stream.drain_left -= owed;
    }
    if (!ping_out_) send_ping();
  }
  static bool upload_still_coming(const Stream& stream, Clock::time_point now) {
    return stream.drain_left > 0 && now < stream.drain_until && now - stream.peer_progress < kUploadQuiet;
  }
  // Uploads behind answers the client has read end once they stop coming
  // or reach their bound; the others are looked at again.
  void end_quiet_uploads() {
    const auto now = Clock::now();
    bool draining = false;
    for (const auto& [id, stream] : streams_) {
      if (!stream->answer_read || stream->upload_ended || stream->in_end) continue;
      if (upload_still_coming(*stream, now)) {
        draining = true;
        continue;
      }
      stream->upload_ended = true;
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    }
    if (draining && !drain_watched_) {
      drain_watched_ = true;
      drain_timer_.expires_after(kUploadQuiet / 2);
      drain_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self) return;
        self->drain_watched_ = false;
        if (ec || !self->socket_.is_open()) return;
        self->end_quiet_uploads();
        self->pump();
      });
    }
  }
  void send_ping() {
    ping_out_ = true;
    ++pings_sent_;
    std::uint8_t opaque[8] = {};
    std::memcpy(opaque, &pings_sent_, sizeof opaque);
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, opaque);
  }
  // The PING's answer: the answers sent before it are read.
  void pong(const std::uint8_t* opaque) {
    std::uint64_t answered = 0;
    std::memcpy(&answered, opaque, sizeof answered);
    if (answered != pings_sent_) return;
    ping_out_ = false;
    bool later = false;
    for (const auto& [id, stream] : streams_) {
      if (stream->upload_ends_at == 0 || stream->answer_read) continue;
      if (stream->upload_ends_at <= answered) {
        stream->answer_read = true;
      } else {
        later = true;
      }
    }
    if (later) send_ping();
    end_quiet_uploads();
  }

  // Response bytes the stream may queue now that will go out without
  // waiting for the client: within its window and the connection's, less
  // what is queued already, and within what the connection may queue.
  // Queued bytes are all within their own stream's window, so bytes that
  // wait on another stream's shut window take no room here.
  // Room granted counts as queued until its bytes come: streams that ask
  // at the same moment do not each get the same room.
  std::size_t room_for(const Stream& stream) const {
    const auto queued = static_cast<std::int64_t>(queued_out_ + promised_);
    const std::int64_t queue = static_cast<std::int64_t>(kConnectionQueued) - queued;
    return static_cast<std::size_t>(std::max<std::int64_t>(std::min(window_room(stream), queue), 0));
  }
  // What the client's windows offer the stream now: its own window and the
  // connection's, less what is queued or granted against them.
  std::int64_t window_room(const Stream& stream) const {
    const std::int64_t stream_window =
        std::max<std::int64_t>(nghttp2_session_get_stream_remote_window_size(session_, stream.id), 0) -
        static_cast<std::int64_t>(stream.out_queued + stream.promised);
    const std::int64_t connection_window =
        std::max<std::int64_t>(nghttp2_session_get_remote_window_size(session_), 0) -
        static_cast<std::int64_t>(queued_out_ + promised_);
    return std::min(stream_window, connection_window);
  }
  // The room a stream waiting for room waits for: what its producer finds
  // useful, but never more than the client's windows offer now (at least a
  // byte). A receiver gives window back whenever it likes, some only once
  // a window is used up, so waiting for more than it offers could wait for
  // ever, as a TCP sender would that waited for more than the receiver's
  // window. Room that only the queue lacks comes as the socket takes it.
  std::size_t room_to_wait_for(const Stream& stream) const {
    const std::int64_t offered = std::max<std::int64_t>(window_room(stream), 1);
    return static_cast<std::size_t>(std::min(static_cast<std::int64_t>(stream.room_wanted), offered));
  }
  // Hands the handler's bytes to the stream: what its room allows enters
  // the queue now, the rest as the window opens (look_again).
  void hand_over(Stream& stream, OutPiece piece) {
    const std::size_t size = piece.rest().size();
    if (size == 0) return;
    end_promise(stream, true);
    stream.out_bytes += size;
    stream.out.push_back(std::move(piece));
    admit(stream);
  }
  // Bytes of the stream that wait outside the queue.
  static std::size_t waiting(const Stream& stream) { return stream.out_bytes - stream.out_queued; }
  void admit(Stream& stream) {
    const std::size_t taken = std::min(waiting(stream), room_for(stream));
    stream.out_queued += taken;
    queued_out_ += taken;
  }
  void promise(Stream& stream, std::size_t bytes) {
    stream.promised += bytes;
    promised_ += bytes;
  }
  // The stream's granted room is taken by its bytes (`used`), or given up.
  void end_promise(Stream& stream, bool used) {
    if (stream.promised == 0) return;
    promised_ -= std::min(stream.promised, promised_);
    stream.promised = 0;
    if (!used) notify_room();
  }
  // Bytes of the stream left (sent, or dropped with it): those it had
  // queued leave the queue first.
  void sent(Stream& stream, std::size_t bytes) {
    const std::size_t from_queue = std::min(bytes, stream.out_queued);
    stream.out_queued -= from_queue;
    stream.out_bytes -= bytes;
    queued_out_ -= std::min(from_queue, queued_out_);
  }
  // Room changed (bytes left the queue, a window opened): bytes that wait
  // enter the queue as far as it now allows, and the streams waiting for
  // room look again.
  void notify_room() {
    for (const auto& [id, stream] : streams_) look_again(*stream);
  }
  // A handler waiting for room is woken only once what it waits for is
  // there: a client opening windows a few bytes at a time costs no wake-up
  // per window update.
  void look_again(Stream& stream) {
    if (waiting(stream) > 0) admit(stream);
    if (stream.awaiting_room && waiting(stream) == 0 && room_for(stream) >= room_to_wait_for(stream)) {
      stream.out_event.notify();
    }
  }
  void resume(Stream& stream) {
    if (stream.deferred && !stream.closed) {
      stream.deferred = false;
      nghttp2_session_resume_data(session_, stream.id);
    }
    pump();
  }
  void reset(Stream& stream, std::uint32_t code) {
    if (!stream.closed) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, code);
    pump();
  }

  // What the answers that are not refusals hand to the socket, and the
  // request bytes their handlers take.
  void gave_answer(const Stream& stream, std::size_t bytes) {
    if (stream.refused) return;
    if (slot_ != nullptr) slot_->gave_answer(bytes);
    stream.place.gave(static_cast<std::int64_t>(bytes));
  }
  // The body's size against the limit, whatever tells it: the bytes that
  // came, its content-length, or what its own content announces beyond the
  // bytes the handler took. A body that cannot fit is refused: the
  // handler's next read fails and it answers (413, or a gRPC status); the
  // rest of the upload is dropped as it arrives.
  bool admit_body(Stream& stream, std::uint64_t total) const {
    if (total > shared_->options.max_body_size) stream.in_too_large = true;
    return !stream.in_too_large;
  }

  void took_request(Stream& stream, std::size_t bytes) {
    if (slot_ == nullptr || stream.refused) return;
    stream.request_taken += static_cast<std::int64_t>(bytes);
    slot_->took_request(static_cast<std::int64_t>(bytes));
    stream.place.gave(static_cast<std::int64_t>(bytes));
  }
  // At the answer's head (or its trailers): a refusal takes back what its
  // request was counted for and gives nothing from then on.
  void answer_head(Stream& stream, int status, const Headers& headers) {
    if (!stream.refused && is_refusal(status, headers)) {
      stream.refused = true;
      if (slot_ != nullptr) slot_->took_request(-stream.request_taken);
      stream.place.gave(-stream.request_taken);
      stream.request_taken = 0;
    }
    std::size_t bytes = 0;
    for (const auto& field : headers) bytes += field.name.size() + field.value.size();
    gave_answer(stream, bytes);
  }

 private:
  bool create_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_option_set_max_send_header_block_length(option, 64 * 1024);
    int rv = nghttp2_session_server_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0) return false;
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, shared_->options.max_concurrent_streams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
         static_cast<std::uint32_t>(shared_->options.max_header_size)},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    return true;
  }

  bool feed(const char* data, std::size_t size) {
    if (size == 0) return true;
    feeding_ = true;
    auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data), size);
    if (rv < 0) {
      log::trace(kLogTarget, "HTTP/2 session error", {log::str("err", nghttp2_strerror(static_cast<int>(rv)))});
      starting_.clear();
      feeding_ = false;
      pump();
      return false;
    }
    // Out of nghttp2's callbacks now: the new streams' handlers start here,
    // each running at once up to its first wait.
    std::vector<std::shared_ptr<Stream>> starting;
    starting.swap(starting_);
    for (const auto& stream : starting) {
      // Reset by the client in the same read: nothing to start.
      if (!stream->closed) start_handler(stream);
    }
    feeding_ = false;
    // What the read and the handlers made goes out in one send.
    send_now();
    pump();
    return true;
  }

  bool finished() const {
    return nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0;
  }

  void check_finished() {
    if (writing_ || session_ == nullptr || !finished()) return;
    if (!room_closed_) return close();
    // Closed to make room: the reads go on until the client closes (run()).
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> write_done_wait() {
    asio::steady_timer timer(socket_.get_executor(), std::chrono::milliseconds(5));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
  }

  // One writer per connection, asleep until pump() asks for a write.
  asio::awaitable<void> write_loop() {
    std::string out;
    while (socket_.is_open()) {
      if (!writing_) {
        co_await write_wanted_.wait();
        continue;
      }
      co_await write_batches(out);
    }
    writing_ = false;
  }

  // Appends what the session has to send to `out`, up to about a batch;
  // false (the connection closed) when the session fails.
  bool take_output(std::string& out) {
    while (out.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      auto n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        log::trace(kLogTarget, "HTTP/2 send error", {log::str("err", nghttp2_strerror(static_cast<int>(n)))});
        close();
        return false;
      }
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    // Looked at once the frames are made, when the windows tell what they
    // took.
    if (std::exchange(room_freed_, false)) notify_room();
    return true;
  }

  // Writes what the session has to send, in batches, until it has nothing;
  // first what a direct send left over.
  asio::awaitable<void> write_batches(std::string& out) {
    for (;;) {
      out.clear();
      out.swap(unsent_);
      if (!take_output(out)) break;
      if (out.empty() || !socket_.is_open()) break;
      boost::system::error_code ec;
      co_await asio::async_write(socket_, asio::buffer(out), asio::redirect_error(use_awaitable, ec));
      if (ec) {
        close();
        break;
      }
    }
    writing_ = false;
    set_sending(false);
    check_finished();
  }

  void close() {
    boost::system::error_code ignored;
    if (socket_.is_open()) {
      if (slot_ != nullptr) slot_->detach_socket();
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
    write_wanted_.notify();  // the writer ends with the socket
  }

  void set_sending(bool sending) {
    if (slot_ != nullptr) slot_->set_sending(sending);
  }

  void update_idle() {
    if (slot_ != nullptr) slot_->set_busy(!streams_.empty());
    if (streams_.empty()) {
      watchdog_.arm();
    } else {
      watchdog_.park();
      streams_opened_.notify();
    }
  }

  // Resets the streams that have waited on the client for the idle timeout
  // (a request body that never comes, a window that never opens), so that
  // a silent client cannot hold its connection busy for ever; a connection
  // left with nothing else is told to go away.
  asio::awaitable<void> stall_watch() {
    auto self = shared_from_this();
    const auto timeout = shared_->options.idle_timeout;
    while (socket_.is_open()) {
      if (streams_.empty()) {
        co_await streams_opened_.wait();
        continue;
      }
      stall_timer_.expires_after(std::max(timeout / 4, std::chrono::milliseconds(1)));
      boost::system::error_code ec;
      co_await stall_timer_.async_wait(asio::redirect_error(use_awaitable, ec));
      if (socket_.is_open()) reset_stalled_streams(timeout);
    }
  }

  void reset_stalled_streams(std::chrono::milliseconds timeout) {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Stream>> stalled;
    for (const auto& [id, stream] : streams_) {
      if (!stream->waits_on_peer()) {
        stream->waiting_since.reset();
        continue;
      }
      if (!stream->waiting_since) stream->waiting_since = now;
      if (now - std::max(*stream->waiting_since, stream->peer_progress) >= timeout) stalled.push_back(stream);
    }
    if (stalled.empty()) return;
    log::debug(kLogTarget, "resetting streams that wait on a silent client",
               {log::disp("streams", stalled.size())});
    for (const auto& stream : stalled) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_CANCEL);
      stream->cancel();
    }
    if (stalled.size() == streams_.size()) stop_gracefully();
    pump();
  }

  void start_handler(const std::shared_ptr<Stream>& stream);

  // The stream's place among its address's streams; false: refused. Its
  // place taken back for another address, the stream is cancelled.
  bool take_place(const std::shared_ptr<Stream>& stream) {
    if (!shared_->streams || !peer_) return true;
    auto give_up = [connection = weak_from_this(), weak = std::weak_ptr<Stream>(stream),
                    executor = socket_.get_executor()] {
      asio::post(executor, [connection, weak] {
        auto self = connection.lock();
        auto taken = weak.lock();
        if (!self || !taken || taken->closed) return;
        log::debug(kLogTarget, "stream cancelled: its place went to another address");
        nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, taken->id, NGHTTP2_CANCEL);
        taken->cancel();
        self->pump();
      });
    };
    auto place = shared_->streams->take(peer_->ip, vouch_, std::move(give_up));
    if (!place) {
      if (log::enabled(log::Level::Debug, kLogTarget)) {
        log::debug(kLogTarget, "stream refused: its address holds its share of streams",
                   {log::str("peer", peer_->ip)});
      }
      return false;
    }
    stream->place = std::move(*place);
    return true;
  }

  static Http2Connection& self(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& connection = self(user_data);
    auto stream = std::make_shared<Stream>(connection.socket_.get_executor());
    stream->id = frame->hd.stream_id;
    if (!connection.take_place(stream)) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    stream->request.version = HttpVersion::Http2;
    stream->request.set_cancel_flag(stream->cancel_flag);
    stream->request.set_vouch_flag(connection.vouch_);
    if (auto* memory = connection.shared_->options.request_memory; memory != nullptr && connection.peer_) {
      stream->in_hold = RequestMemory::Hold(*memory, connection.peer_->ip);
    }
    connection.streams_[stream->id] = stream;
    nghttp2_session_set_stream_user_data(session, stream->id, stream.get());
    connection.update_idle();
    return 0;
  }

  static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user_data) {
    auto* stream = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    if (stream == nullptr || frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;  // request trailers are not kept
    stream->header_bytes += namelen + valuelen + 32;
    if (stream->header_bytes > self(user_data).shared_->options.max_header_size) {
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    auto& request = stream->request;
    if (n == ":method") {
      request.method = std::move(v);
    } else if (n == ":path") {
      request.target = std::move(v);
    } else if (n == ":scheme") {
      request.scheme = std::move(v);
    } else if (n == ":authority") {
      request.authority = std::move(v);
    } else if (!n.empty() && n.front() != ':') {
      request.headers.add(std::string(n), std::move(v));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    auto& connection = self(user_data);
    // A window opened: the stream's own, the connection's or, by
    // SETTINGS, every stream's.
    if (frame->hd.type == NGHTTP2_WINDOW_UPDATE && frame->hd.stream_id != 0) {
      if (auto* stream = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id))) {
        connection.look_again(*stream);
      }
      return 0;
    }
    if (frame->hd.type == NGHTTP2_WINDOW_UPDATE || frame->hd.type == NGHTTP2_SETTINGS) {
      connection.notify_room();
      return 0;
    }
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
      connection.pong(frame->ping.opaque_data);
      return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto it = connection.streams_.find(frame->hd.stream_id);
    if (it == connection.streams_.end()) return 0;
    auto stream = it->second;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      connection.starting_.push_back(stream);
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      stream->in_end = true;
      stream->in_event.notify();
      // An upload that ends behind its complete answer: a PING follows, as
      // a client may see its stream done only on a frame that comes after
      // its end (curl 7.88 waits for one). Its answer stands for any PING
      // still out.
      if (stream->upload_ends_at != 0) connection.send_ping();
    }
    return 0;
  }

  static int on_data_chunk_recv(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t len, void* user_data) {
    auto& connection = self(user_data);
    auto* stream = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
    if (stream == nullptr) {
      nghttp2_session_consume(session, stream_id, len);
      return 0;
    }
    stream->peer_progress = Clock::now();
    // Bytes of a body that is refused, or that its handler no longer
    // reads, are dropped (drop_input): the upload stops where its window
    // ends, and its complete answer ends it (end_upload).
    if (stream->in_too_large || stream->in_refused || stream->discard_input) {
      connection.drop_input(*stream, len);
      return 0;
    }
    stream->in_total += len;
    if (!connection.admit_body(*stream, stream->in_total)) {
      connection.drop_input(*stream, len);
      stream->in_event.notify();
      return 0;
    }
    if (!stream->in_hold.resize(stream->in_hold.held() + len)) {
      // The server holds as much waiting request data as it may (or this
      // client its share): the handler's next read fails and it answers
      // (503, or a gRPC status); the rest is dropped as it arrives.
      stream->in_refused = true;
      connection.drop_input(*stream, len);
      stream->in_event.notify();
      return 0;
    }
    stream->in.emplace_back(reinterpret_cast<const char*>(data), len);
    stream->in_event.notify();
    return 0;
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS) return 0;
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    auto* stream = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    if (stream == nullptr) return 0;
    self(user_data).end_upload(*stream);
    return 0;
  }

  static int on_stream_close(nghttp2_session* session, std::int32_t stream_id, std::uint32_t,
                             void* user_data) {
    auto& connection = self(user_data);
    auto it = connection.streams_.find(stream_id);
    if (it == connection.streams_.end()) return 0;
    auto stream = it->second;
    connection.streams_.erase(it);
    stream->closed = true;
    std::size_t unread = 0;
    for (const auto& chunk : stream->in) unread += chunk.size();
    stream->in.clear();
    stream->in_hold.resize(0);
    if (unread > 0) nghttp2_session_consume_connection(session, unread);
    // What it had queued will never go out.
    connection.end_promise(*stream, false);
    connection.sent(*stream, stream->out_bytes);
    stream->out.clear();
    connection.notify_room();
    // A stream that closes before its handler is done was reset by the
    // peer (or the connection ended): the handler is cancelled, or, not
    // started yet, sees its request cancelled from the start.
    if (stream->handler_running || !stream->out_end) stream->cancel();
    // A stream closes as its answer's last frames are made, before they are
    // written: until they are, a real answer is on its way.
    if (stream->out_end && !stream->refused) {
      connection.set_sending(true);
      if (connection.slot_ != nullptr) connection.slot_->answer_unread_until(Clock::now() + kAnswerTakenWithin);
    }
    connection.update_idle();
    return 0;
  }

  static ssize_t read_data(nghttp2_session* session, std::int32_t stream_id, std::uint8_t* buf,
                           std::size_t length, std::uint32_t* data_flags, nghttp2_data_source* source,
                           void* user_data) {
    auto* stream = static_cast<Stream*>(source->ptr);
    std::size_t copied = 0;
    while (copied < length && !stream->out.empty()) {
      auto& front = stream->out.front();
      const std::string_view rest = front.rest();
      std::size_t n = std::min(length - copied, rest.size());
      std::memcpy(buf + copied, rest.data(), n);
      copied += n;
      front.offset += n;
      if (n == rest.size()) stream->out.pop_front();
    }
    if (copied > 0) {
      auto& connection = self(user_data);
      stream->peer_progress = Clock::now();
      connection.gave_answer(*stream, copied);
      connection.sent(*stream, copied);
      connection.room_freed_ = true;
    }
    if (stream->out.empty() && stream->out_end) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      if (!stream->trailers.empty()) {
        *data_flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        std::vector<std::string> names;
        std::vector<nghttp2_nv> nva;
        names.reserve(stream->trailers.fields().size());
        for (const auto& field : stream->trailers) {
          std::string name = field.name;
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          names.push_back(std::move(name));
        }
        std::size_t i = 0;
        for (const auto& field : stream->trailers) {
          nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(names[i].data()),
                                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.value.data())),
                                   names[i].size(), field.value.size(), NGHTTP2_NV_FLAG_NONE});
          ++i;
        }
        nghttp2_submit_trailer(session, stream_id, nva.data(), nva.size());
        // Trailers may say, too, that the call was refused.
        self(user_data).answer_head(*stream, 200, stream->trailers);
      }
      return static_cast<ssize_t>(copied);
    }
    if (copied == 0) {
      stream->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(copied);
  }

  tcp::socket socket_;
  std::shared_ptr<ServerShared> shared_;
  Watchdog watchdog_;
  Event write_wanted_;
  Event streams_opened_;  // wakes the stall watch
  asio::steady_timer stall_timer_;  // the stall watch's next look
  LingeringClose lingering_;  // a close to make room
  asio::steady_timer drain_timer_;  // the next look at uploads behind read answers
  bool drain_watched_ = false;
  ConnectionSlot* slot_ = nullptr;  // while run() runs
  std::shared_ptr<std::atomic<bool>> vouch_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
  // Streams whose request head arrived during the current feed().
  std::vector<std::shared_ptr<Stream>> starting_;
  bool writing_ = false;      // the writer is woken or writing
  bool feeding_ = false;      // inside feed(): output waits for its end
  bool direct_send_ = false;  // the socket is non-blocking: send_now() may write
  std::string direct_out_;    // send_now()'s buffer
  std::string unsent_;        // what send_now() could not send, for the writer
  std::size_t queued_out_ = 0;  // response bytes of all streams not yet taken by the session
  std::size_t promised_ = 0;    // room granted to streams whose bytes have not come yet
  bool room_freed_ = false;     // bytes left the queue while frames were made
  std::uint64_t pings_sent_ = 0;
  bool ping_out_ = false;  // a PING of end_upload awaits its answer
  bool goaway_sent_ = false;
  // Closed to make room, lingering (room_closed_; cleared by a forced close)
  // on one of ServerShared's lingering places (lingers_).
  bool room_closed_ = false;
  bool lingers_ = false;
  std::optional<PeerAddress> peer_;
};

bool connection_specific(std::string_view name) {
  return iequals(name, "connection") || iequals(name, "transfer-encoding") ||
         iequals(name, "keep-alive") || iequals(name, "upgrade") ||
         iequals(name, "proxy-connection");
}

void Http2Connection::submit_head(Stream& stream, int status, const Headers& headers,
                                  bool end_of_stream) {
  if (stream.closed) throw_aborted();
  answer_head(stream, status, headers);
  std::string status_text = std::to_string(status);
  std::vector<std::string> names;
  names.reserve(headers.fields().size());
  std::vector<nghttp2_nv> nva;
  nva.reserve(headers.fields().size() + 1);
  static char kStatus[] = ":status";
  nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(kStatus),
                           reinterpret_cast<std::uint8_t*>(status_text.data()), 7,
                           status_text.size(), NGHTTP2_NV_FLAG_NONE});
  for (const auto& field : headers) {
    if (connection_specific(field.name)) continue;
    std::string name = field.name;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(std::move(name));
  }
  std::size_t i = 0;
  for (const auto& field : headers) {
    if (connection_specific(field.name)) continue;
    nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(names[i].data()),
                             reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.value.data())),
                             names[i].size(), field.value.size(), NGHTTP2_NV_FLAG_NONE});
    ++i;
  }
  bool no_body = end_of_stream || stream.head_request || status == 204 || status == 304;
  int rv = 0;
  if (no_body) {
    stream.out_dropped = true;
    stream.out_end = true;
    rv = nghttp2_submit_response(session_, stream.id, nva.data(), nva.size(), nullptr);
  } else {
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = &read_data;
    rv = nghttp2_submit_response(session_, stream.id, nva.data(), nva.size(), &provider);
  }
  if (rv != 0) throw_aborted();
  pump();
}

class Http2Body final : public BodySource {
 public:
  Http2Body(Http2Connection& connection, Stream& stream) : connection_(connection), stream_(stream) {}
  asio::awaitable<std::optional<std::string>> next() override {
    for (;;) {
      if (stream_.in_too_large) throw boost::system::system_error(asio::error::message_size);
      if (stream_.in_refused) throw boost::system::system_error(asio::error::no_buffer_space);
      // The answer is complete: what is left of the body is dropped.
      if (stream_.discard_input) throw_aborted();
      if (!stream_.in.empty()) {
        std::string chunk = std::move(stream_.in.front());
        stream_.in.pop_front();
        stream_.in_hold.resize(stream_.in_hold.held() - chunk.size());
        stream_.in_read += chunk.size();
        connection_.took_request(stream_, chunk.size());
        connection_.consume(stream_, chunk.size());
        co_return chunk;
      }
      if (stream_.in_end) co_return std::nullopt;
      if (*stream_.cancel_flag || stream_.closed) throw_aborted();
      stream_.awaiting_in = true;
      co_await stream_.in_event.wait();
      stream_.awaiting_in = false;
    }
  }
  bool expect(std::uint64_t bytes) override { return connection_.admit_body(stream_, stream_.in_read + bytes); }

 private:
  Http2Connection& connection_;
  Stream& stream_;
};

class Http2Sink final : public ResponseSink {
 public:
  Http2Sink(Http2Connection& connection, Stream& stream) : connection_(connection), stream_(stream) {}

  asio::awaitable<void> send_head(int status, Headers& headers, bool end_of_stream) override {
    connection_.submit_head(stream_, status, headers, end_of_stream);
    co_return;
  }
  // The handler's chunk goes to the stream at once; the handler goes on
  // once all of it is in the queue, so that a stream the client does not
  // read holds at most the one chunk its handler made.
  asio::awaitable<void> send_data(std::string data) override {
    if (stream_.out_dropped) co_return;
    if (*stream_.cancel_flag || stream_.closed) throw_aborted();
    connection_.hand_over(stream_, OutPiece{std::move(data), nullptr, 0});
    connection_.resume(stream_);
    while (Http2Connection::waiting(stream_) > 0) {
      if (*stream_.cancel_flag || stream_.closed) throw_aborted();
      stream_.room_wanted = 0;
      stream_.awaiting_room = true;
      co_await stream_.out_event.wait();
      stream_.awaiting_room = false;
    }
  }
  // The last chunk needs no wait: nothing follows it from the handler.
  asio::awaitable<void> send_last(std::string data, Headers trailers) override {
    if (stream_.out_dropped) co_return;
    if (stream_.closed) throw_aborted();
    connection_.hand_over(stream_, OutPiece{std::move(data), nullptr, 0});
    co_await send_end(std::move(trailers));
  }
  // Shared bytes are held by reference: a stream whose window is shut
  // costs its cache entry's count, not a copy, and the handler is done.
  asio::awaitable<void> send_last_shared(std::shared_ptr<const std::string> data, Headers trailers) override {
    if (stream_.out_dropped) co_return;
    if (stream_.closed) throw_aborted();
    if (data && !data->empty()) connection_.hand_over(stream_, OutPiece{{}, std::move(data), 0});
    co_await send_end(std::move(trailers));
  }
  asio::awaitable<std::size_t> writable(std::size_t wanted, std::size_t useful) override {
    for (;;) {
      if (*stream_.cancel_flag || stream_.closed) throw_aborted();
      if (stream_.out_dropped || stream_.head_request) co_return wanted;
      connection_.end_promise(stream_, false);
      stream_.room_wanted = std::clamp<std::size_t>(useful, 1, std::max<std::size_t>(wanted, 1));
      // Bytes of its own that wait for the window come first.
      const std::size_t room =
          Http2Connection::waiting(stream_) > 0 ? 0 : std::min(connection_.room_for(stream_), wanted);
      if (room >= connection_.room_to_wait_for(stream_)) {
        connection_.promise(stream_, room);
        // Windows smaller than useful room: the producer still makes a
        // useful piece, so that small windows cost no read per few bytes;
        // what they do not take now waits in the stream and goes as they
        // open. A stream whose client offers no window makes nothing.
        co_return std::max(room, stream_.room_wanted);
      }
      stream_.awaiting_room = true;
      co_await stream_.out_event.wait();
      stream_.awaiting_room = false;
    }
  }
  asio::awaitable<void> send_end(Headers trailers) override {
    if (stream_.out_dropped) co_return;
    if (stream_.closed) throw_aborted();
    stream_.trailers = std::move(trailers);
    stream_.out_end = true;
    connection_.resume(stream_);
    co_return;
  }

 private:
  Http2Connection& connection_;
  Stream& stream_;
};

void Http2Connection::start_handler(const std::shared_ptr<Stream>& stream) {
  auto& request = stream->request;
  stream->head_request = request.method == "HEAD";
  std::string_view path = request.target;
  auto q = path.find('?');
  request.path = std::string(path.substr(0, q));
  if (q != std::string_view::npos) request.query = std::string(path.substr(q + 1));
  if (!request.authority.empty()) {
    request.target = (request.scheme.empty() ? std::string("http") : request.scheme) + "://" +
                     request.authority + request.target;
  }
  request.peer = peer_;
  // A length the head announces is judged before any of the body is read.
  if (const std::string* length = request.headers.find("content-length")) {
    std::uint64_t announced = 0;
    const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
    if (ec == std::errc() && end == length->data() + length->size()) admit_body(*stream, announced);
  }
  stream->handler_running = true;
  auto self = shared_from_this();
  auto executor = socket_.get_executor();
  asio::co_spawn(
      executor,
      [self, stream]() -> asio::awaitable<void> {
        Http2Body body(*self, *stream);
        Http2Sink sink(*self, *stream);
        Response response(sink);
        stream->request.set_body_source(&body);
        try {
          co_await run_handler(self->shared_->handler, stream->request, response);
        } catch (const std::exception& e) {
          log::trace(kLogTarget, "stream ended early", {log::str("err", e.what())});
          self->reset(*stream, NGHTTP2_INTERNAL_ERROR);
        }
        stream->handler_running = false;
        stream->awaiting_in = false;
        self->end_promise(*stream, false);
        // The rest of an unread request body is dropped as it comes; the
        // answer's last frame ends the upload (end_upload).
        if (!stream->in_end && !stream->closed) self->leave_body(*stream);
        self->send_now();
        self->pump();
      },
      asio::bind_cancellation_slot(stream->cancel_signal.slot(), asio::detached));
}

}  // namespace

asio::awaitable<void> serve_http2(tcp::socket socket, std::string preread,
                                  std::shared_ptr<ServerShared> shared,
                                  ConnectionRegistry& registry, ConnectionSlot& slot) {
  auto connection = std::make_shared<Http2Connection>(std::move(socket), std::move(shared));
  co_await connection->run(std::move(preread), registry, slot);
}

}  // namespace dalk::web::detail
