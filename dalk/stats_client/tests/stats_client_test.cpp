/*
 * Tests the statistics client from the inside out: query text, then the history readers on literal
 * bodies, then whole requests against a scripted loopback server. The loopback fixture owns the
 * server and a runtime; a test scripts replies, runs a client coroutine to its end with run, and
 * checks the result or the targets the server recorded.
 */
#include <gtest/gtest.h>

#include "dalk/shared/runtime.hpp"
#include "dalk/stats_client/stats_client.hpp"
#include "stats_server.hpp"

namespace dalk::stats {
namespace {

using namespace std::chrono_literals;
using testing::StatsReply;
using testing::StatsServer;

TEST(StatsQueryTest, TimeFramesAndEncoding) {
  EXPECT_EQ(time_frame_query(TimeFrame::Day1), "1d");
  EXPECT_EQ(time_frame_query(TimeFrame::Month3), "3m");
  EXPECT_EQ(time_frame_query(TimeFrame::Year5), "5y");
  EXPECT_EQ(time_frame_query(TimeFrame::All), "all");
  EXPECT_EQ(time_frame_name(TimeFrame::Week2), "Week2");
  EXPECT_EQ(time_frame_name(TimeFrame::All), "All");
  EXPECT_EQ(form_urlencode({{"limit", "1"}, {"currency", "usd"}}), "?limit=1&currency=usd");
  // Covers the three encoding outcomes: the space turns into +, '&' and '=' are escaped as %26 and
  // %3D, and letters stay as they are.
  EXPECT_EQ(form_urlencode({{"a b", "x&y=z"}}), "?a+b=x%26y%3Dz");
  EXPECT_EQ(form_urlencode({}), "");
}

TEST(StatsRecordsTest, HistoryReaders) {
  struct Case {
    const char* body;
    bool ok;
  };
  // Each row pins one rule of the strict reader. Unknown keys are skipped even when they hold
  // nested values, and whitespace around the single document is allowed.
  const Case btc[] = {
      {R"({"price":[{"x":"2024-01-01","y":42000}],"other":[[1,2],{"a":null}]})", true},
      {R"({})", true},
      {R"({"price":null})", true},
      {R"({"price":[{"x":"t"}]})", false},          // y missing
      {R"({"price":[{"x":5,"y":1.5}]})", false},    // x not a string
      {R"({"price":{}})", false},                   // object for a list
      {R"({"price":[],"price":[]})", false},        // key twice
      {R"({"price":[]} {})", false},                // a second value
      {R"( {"price":[]} )", true},
  };
  for (const auto& c : btc) EXPECT_EQ(parse_btc_history(c.body).has_value(), c.ok) << c.body;

  auto one = parse_btc_history(R"({"price":[{"x":"a","y":1},{"x":"b","y":2.5}]})");
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->price);
  ASSERT_EQ(one->price->size(), 2u);
  EXPECT_EQ((*one->price)[0].y, 1.0);  // an integer is taken as a float
  EXPECT_EQ((*one->price)[1].x, "b");

  // Present but empty differs from absent: [] gives a list of size zero and {} gives a hashrate
  // object, while the "global" inside it stays unset.
  auto diff = parse_diff_hashrate_history(R"({"difficulty":[],"hashrate":{}})");
  ASSERT_TRUE(diff);
  ASSERT_TRUE(diff->difficulty);
  EXPECT_TRUE(diff->difficulty->empty());
  ASSERT_TRUE(diff->hashrate);
  EXPECT_FALSE(diff->hashrate->global);
  auto empty = parse_diff_hashrate_history("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, DiffHashrateData{});
  // A quoted number is not a number, and the error two levels down fails the whole reply.
  EXPECT_FALSE(parse_diff_hashrate_history(R"({"hashrate":{"global":[{"x":"t","y":"1"}]}})"));
}

TEST(StatsClientTest, RefusesOtherSchemes) {
  StatsSettings settings;
  // Both addresses are turned down in create, before there is a request to send, so no server is
  // needed.
  settings.base_url = "ftp://127.0.0.1/x";
  EXPECT_FALSE(StatsClient::create(settings));
  settings.base_url = "not an address";
  EXPECT_FALSE(StatsClient::create(settings));
}

// Members are destroyed in reverse order, so the runtime goes first while the server is still up.
class StatsClientLoopbackTest : public ::testing::Test {
 protected:
  StatsClient client(std::chrono::milliseconds timeout = 5s) {
    StatsSettings settings;
    // The added slash makes these tests depend on create trimming it: a target of
    // "//v1/price-stats" would match no scripted path.
    settings.base_url = server.base_url() + "/";
    settings.request_timeout = timeout;
    return StatsClient::create(settings).value();
  }
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    // The 20 s limit is well above the default request timeout of 5 s, so a stalled request can
    // end as a Failure first.
    return rt.block_on(std::move(task), 20s);
  }

  StatsServer server;
  Runtime rt{2};
};

TEST_F(StatsClientLoopbackTest, RequestsCarryTheirQueriesAndAnyStatusIsDecoded) {
  // The same kind of error object is sent for two figures with different outcomes: price stats
  // skips the unknown keys and yields an empty record, while blocks expects a list and fails to
  // parse.
  server.reply("/v1/price-stats", StatsReply{500, R"({"error":"busy","detail":[1,2]})"});
  server.reply("/v2/blocks", StatsReply{500, R"({"error":"busy"})"});
  server.reply("/v1/price-history", StatsReply{200, R"({"price":[{"x":"t","y":3}]})"});
  server.reply("/v1/hashrate-and-difficulty-history", StatsReply{200, R"({"difficulty":[]})"});
  const StatsClient c = client();

  auto price = run(c.price_stats());
  ASSERT_TRUE(price);
  EXPECT_EQ(*price, BitcoinData{});

  auto blocks = run(c.blocks(200));
  ASSERT_FALSE(blocks);
  EXPECT_EQ(blocks.error().kind, FailureKind::Parse);

  auto history = run(c.price_history(TimeFrame::Month3));
  ASSERT_TRUE(history);
  EXPECT_EQ(history->price->size(), 1u);
  EXPECT_TRUE(run(c.diff_hashrate_history(TimeFrame::Year1)));
  (void)run(c.hashrate_stats());
  (void)run(c.difficulty_stats());

  // Order matters here: run blocks until each request is done, so arrival order equals call order.
  // The last two paths have no scripted reply; they get the server's 404 and their results are
  // ignored, but their targets are still recorded.
  const std::vector<std::string> expected{
      "/v1/price-stats",
      "/v2/blocks?limit=200&currency=usd",
      "/v1/price-history?timeframe=3m",
      "/v1/hashrate-and-difficulty-history?timeframe=1y",
      "/v2/hashrate-stats?currency=usd",
      "/v1/difficulty-stats",
  };
  EXPECT_EQ(server.targets(), expected);
}

TEST_F(StatsClientLoopbackTest, NoServerIsAFetchFailureACutBodyAParseFailure) {
  // The head announces all 39 bytes, but only the first 10 arrive, {"price":1, before the
  // connection closes. The client must report this as Parse because the head had been seen.
  server.reply("/v1/price-stats", StatsReply{200, R"({"price":123.5,"percent_change_24h":-1})", 10});
  // The temporary client lives to the end of this full expression, and run finishes the coroutine
  // within it.
  auto cut = run(client().price_stats());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, FailureKind::Parse);
  // The head alone, no byte of the body: the body could not be read.
  server.reply("/v1/difficulty-stats", StatsReply{200, R"({"difficulty":1})", 0});
  auto headless = run(client().difficulty_stats());
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error().kind, FailureKind::Parse);

  // A port nobody listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the kernel pick a free one. getsockname reads it back, and closing the
  // socket leaves a port number with no listener behind it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  StatsSettings settings;
  settings.base_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  auto refused = run(StatsClient::create(settings).value().price_stats());
  ASSERT_FALSE(refused);
  // No response head ever came, so the failure stays Fetch.
  EXPECT_EQ(refused.error().kind, FailureKind::Fetch);
  EXPECT_FALSE(refused.error().error.display().empty());
}

}  // namespace
}  // namespace dalk::stats
