// Response compression of the HTTP side: gzip, deflate, brotli and zstd,
// chosen from Accept-Encoding, streamed chunk by chunk. Encoder states are
// kept between responses: setting one up costs far more than a small body.

#include "http_side.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <vector>

namespace dalk::web::detail {

namespace {

// Brotli's default quality (11) is far too slow for a small ARM board
// streaming files; 4 keeps most of the gain at a fraction of the cost.
constexpr int kBrotliQuality = 4;
constexpr std::size_t kMinimumSize = 32;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A quality value: "0" to "1" with at most three decimals; -1 when invalid.
int parse_quality(std::string_view text) {
  if (text.empty() || text.size() > 5) return -1;
  if (text[0] != '0' && text[0] != '1') return -1;
  int value = (text[0] - '0') * 1000;
  if (text.size() > 1) {
    if (text[1] != '.') return -1;
    int scale = 100;
    for (std::size_t i = 2; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  return value > 1000 ? -1 : value;
}

std::optional<Encoding> encoding_named(std::string_view name) {
  if (iequals(name, "identity")) return Encoding::Identity;
  if (iequals(name, "deflate")) return Encoding::Deflate;
  if (iequals(name, "gzip") || iequals(name, "x-gzip")) return Encoding::Gzip;
  if (iequals(name, "br")) return Encoding::Brotli;
  if (iequals(name, "zstd")) return Encoding::Zstd;
  return std::nullopt;
}

std::string_view encoding_token(Encoding encoding) {
  switch (encoding) {
    case Encoding::Deflate: return "deflate";
    case Encoding::Gzip: return "gzip";
    case Encoding::Brotli: return "br";
    case Encoding::Zstd: return "zstd";
    case Encoding::Identity: break;
  }
  return "identity";
}

[[noreturn]] void encoder_failed() {
  throw boost::system::system_error(boost::asio::error::fault, "response compression failed");
}

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual std::string feed(std::string_view data) = 0;
  virtual std::string finish() = 0;
  // Ready for a new stream with the same settings; false when this encoder
  // cannot be used again.
  virtual bool reset() = 0;
  // The whole input is `size` bytes: lets an encoder size its tables to it.
  virtual void expect_size(std::size_t) {}
};

class ZlibEncoder final : public Encoder {
 public:
  explicit ZlibEncoder(bool gzip) {
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 16 + 15 : 15, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      encoder_failed();
    }
  }
  ~ZlibEncoder() override { deflateEnd(&stream_); }
  std::string feed(std::string_view data) override { return run(data, Z_NO_FLUSH); }
  std::string finish() override { return run({}, Z_FINISH); }
  bool reset() override { return deflateReset(&stream_) == Z_OK; }

 private:
  std::string run(std::string_view data, int mode) {
    std::string out;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    char buffer[16384];
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = sizeof buffer;
      int rv = deflate(&stream_, mode);
      if (rv == Z_STREAM_ERROR) encoder_failed();
      out.append(buffer, sizeof buffer - stream_.avail_out);
      if (mode == Z_FINISH ? rv == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0)) break;
    }
    return out;
  }
  z_stream stream_{};
};

class BrotliEncoder final : public Encoder {
 public:
  BrotliEncoder() : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (state_ == nullptr) encoder_failed();
    BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, kBrotliQuality);
  }
  ~BrotliEncoder() override { BrotliEncoderDestroyInstance(state_); }
  std::string feed(std::string_view data) override { return run(data, BROTLI_OPERATION_PROCESS); }
  std::string finish() override { return run({}, BROTLI_OPERATION_FINISH); }
  // The library has no reset; its instance allocates lazily, so a new one is cheap.
  bool reset() override { return false; }

 private:
  std::string run(std::string_view data, BrotliEncoderOperation op) {
    std::string out;
    std::size_t available_in = data.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    for (;;) {
      std::size_t available_out = 0;
      if (!BrotliEncoderCompressStream(state_, op, &available_in, &next_in, &available_out, nullptr,
                                       nullptr)) {
        encoder_failed();
      }
      std::size_t size = 0;
      const std::uint8_t* produced = BrotliEncoderTakeOutput(state_, &size);
      out.append(reinterpret_cast<const char*>(produced), size);
      bool done = op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(state_) != 0
                                                 : available_in == 0 && !BrotliEncoderHasMoreOutput(state_);
      if (done) break;
    }
    return out;
  }
  BrotliEncoderState* state_;
};

class ZstdEncoder final : public Encoder {
 public:
  ZstdEncoder() : context_(ZSTD_createCCtx()) {
    if (context_ == nullptr) encoder_failed();
  }
  ~ZstdEncoder() override { ZSTD_freeCCtx(context_); }
  std::string feed(std::string_view data) override { return run(data, ZSTD_e_continue); }
  std::string finish() override { return run({}, ZSTD_e_end); }
  bool reset() override {
    return !ZSTD_isError(ZSTD_CCtx_reset(context_, ZSTD_reset_session_only));
  }
  void expect_size(std::size_t size) override { ZSTD_CCtx_setPledgedSrcSize(context_, size); }

 private:
  std::string run(std::string_view data, ZSTD_EndDirective mode) {
    std::string out;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    if (buffer_.empty()) buffer_.resize(ZSTD_CStreamOutSize());
    for (;;) {
      ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
      std::size_t remaining = ZSTD_compressStream2(context_, &output, &in, mode);
      if (ZSTD_isError(remaining)) encoder_failed();
      out.append(buffer_.data(), output.pos);
      bool done = mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size;
      if (done) break;
    }
    return out;
  }
  ZSTD_CCtx* context_;
  std::string buffer_;  // kept with the context, as large as one output block
};

std::unique_ptr<Encoder> make_encoder(Encoding encoding) {
  switch (encoding) {
    case Encoding::Gzip: return std::make_unique<ZlibEncoder>(true);
    case Encoding::Deflate: return std::make_unique<ZlibEncoder>(false);
    case Encoding::Brotli: return std::make_unique<BrotliEncoder>();
    case Encoding::Zstd: return std::make_unique<ZstdEncoder>();
    case Encoding::Identity: break;
  }
  return nullptr;
}

// Idle encoders by encoding, shared by all connections. A few are kept: a
// zlib or zstd state holds some hundreds of KiB.
class EncoderPool {
 public:
  static constexpr std::size_t kIdlePerEncoding = 4;

  struct Return {
    void operator()(Encoder* encoder) const { pool().put(encoding, encoder); }
    Encoding encoding;
  };
  using Lease = std::unique_ptr<Encoder, Return>;

  static EncoderPool& pool() {
    static EncoderPool instance;
    return instance;
  }

  Lease take(Encoding encoding) {
    {
      std::lock_guard lock(mu_);
      auto& idle = idle_[static_cast<std::size_t>(encoding)];
      if (!idle.empty()) {
        Encoder* encoder = idle.back().release();
        idle.pop_back();
        return Lease(encoder, Return{encoding});
      }
    }
    return Lease(make_encoder(encoding).release(), Return{encoding});
  }

 private:
  void put(Encoding encoding, Encoder* raw) {
    std::unique_ptr<Encoder> encoder(raw);
    if (!encoder || !encoder->reset()) return;
    std::lock_guard lock(mu_);
    auto& idle = idle_[static_cast<std::size_t>(encoding)];
    if (idle.size() < kIdlePerEncoding) idle.push_back(std::move(encoder));
  }

  std::mutex mu_;
  std::array<std::vector<std::unique_ptr<Encoder>>, 5> idle_;
};

// Content types whose bytes are compressed already or are not text.
bool type_compresses(std::string_view type) {
  if (type.starts_with("application/grpc")) return false;
  if (type.starts_with("image/")) return type == "image/svg+xml";
  if (type.starts_with("text/event-stream")) return false;
  if (type.starts_with("audio/") || type.starts_with("video/")) return false;
  static constexpr std::string_view kPacked[] = {
      "font/woff",          "font/woff2",         "application/octet-stream",
      "application/zip",    "application/gzip",   "application/x-gzip",
      "application/zstd",   "application/x-brotli", "application/x-bzip2",
      "application/x-xz",   "application/x-7z-compressed", "application/x-rar-compressed",
      "application/pdf"};
  for (auto packed : kPacked) {
    if (type.starts_with(packed) &&
        (type.size() == packed.size() || type[packed.size()] == ';' || type[packed.size()] == ' ')) {
      return false;
    }
  }
  return true;
}

bool compressible(const Headers& headers, bool end_of_stream) {
  if (headers.contains("content-encoding")) return false;
  if (end_of_stream) return false;  // no body at all
  if (const auto* length = headers.find("content-length")) {
    std::size_t size = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), size);
    if (ec == std::errc() && end == length->data() + length->size() && size < kMinimumSize) return false;
  }
  if (const auto* type = headers.find("content-type")) {
    if (!type_compresses(*type)) return false;
  }
  return true;
}

class CompressingSink final : public ResponseSink {
 public:
  CompressingSink(ResponseSink& next, Encoding encoding) : next_(next), encoding_(encoding) {}

  boost::asio::awaitable<void> send_head(int status, Headers& headers, bool end) override {
    if (compressible(headers, end)) {
      encoder_ = EncoderPool::pool().take(encoding_);
      mark_encoded(headers, encoding_);
    }
    co_await next_.send_head(status, headers, end);
  }
  boost::asio::awaitable<void> send_data(std::string data) override {
    if (!encoder_) {
      co_await next_.send_data(std::move(data));
      co_return;
    }
    auto out = encoder_->feed(data);
    if (!out.empty()) co_await next_.send_data(std::move(out));
  }
  boost::asio::awaitable<void> send_end(Headers trailers) override {
    if (encoder_) {
      auto out = encoder_->finish();
      if (!out.empty()) co_await next_.send_data(std::move(out));
    }
    co_await next_.send_end(std::move(trailers));
  }
  boost::asio::awaitable<void> flush() override { co_await next_.flush(); }
  boost::asio::awaitable<void> send_last(std::string data, Headers trailers) override {
    if (encoder_) {
      std::string out = encoder_->feed(data);
      out += encoder_->finish();
      data = std::move(out);
    }
    co_await next_.send_last(std::move(data), std::move(trailers));
  }
  boost::asio::awaitable<void> send_last_shared(std::shared_ptr<const std::string> data,
                                                Headers trailers) override {
    if (encoder_) {
      co_await send_last(std::string(*data), std::move(trailers));
      co_return;
    }
    co_await next_.send_last_shared(std::move(data), std::move(trailers));
  }
  // A body that stays as it is (already encoded, or not worth it) passes on
  // in one step; one to encode goes the usual way, head then body.
  boost::asio::awaitable<void> send_whole_shared(int status, Headers& headers,
                                                 std::shared_ptr<const std::string> data) override {
    if (compressible(headers, false)) return ResponseSink::send_whole_shared(status, headers, std::move(data));
    return next_.send_whole_shared(status, headers, std::move(data));
  }

 private:
  ResponseSink& next_;
  Encoding encoding_;
  EncoderPool::Lease encoder_{nullptr, EncoderPool::Return{Encoding::Identity}};
};

}  // namespace

bool worth_compressing(std::string_view content_type, std::size_t size) {
  return size >= kMinimumSize && type_compresses(content_type);
}

std::string compress_whole(Encoding encoding, std::string_view data) {
  auto encoder = EncoderPool::pool().take(encoding);
  if (!encoder) return std::string(data);
  encoder->expect_size(data.size());
  std::string out = encoder->feed(data);
  out += encoder->finish();
  return out;
}

void mark_encoded(Headers& headers, Encoding encoding) {
  headers.set("content-encoding", std::string(encoding_token(encoding)));
  headers.remove("content-length");
  headers.remove("accept-ranges");
  if (const auto* vary = headers.find("vary")) {
    headers.set("vary", *vary + ", accept-encoding");
  } else {
    headers.set("vary", "accept-encoding");
  }
}

namespace {

// The best encoding so far, over the Accept-Encoding fields of a request.
struct EncodingChoice {
  std::optional<Encoding> best;
  int best_quality = -1;

  void consider(std::string_view list);
  std::optional<Encoding> result() const {
    if (best == Encoding::Identity) return std::nullopt;
    return best;
  }
};

void EncodingChoice::consider(std::string_view list) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    auto semicolon = item.find(';');
    auto encoding = encoding_named(trim(item.substr(0, semicolon)));
    if (!encoding) continue;
    int quality = 1000;
    if (semicolon != std::string_view::npos) {
      std::string_view param = trim(item.substr(semicolon + 1));
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      quality = parse_quality(trim(param.substr(2)));
      if (quality < 0) continue;
    }
    if (quality == 0) continue;
    if (quality > best_quality || (quality == best_quality && *encoding >= *best)) {
      best = encoding;
      best_quality = quality;
    }
  }
}

}  // namespace

std::optional<Encoding> choose_encoding(const Headers& request_headers) {
  const std::string* first = nullptr;
  bool several = false;
  for (const auto& field : request_headers) {
    if (!iequals(field.name, "accept-encoding")) continue;
    if (first != nullptr) {
      several = true;
      break;
    }
    first = &field.value;
  }
  if (first == nullptr) return std::nullopt;
  if (several) {
    EncodingChoice choice;
    for (const auto& field : request_headers) {
      if (iequals(field.name, "accept-encoding")) choice.consider(field.value);
    }
    return choice.result();
  }
  // A client sends the same field with every request: the choice for the
  // last value seen on this thread is kept rather than parsed again.
  thread_local std::string last_value;
  thread_local std::optional<Encoding> last_choice;
  thread_local bool known = false;
  if (known && *first == last_value) return last_choice;
  EncodingChoice choice;
  choice.consider(*first);
  last_choice = choice.result();
  last_value.assign(*first);
  known = true;
  return last_choice;
}

namespace {
boost::asio::awaitable<void> compressed(const EncodingAwareHandler& next, Encoding encoding,
                                        Request& request, Response& response) {
  CompressingSink sink(response.sink(), encoding);
  SinkSwap swap(response, sink);
  co_await next(request, response, encoding);
  if (!response.finished()) co_await response.finish();
}
}  // namespace

Handler compression_layer(EncodingAwareHandler next, AtOnceAnswer at_once) {
  // Not a coroutine itself: a request answered at once, or one that takes
  // no encoding, goes on in the next handler's frame. The handlers live as
  // long as the server.
  return [next = std::move(next), at_once = std::move(at_once)](
             Request& request, Response& response) -> boost::asio::awaitable<void> {
    const auto encoding = choose_encoding(request.headers);
    if (at_once) {
      if (auto answer = at_once(request, response, encoding)) return std::move(*answer);
    }
    if (!encoding) return next(request, response, std::nullopt);
    return compressed(next, *encoding, request, response);
  };
}

}  // namespace dalk::web::detail
