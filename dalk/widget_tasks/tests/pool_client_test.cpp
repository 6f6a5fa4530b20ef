/*
 * Checks how pool API replies become records, by running the fetch functions against a local HTTP
 * peer that serves files from a temporary directory. A test writes a body with reply(), which puts
 * it where the peer finds that endpoint, then drives one fetch to its end with run() and inspects
 * the record or failure. Replies stay on disk until overwritten or until TearDown, so later steps
 * of a test still see earlier ones. The window arithmetic is tested alone, from fixed times.
 */
#include "dalk/widget_tasks/pool_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../../dalk-shared/http/tests/http_peer.hpp"
#include "task_test_support.hpp"

namespace dalk::widget_tasks {
namespace {

using namespace std::chrono_literals;

display::UtcTime at(std::int64_t unix_seconds) {
  return display::UtcTime(std::chrono::seconds(unix_seconds));
}

TEST(PoolWindow, EndsNowAndReachesBackByTheChartFrame) {
  const auto now = at(1741435230);  // 2025-03-08T12:00:30Z
  EXPECT_EQ(
      pool_window(config::ChartFrame::Days7, now),
      std::make_pair(std::string("2025-03-01T12:00:30Z"), std::string("2025-03-08T12:00:30Z")));
  EXPECT_EQ(pool_window(config::ChartFrame::Hours4, now).first, "2025-03-08T08:00:30Z");
  // 100 s less 86,400 s would be 86,300 s before 1970, so the start is held at the epoch.
  EXPECT_EQ(pool_window(config::ChartFrame::Hours24, at(100)).first, "1970-01-01T00:00:00Z");
}

class PoolClient : public ::testing::Test {
 protected:
  void SetUp() override {
    dalk::testing::task_log();
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the path, so TearDown must remove it, or a leftover reply would answer a test that
    // expects none.
    root_ = std::filesystem::temp_directory_path() / ("dalk-pool-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "pool/v2/user");
    peer_ = std::make_unique<testing::HttpPeer>(root_);
    pool_.client = &client_;
    pool_.base_url = peer_->url("/files/pool/v2");
    pool_.api_key = "key-1";
  }
  void TearDown() override {
    // The peer goes first, since it serves from the directory removed next.
    peer_.reset();
    std::filesystem::remove_all(root_);
  }
  // The reply of one endpoint, whatever its query.
  void reply(const std::string& path, const std::string& body) {
    // Joined as text because the path begins with a slash: passed to the path operator by itself,
    // it would count as absolute and replace root_.
    const auto file = root_ / ("pool/v2" + path);
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the body is written out before
    // a test sends its request.
    std::ofstream(file, std::ios::binary) << body;
  }
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt_.block_on(std::move(task), 20s);
  }

  std::filesystem::path root_;
  std::unique_ptr<testing::HttpPeer> peer_;
  http::Client client_{pool_client_limits()};
  PoolConnection pool_;
  // Declared last, so destroyed first: the runtime is gone before the client and connection that
  // its tasks use.
  Runtime rt_{4};
};

TEST_F(PoolClient, DecodesRepliesStrictly) {
  struct Case {
    std::string body;
    bool decodes;
    float hashrate = 0;
  };
  // Blank space around the object and unknown fields, even nested ones, are accepted. A number in
  // quotes, a null, a repeated key or text after the closing brace fails the whole reply.
  const std::vector<Case> current = {
      {R"({"hashrate_th_per_sec": 1234})", true, 1234.0F},
      {R"( {"other": [1, {"x": null}], "hashrate_th_per_sec": 2.5} )", true, 2.5F},
      {R"({"hashrate_th_per_sec": "12"})", false},
      {R"({"hashrate_th_per_sec": null})", false},
      {R"({"hashrate_th_per_sec": 1, "hashrate_th_per_sec": 2})", false},
      {R"({"hashrate_th_per_sec": 1} x)", false},
  };
  for (const auto& c : current) {
    reply("/user/hashrate/current", c.body);
    auto got = run(fetch_user_current_hashrate(pool_));
    ASSERT_EQ(got.has_value(), c.decodes) << c.body;
    if (got) EXPECT_EQ(got->hashrate_th_per_sec, c.hashrate);
  }
  for (const std::string body :
       {"{}", R"({"todays_reward_estimate_btc": "0.1", "todays_reward_estimate_usd": 1})"}) {
    reply("/user/rewards/latest", body);
    EXPECT_FALSE(run(fetch_user_latest_rewards(pool_))) << body;
  }
  // The count must fit an unsigned 32-bit value: 4294967296 is one past the maximum, while
  // 4294967295 is read in full below.
  for (const std::string low : {"-1", "2.5", "4294967296"}) {
    reply("/user/workers/current",
          R"({"active_workers": 1, "offline_workers": 0, "low_workers": )" + low + "}");
    EXPECT_FALSE(run(fetch_current_workers(pool_))) << low;
  }
  reply("/user/workers/current",
        R"({"active_workers": 1, "low_workers": 4294967295, "offline_workers": 0})");
  EXPECT_EQ(run(fetch_current_workers(pool_))->low_workers, 4294967295U);
}

TEST_F(PoolClient, ReadsPayoutsAndAccountsWithTheirTimes) {
  const std::string payout =
      R"({"occurred_at": "2025-03-01T08:00:00+02:00", "amount_btc": 0.001, "type": "LIGHTNING", "status": "COMPLETED"})";
  reply("/user/payouts/recent", R"({"payouts": [)" + payout + R"(], "pagination": {}})");
  auto payouts = run(fetch_user_recent_payouts(pool_));
  ASSERT_TRUE(payouts);
  ASSERT_EQ(payouts->payouts.size(), 1U);
  EXPECT_EQ(payouts->payouts[0].occurred_at, at(1740808800));  // 06:00 UTC
  EXPECT_EQ(payouts->payouts[0].type, display::PayoutType::Lightning);
  EXPECT_EQ(payouts->payouts[0].status, display::PayoutStatus::Completed);

  for (const std::string bad :
       {R"("type": "lightning", "status": "COMPLETED")", R"("type": "ONCHAIN", "status": "DONE")",
        R"("type": "ONCHAIN", "status": "PENDING", "occurred_at": "2025-03-01")"}) {
    // A good payout comes first, so failure here shows that one bad entry rejects the whole reply
    // instead of being dropped. Type names must match in case, and an unknown status is refused.
    reply("/user/payouts/recent",
          R"({"payouts": [)" + payout +
              R"(, {"amount_btc": 1, "occurred_at": "2025-03-01T08:00:00Z", )" + bad +
              R"(}], "pagination": {}})");
    EXPECT_FALSE(run(fetch_user_recent_payouts(pool_))) << bad;
  }
  // Dates the clock cannot hold are refused, not wrapped around.
  for (const std::string when : {"7068-12-17T00:00:00Z", "1000-01-01T00:00:00Z"}) {
    reply("/user/payouts/recent", R"({"payouts": [{"occurred_at": ")" + when +
                                      R"(", "amount_btc": 1, "type": "ONCHAIN", "status": "PENDING"}], "pagination": {}})");
    EXPECT_FALSE(run(fetch_user_recent_payouts(pool_))) << when;
  }

  reply(
      "/user/financials",
      R"({"financial_accounts": [{}, {"next_payout_at_estimate": null}, {"next_payout_at_estimate": "2025-03-01T08:00:00Z"}]})");
  // An absent estimate and a null one both read as no value, and such accounts still count towards
  // the three.
  auto financials = run(fetch_user_financials(pool_));
  ASSERT_TRUE(financials);
  ASSERT_EQ(financials->financial_accounts.size(), 3U);
  EXPECT_FALSE(financials->financial_accounts[0].next_payout_at_estimate);
  EXPECT_FALSE(financials->financial_accounts[1].next_payout_at_estimate);
  EXPECT_EQ(financials->financial_accounts[2].next_payout_at_estimate, at(1740816000));
  reply("/user/financials", R"({"financial_accounts": []})");
  EXPECT_TRUE(run(fetch_user_financials(pool_))->financial_accounts.empty());
}

TEST_F(PoolClient, PagesUntilTheServerHasNoFurtherCursor) {
  const std::string slot = R"({"slot_start": "2025-03-01T08:00:00Z", "hashrate_th_per_sec": 5})";
  struct Case {
    std::string pagination;
    std::size_t slots;
  };
  // Each page holds one slot, so the slot count is the number of pages read. A cursor is followed
  // even where has_next is false, but not where that field is absent, as the second case shows.
  const std::vector<Case> cases = {
      {R"({"has_next": true, "next_cursor": null})", 1},
      {R"({"next_cursor": "c1"})", 1},
      // The same cursor again would page forever: the second page ends it.
      {R"({"has_next": false, "next_cursor": "c1"})", 2},
  };
  for (const auto& c : cases) {
    // This start in the year 2000 is far from the four hours asked for, so the span check below
    // would fail if the page's value were taken over.
    reply("/user/hashrate/history", R"({"from_timestamp": "2000-01-01T00:00:00Z", "slots": [)" + slot +
                                        R"(], "pagination": )" + c.pagination + "}");
    auto history = run(fetch_user_hashrate_history(pool_, config::ChartFrame::Hours4));
    ASSERT_TRUE(history) << c.pagination;
    EXPECT_EQ(history->slots.size(), c.slots) << c.pagination;
    // The record keeps the window it asked for, whatever the pages say: the
    // time axis and the payout markers are placed along it.
    ASSERT_TRUE(history->from_timestamp && history->to_timestamp);
    EXPECT_EQ(*history->to_timestamp - *history->from_timestamp, std::chrono::hours(4));
  }

  // Cursors that go round in a circle: paging stops at the first cursor seen before.
  reply("/user/hashrate/history", R"({"slots": [)" + slot + R"(], "pagination": {"has_next": true, "next_cursor": "c1"}})");
  // The part after the @ is the cursor this file answers. It is written only after the loop above,
  // whose third case needs the plain reply for c1 too, to meet the same cursor twice.
  reply("/user/hashrate/history@c1", R"({"slots": [)" + slot + R"(], "pagination": {"has_next": true, "next_cursor": "c2"}})");
  reply("/user/hashrate/history@c2", R"({"slots": [)" + slot + R"(], "pagination": {"has_next": true, "next_cursor": "c1"}})");
  auto circular = run(fetch_user_hashrate_history(pool_, config::ChartFrame::Days7));
  ASSERT_TRUE(circular);
  EXPECT_EQ(circular->slots.size(), 3U);  // c1, c2, then c1 again ends it

  // A later page that fails keeps the pages read before it.
  reply("/user/hashrate/history", R"({"slots": [)" + slot + R"(], "pagination": {"has_next": true, "next_cursor": "bad"}})");
  reply("/user/hashrate/history@bad", "<html>Bad gateway</html>");
  auto cut = run(fetch_user_hashrate_history(pool_, config::ChartFrame::Days7));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->slots.size(), 1U);
}

TEST_F(PoolClient, LogsFetchAndParseFailuresApart) {
  auto& log = dalk::testing::task_log();
  // Entries are counted from this mark on, so those logged by earlier tests do not add to the
  // totals.
  const auto mark = log.mark();
  // No such file: the server's 404 page is decoded like any reply.
  EXPECT_FALSE(run(fetch_user_latest_rewards(pool_)));
  EXPECT_EQ(
      log.count(mark, {"ERROR", "Failed to parse user latest rewards JSON response", "error="}),
      1U);
  // A history whose first page fails is no history, not an empty one.
  EXPECT_FALSE(run(fetch_user_worker_history(pool_, config::ChartFrame::Days7)));
  EXPECT_FALSE(run(fetch_user_payouts_in_frame(pool_, config::ChartFrame::Days7)));

  // Nothing is expected to listen on this port, so the connection fails and no body reaches the
  // decoder: a warning, where an undecodable body is an error. The switch comes last because the
  // checks above need the peer.
  pool_.base_url = "http://127.0.0.1:1/pool/v2";
  EXPECT_FALSE(run(fetch_current_workers(pool_)));
  EXPECT_EQ(log.count(mark, {"WARN", "Failed to fetch current workers data from API", "error="}),
            1U);
}

}  // namespace
}  // namespace dalk::widget_tasks
