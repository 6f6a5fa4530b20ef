#pragma once
// The public statistics service: one GET per figure, a total timeout per
// request, and the reply read strictly whatever the HTTP status. Every
// caller owns its client; nothing here is shared.
//
//   auto client = stats::StatsClient::create(settings);
//   auto price = co_await client->price_stats();
//   if (!price) log(price.error().kind == FailureKind::Fetch ? ... : ...);

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dalk/config/scene.hpp"
#include "dalk/config/stats.hpp"
#include "dalk/display/data.hpp"
#include "dalk/http/client.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::stats {

using config::BitcoinData;
using config::BlockheightData;
using config::DifficultyData;
using config::HashrateData;
using config::TimeFrame;
using display::BtcHistoryData;
using display::DiffHashrateData;

inline constexpr std::string_view kDefaultBaseUrl = "https://stats.orvane.io";

// Where the service is and how the feeds pace themselves.
struct StatsSettings {
  std::string base_url{kDefaultBaseUrl};
  // From the start of connecting until the whole body has been read.
  std::chrono::milliseconds request_timeout{10'000};
  // How often every statistics feed asks again.
  std::chrono::milliseconds refresh_period{60'000};
};

// Fetch: no response (name, connection, TLS, timeout before any body).
// Parse: the body could not be read whole or is not the expected JSON.
enum class FailureKind : std::uint8_t { Fetch, Parse };

struct Failure {
  FailureKind kind;
  Error error;
};

template <typename T>
using Fetched = tl::expected<T, Failure>;

// "1d", "1w", "2w", "1m", "3m", "6m", "1y", "2y", "5y", "all".
std::string_view time_frame_query(TimeFrame frame);
// "Day1", "Week1", ... "All".
std::string_view time_frame_name(TimeFrame frame);

// Key/value pairs appended form-urlencoded in order: "?a=1&b=x+y".
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
std::string form_urlencode(const QueryPairs& pairs);

// Strict readers of the history replies: exactly one JSON value, undeclared
// keys skipped, a declared key twice or of the wrong type fails the whole
// reply.
Result<BtcHistoryData> parse_btc_history(std::string_view body);
Result<DiffHashrateData> parse_diff_hashrate_history(std::string_view body);

class StatsClient {
 public:
  // Fails when the base address is not an absolute http or https address.
  static Result<StatsClient> create(StatsSettings settings);

  boost::asio::awaitable<Fetched<BitcoinData>> price_stats() const;
  boost::asio::awaitable<Fetched<std::vector<BlockheightData>>> blocks(std::uint32_t limit) const;
  boost::asio::awaitable<Fetched<HashrateData>> hashrate_stats() const;
  boost::asio::awaitable<Fetched<DifficultyData>> difficulty_stats() const;
  boost::asio::awaitable<Fetched<BtcHistoryData>> price_history(TimeFrame frame) const;
  boost::asio::awaitable<Fetched<DiffHashrateData>> diff_hashrate_history(TimeFrame frame) const;

  // The body of GET base + path + query, or why there is none.
  boost::asio::awaitable<Fetched<std::string>> get_body(std::string_view path, QueryPairs query) const;

 private:
  StatsClient(std::string base_url, http::Client client) : base_url_(std::move(base_url)), client_(std::move(client)) {}

  std::string base_url_;
  http::Client client_;
};

}  // namespace dalk::stats
