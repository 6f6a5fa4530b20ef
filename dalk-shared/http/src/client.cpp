#include "dalk/http/client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "dalk/http/ca_store.hpp"
#include "dalk/http/url.hpp"
#include "dalk/shared/fd_io.hpp"
#include "dalk/shared/runtime.hpp"

namespace dalk::http {
namespace {

using boost::asio::awaitable;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CaStore& shared_ca_store() {
  static CaStore store;
  return store;
}

// Hands the shared store to the TLS context curl made for a connection (the
// context takes its own reference).
CURLcode use_shared_ca_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// Points the transfer at the shared store instead of curl's own reading of
// its default bundle; returns the store, which must outlive the transfer.
std::shared_ptr<X509_STORE> share_ca_store(CURL* h) {
  char* bundle = nullptr;
  char* dir = nullptr;
  curl_easy_getinfo(h, CURLINFO_CAINFO, &bundle);
  curl_easy_getinfo(h, CURLINFO_CAPATH, &dir);
  auto store = shared_ca_store().get(bundle != nullptr ? bundle : "", dir != nullptr ? dir : "");
  if (!store) return nullptr;
  // Only a TLS backend that takes the callback may go without the file.
  if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_shared_ca_store) != CURLE_OK) return nullptr;
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store.get());
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  return store;
}

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared between the awaiting task and the transfer thread.
struct Transfer {
  PartSink sink;
  // The sink may have what it reads before the body ends (stream_until).
  bool sink_may_end_early = false;
  CURL* easy = nullptr;
  bool sink_had_enough = false;
  StatusCheck wants_body;
  bool body_refused = false;
  Progress progress;
  std::uint64_t max_body = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_refused = false;
  // The response being received: its status, and whether its body is a
  // redirect's, which nobody reads.
  long status = 0;
  bool redirect_body = false;
  // The head of the final response has arrived: a failure from here on is
  // a failure to read its body.
  bool head_done = false;
  std::atomic<bool> abort{false};
};

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    t->status = space == std::string_view::npos
                    ? 0
                    : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t->redirect_body = false;
    t->head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    t->head_done = t->status >= 200 && !t->redirect_body;
    if (t->head_done && t->wants_body && !t->wants_body(t->status)) {
      t->body_refused = true;
      return 0;  // ends the transfer before the body
    }
  } else if (t->status >= 300 && t->status < 400 && starts_with_no_case(line, "location:")) {
    t->redirect_body = true;
  }
  return size * count;
}

// The body's announced length is larger than it may be.
bool announced_past_bound(const Transfer& t) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) return false;
  return announced > 0 && static_cast<std::uint64_t>(announced) > t.max_body;
}

// Hands `n` bytes to the sink; false when the transfer ends there.
bool hand_to_sink(Transfer& t, const char* data, std::size_t n) {
  t.received += n;
  if (!t.sink) return true;
  switch (t.sink(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n))) {
    case Taken::More:
      return true;
    case Taken::ToTheEnd:
      t.sink_may_end_early = false;
      if (announced_past_bound(t)) {
        t.too_large = true;
        return false;
      }
      return true;
    case Taken::Enough:
      t.sink_had_enough = true;
      return false;
    case Taken::Refused:
      t.sink_refused = true;
      return false;
  }
  return false;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->redirect_body) return n;
  if (t->received + n > t->max_body) {
    // A sink that may be done early gets what lies within the bound first:
    // the body is too large only when that was not all it reads.
    const std::uint64_t within = t->max_body - t->received;
    if (t->sink_may_end_early && within > 0 &&
        !hand_to_sink(*t, data, static_cast<std::size_t>(within)))
      return 0;
    t->too_large = true;
    return 0;
  }
  return hand_to_sink(*t, data, n) ? n : 0;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->abort.load()) return 1;
  if (t->progress) t->progress(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  return 0;
}

std::string lower_host(const Url& url) {
  std::string host = url.host();
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// Runs one GET to the end on the calling (blocking-pool) thread. Redirects
// are followed here rather than by curl so that each target's scheme is
// checked and the request's own headers (API keys) never reach another host.
Result<long> perform(const Request& request, const Limits& limits, Transfer& t) {
  global_init();
  auto url = Url::parse(request.url);
  if (!url) return fail("Invalid URL", url.error());
  if (!is_allowed_scheme(url->scheme())) return fail("Unsupported URL scheme: " + url->scheme());
  const std::string origin_host = lower_host(*url);

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return fail("Failed to create HTTP request");
  CURL* h = easy.get();
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const auto& line : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return fail("Failed to create HTTP request");
    static_cast<void>(headers.release());
    headers.reset(next);
  }
  char error_text[CURL_ERROR_SIZE] = {0};
  t.max_body = limits.max_body_bytes;
  t.easy = h;
  const std::shared_ptr<X509_STORE> ca_store = share_ca_store(h);

  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  if (limits.total_timeout)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout->count()));
  // An announced length past the bound refuses the body before its first
  // byte, unless the sink may have what it reads before the bound.
  if (!t.sink_may_end_early)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  if (request.post_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.post_body->data());
  }

  std::string current = url->text();
  bool same_host = true;
  for (std::uint32_t hops = 0;; ++hops) {
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, same_host ? headers.get() : nullptr);
    error_text[0] = 0;
    const CURLcode rc = curl_easy_perform(h);
    if (t.body_refused || t.sink_had_enough) return t.status;
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      return fail("Response body exceeds " + std::to_string(limits.max_body_bytes) + " bytes");
    }
    if (t.sink_refused) return fail("Write failed");
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("Request cancelled");
    if (rc != CURLE_OK) {
      Error failed(std::string("Request failed: ") +
                   (error_text[0] != 0 ? error_text : curl_easy_strerror(rc)));
      if (t.head_done) return tl::unexpected(std::move(failed).wrap(std::string(kBodyReadFailed)));
      return tl::unexpected(std::move(failed));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (status < 300 || status >= 400 || location == nullptr) return status;
    if (hops >= limits.max_redirects) return fail("Request failed: too many redirects");
    auto next = Url::parse(location);
    if (!next || !is_allowed_scheme(next->scheme()))
      return fail(std::string("Redirect refused: ") + location);
    same_host = same_host && lower_host(*next) == origin_host;
    current = next->text();
    if (request.post_body && status != 307 && status != 308) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
}

// A sink that reads every byte of the body, or refuses it.
PartSink whole_body_sink(ChunkSink sink) {
  if (!sink) return {};
  return [sink = std::move(sink)](std::span<const std::uint8_t> chunk) {
    return sink(chunk) ? Taken::More : Taken::Refused;
  };
}

awaitable<Result<long>> run(Request request, Limits limits, std::shared_ptr<Transfer> t) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto job = [request = std::move(request), limits, t]() { return perform(request, limits, *t); };
  // A cancelled task stops the transfer, so the blocking job ends.
  std::function<void()> stop = [t] { t->abort.store(true); };
  auto outcome = co_await (run_blocking(std::move(job)) || call_on_cancel(std::move(stop)));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return fail("Request cancelled");
}

}  // namespace

bool is_body_failure(const Error& error) { return error.display() == kBodyReadFailed; }

bool is_allowed_scheme(std::string_view scheme) {
  std::string lower;
  for (char c : scheme) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "http" || lower == "https";
}

Client::Client(Limits limits) : limits_(limits) { global_init(); }

awaitable<Result<Response>> Client::get(Request request) const {
  auto body = std::make_shared<std::string>();
  auto t = std::make_shared<Transfer>();
  t->sink = [body](std::span<const std::uint8_t> chunk) {
    body->append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return Taken::More;
  };
  const Limits limits = request.limits.value_or(limits_);
  auto status = co_await run(std::move(request), limits, t);
  if (!status) co_return tl::unexpected(status.error());
  Response response;
  response.status = *status;
  response.body = std::move(*body);
  co_return response;
}

awaitable<Result<long>> Client::stream(Request request, ChunkSink sink, StatusCheck wants_body) const {
  auto t = std::make_shared<Transfer>();
  t->sink = whole_body_sink(std::move(sink));
  t->wants_body = std::move(wants_body);
  const Limits limits = request.limits.value_or(limits_);
  co_return co_await run(std::move(request), limits, t);
}

awaitable<Result<long>> Client::stream_until(Request request, PartSink sink,
                                             StatusCheck wants_body) const {
  auto t = std::make_shared<Transfer>();
  t->sink = std::move(sink);
  t->sink_may_end_early = true;
  t->wants_body = std::move(wants_body);
  const Limits limits = request.limits.value_or(limits_);
  co_return co_await run(std::move(request), limits, t);
}

awaitable<Result<long>> Client::download_file(Request request, std::filesystem::path path,
                                              Progress progress) const {
  struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  auto open = [path] { return open_private_for_writing(path); };
  std::FILE* raw = co_await run_blocking(open);
  if (raw == nullptr) co_return fail("Failed to create " + path.string());
  std::shared_ptr<std::FILE> file(raw, FileClose{});
  auto t = std::make_shared<Transfer>();
  t->sink = whole_body_sink([file](std::span<const std::uint8_t> chunk) {
    return std::fwrite(chunk.data(), 1, chunk.size(), file.get()) == chunk.size();
  });
  t->progress = std::move(progress);
  const Limits limits = request.limits.value_or(limits_);
  auto status = co_await run(std::move(request), limits, t);
  if (!status) co_return status;
  auto flush = [file] { return std::fflush(file.get()) == 0; };
  if (!co_await run_blocking(flush)) co_return fail("Write failed");
  co_return status;
}

}  // namespace dalk::http
