/*
 * Keeps a message's header list, reads request bodies in chunks and drives an answer through its
 * sink. A removed header field stays behind the live ones as spare room, and the next added field
 * takes it over. An answer moves one way, from nothing sent, to head sent, to finished, and two
 * flags shared by the sending methods record how far it is. Status and headers must be set before
 * the head goes out, as they are handed to the sink at that moment.
 */
#include "dalk/web/transport.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <fmt/format.h>

namespace dalk::web {

std::string_view version_text(HttpVersion version) {
  switch (version) {
    case HttpVersion::Http09: return "HTTP/0.9";
    case HttpVersion::Http10: return "HTTP/1.0";
    case HttpVersion::Http11: return "HTTP/1.1";
    case HttpVersion::Http2: return "HTTP/2.0";
    case HttpVersion::Http3: return "HTTP/3.0";
  }
  // Reached only by a value outside the enumerators.
  return "HTTP/1.1";
}

const std::string* Headers::find(std::string_view name) const {
  for (const auto& field : *this) {
    if (iequals(field.name, name)) return &field.value;
  }
  return nullptr;
}

// The slot may still hold a removed field's texts, so each caller overwrites both name and value.
HeaderField& Headers::next_slot() {
  if (size_ == fields_.size()) {
    // A request or response has a handful of fields: room for them at once
    // rather than growth by doubling.
    if (fields_.capacity() == 0) fields_.reserve(8);
    fields_.emplace_back();
  }
  return fields_[size_++];
}

void Headers::add(std::string name, std::string value) {
  HeaderField& field = next_slot();
  field.name = std::move(name);
  field.value = std::move(value);
}

// The new field goes to the end of the list, even when it replaces one further up.
void Headers::set(std::string_view name, std::string value) {
  remove(name);
  HeaderField& field = next_slot();
  field.name.assign(name);
  field.value = std::move(value);
}

// Assigning, rather than moving in a new string, lets a reused slot keep its allocated text
// buffers.
void Headers::add_copy(std::string_view name, std::string_view value) {
  HeaderField& field = next_slot();
  field.name.assign(name);
  field.value.assign(value);
}

void Headers::set_copy(std::string_view name, std::string_view value) {
  remove(name);
  add_copy(name, value);
}

void Headers::remove(std::string_view name) {
  // The removed fields go behind the list, as kept room; the others keep
  // their order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    if (iequals(fields_[i].name, name)) continue;
    // Removing A from A, B, A, C gives B, A, A, C and then B, C, A, A, with a size of 2.
    if (kept != i) std::swap(fields_[kept], fields_[i]);
    ++kept;
  }
  size_ = kept;
}

// The brackets keep the port apart from the colons inside an IPv6 address.
std::string PeerAddress::text() const {
  if (v6) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

boost::asio::awaitable<std::optional<std::string>> Request::read_body_chunk() {
  if (body_ == nullptr) co_return std::nullopt;
  co_return co_await body_->next();
}

boost::asio::awaitable<std::string> Request::read_body(std::size_t limit) {
  std::string body;
  while (auto chunk = co_await read_body_chunk()) {
    // Checked before appending: with a limit of 10, chunks of 6 and 4 pass, while 6 and 5 throw
    // and leave the rest unread.
    if (body.size() + chunk->size() > limit) {
      throw boost::system::system_error(boost::asio::error::message_size);
    }
    body += *chunk;
  }
  co_return body;
}

boost::asio::awaitable<void> Response::send_head() {
  if (head_sent_) co_return;
  // Set before the first wait, so a call made meanwhile doesn't send a second head.
  head_sent_ = true;
  co_await sink_->send_head(status, headers, false);
  co_await sink_->flush();
}

boost::asio::awaitable<void> Response::write(std::string data) {
  if (finished_) co_return;
  if (!head_sent_) {
    // The head may travel together with this first chunk.
    head_sent_ = true;
    co_await sink_->send_head(status, headers, false);
  }
  // An empty write still sends the head, but no data.
  if (data.empty()) co_return;
  co_await sink_->send_data(std::move(data));
}

boost::asio::awaitable<void> Response::finish(Headers trailers) {
  if (finished_) co_return;
  finished_ = true;
  if (!head_sent_) {
    head_sent_ = true;
    // With no head sent yet, the trailers join the headers and the head itself ends the answer.
    for (const auto& field : trailers) headers.add(field.name, field.value);
    co_await sink_->send_head(status, headers, true);
    co_return;
  }
  co_await sink_->send_end(std::move(trailers));
}

// Returns true when the caller must still send the last chunk with the trailers, which are then
// left untouched. They are moved from only when the chunk is empty and finish() takes them.
boost::asio::awaitable<bool> Response::start_last_chunk(bool empty, Headers& trailers) {
  if (finished_) co_return false;
  if (empty) {
    co_await finish(std::move(trailers));
    co_return false;
  }
  if (!head_sent_) {
    head_sent_ = true;
    co_await sink_->send_head(status, headers, false);
  }
  finished_ = true;
  co_return true;
}

boost::asio::awaitable<void> Response::finish_with(std::string last_chunk, Headers trailers) {
  const bool empty = last_chunk.empty();
  const bool to_send = co_await start_last_chunk(empty, trailers);
  if (to_send) {
    co_await sink_->send_last(std::move(last_chunk), std::move(trailers));
  }
}

boost::asio::awaitable<void> Response::finish_shared(std::shared_ptr<const std::string> last_chunk,
                                                     Headers trailers) {
  // The usual case, a whole answer from a cache: handed to the sinks as one
  // step, with no frame here.
  if (!finished_ && !head_sent_ && last_chunk && !last_chunk->empty() && trailers.empty()) {
    // Both flags change during the call, not when the result is awaited; the access log checks for
    // a sent head right after calling the handler.
    head_sent_ = true;
    finished_ = true;
    return sink_->send_whole_shared(status, headers, std::move(last_chunk));
  }
  return finish_shared_in_steps(std::move(last_chunk), std::move(trailers));
}

boost::asio::awaitable<void> Response::finish_shared_in_steps(std::shared_ptr<const std::string> last_chunk,
                                                              Headers trailers) {
  const bool empty = !last_chunk || last_chunk->empty();
  const bool to_send = co_await start_last_chunk(empty, trailers);
  if (to_send) {
    co_await sink_->send_last_shared(std::move(last_chunk), std::move(trailers));
  }
}

boost::asio::awaitable<void> Response::send(int status_code, std::string body,
                                            std::string_view content_type) {
  status = status_code;
  // An empty type leaves any content-type already set. The body runs only once awaited, so the
  // viewed text must live until then.
  if (!content_type.empty()) headers.set("content-type", std::string(content_type));
  headers.set("content-length", std::to_string(body.size()));
  if (body.empty()) {
    co_await finish();
    co_return;
  }
  co_await finish_with(std::move(body));
}

}  // namespace dalk::web
