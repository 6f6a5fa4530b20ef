/*
 * Turns each statistics figure into one GET and one parse. A public method builds its query pairs,
 * get_body sends the request and gathers the body, and decoded turns that body into the typed
 * value. Failures keep the stage they came from: Fetch before the response head, Parse from then
 * on, including a body the parser rejects. The HTTP status is not looked at, so an error reply
 * goes through the same parser as a good one.
 */
#include "dalk/stats_client/stats_client.hpp"

#include "dalk/http/url.hpp"

#include <array>
#include <memory>

namespace dalk::stats {

namespace {
// Indexed by the numeric value of TimeFrame, as is kFrameNames below. A new or moved enumerator
// has to be matched in both tables, with "all" kept last as the fallback.
constexpr std::array<std::string_view, 10> kQueryTexts{"1d", "1w", "2w", "1m", "3m", "6m", "1y", "2y", "5y", "all"};
constexpr std::array<std::string_view, 10> kFrameNames{"Day1",   "Week1", "Week2", "Month1", "Month3",
                                                       "Month6", "Year1", "Year2", "Year5",  "All"};

// A value outside the enumeration maps to the last entry, index 9 ("all"), instead of reading past
// the tables.
std::size_t frame_index(TimeFrame frame) {
  const auto i = static_cast<std::size_t>(frame);
  return i < kQueryTexts.size() ? i : kQueryTexts.size() - 1;
}

// Letters, digits and - . _ * pass through, a space becomes +, and other bytes become % with two
// uppercase hex digits: '&' is 0x26, giving "%26". Multi-byte UTF-8 characters are escaped byte by
// byte.
void encode_component(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Without the unsigned cast, a byte above 0x7F could be negative and c >> 4 would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// A failure from get_body passes through with its kind unchanged; only an error from the parser is
// labelled Parse here.
template <typename T>
Fetched<T> decoded(Fetched<std::string> body, Result<T> (*parse)(std::string_view)) {
  if (!body) return tl::unexpected(std::move(body.error()));
  auto value = parse(*body);
  if (!value) return tl::unexpected(Failure{FailureKind::Parse, std::move(value.error())});
  return std::move(*value);
}

// Failures after the response head belong to reading the reply.
struct BodyBuffer {
  std::string text;
  bool answered = false;  // the response head has arrived
};
}  // namespace

std::string_view time_frame_query(TimeFrame frame) { return kQueryTexts[frame_index(frame)]; }
std::string_view time_frame_name(TimeFrame frame) { return kFrameNames[frame_index(frame)]; }

std::string form_urlencode(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // The output is empty only before the first pair, so that pair gets '?' and later ones '&'. No
    // pairs give an empty string with no stray '?'.
    out.push_back(out.empty() ? '?' : '&');
    encode_component(out, key);
    out.push_back('=');
    encode_component(out, value);
  }
  return out;
}

Result<StatsClient> StatsClient::create(StatsSettings settings) {
  auto url = http::Url::parse(settings.base_url);
  if (!url) return tl::unexpected(url.error().wrap("Invalid statistics service address"));
  if (!http::is_allowed_scheme(url->scheme())) {
    return tl::unexpected(Error("Unsupported scheme of the statistics service address: " + url->scheme()));
  }
  std::string base = settings.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Limits limits;
  limits.total_timeout = settings.request_timeout;
  return StatsClient(std::move(base), http::Client(limits));
}

// The path is only a view and the coroutine starts when awaited, so its text must live until then;
// the callers here pass literals. The client itself must outlive the call too.
boost::asio::awaitable<Fetched<std::string>> StatsClient::get_body(std::string_view path, QueryPairs query) const {
  http::Request request(base_url_ + std::string(path) + form_urlencode(query));
  // Shared by both callbacks and this coroutine, so the buffer stays alive whichever of them is
  // released last.
  auto buffer = std::make_shared<BodyBuffer>();
  http::ChunkSink sink = [buffer](std::span<const std::uint8_t> chunk) {
    buffer->text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  };
  http::HeadSeen head_seen = [buffer](long) { buffer->answered = true; };
  // Any status: the body is what gets decoded.
  auto status = co_await client_.stream(std::move(request), std::move(sink), std::move(head_seen));
  if (!status) {
    // Once the response has begun, a failure belongs to reading its body.
    const FailureKind kind = buffer->answered ? FailureKind::Parse : FailureKind::Fetch;
    co_return tl::unexpected(Failure{kind, std::move(status.error())});
  }
  co_return std::move(buffer->text);
}

boost::asio::awaitable<Fetched<BitcoinData>> StatsClient::price_stats() const {
  QueryPairs none;
  auto body = co_await get_body("/v1/price-stats", std::move(none));
  co_return decoded<BitcoinData>(std::move(body), &BitcoinData::parse);
}

boost::asio::awaitable<Fetched<std::vector<BlockheightData>>> StatsClient::blocks(std::uint32_t limit) const {
  QueryPairs query;
  // Pairs are sent in insertion order, giving "?limit=200&currency=usd" for a limit of 200.
  query.emplace_back("limit", std::to_string(limit));
  query.emplace_back("currency", "usd");
  auto body = co_await get_body("/v2/blocks", std::move(query));
  co_return decoded<std::vector<BlockheightData>>(std::move(body), &BlockheightData::parse_list);
}

boost::asio::awaitable<Fetched<HashrateData>> StatsClient::hashrate_stats() const {
  QueryPairs query;
  query.emplace_back("currency", "usd");
  auto body = co_await get_body("/v2/hashrate-stats", std::move(query));
  co_return decoded<HashrateData>(std::move(body), &HashrateData::parse);
}

boost::asio::awaitable<Fetched<DifficultyData>> StatsClient::difficulty_stats() const {
  QueryPairs none;
  auto body = co_await get_body("/v1/difficulty-stats", std::move(none));
  co_return decoded<DifficultyData>(std::move(body), &DifficultyData::parse);
}

boost::asio::awaitable<Fetched<BtcHistoryData>> StatsClient::price_history(TimeFrame frame) const {
  QueryPairs query;
  query.emplace_back("timeframe", std::string(time_frame_query(frame)));
  auto body = co_await get_body("/v1/price-history", std::move(query));
  co_return decoded<BtcHistoryData>(std::move(body), &parse_btc_history);
}

boost::asio::awaitable<Fetched<DiffHashrateData>> StatsClient::diff_hashrate_history(TimeFrame frame) const {
  QueryPairs query;
  query.emplace_back("timeframe", std::string(time_frame_query(frame)));
  auto body = co_await get_body("/v1/hashrate-and-difficulty-history", std::move(query));
  co_return decoded<DiffHashrateData>(std::move(body), &parse_diff_hashrate_history);
}

}  // namespace dalk::stats
