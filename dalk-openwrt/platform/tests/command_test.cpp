#include <dalk/openwrt/command.hpp>

#include "fake_platform.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>

namespace dalk::openwrt {
namespace {

using testing::FakePlatform;
using testing::RuntimeFixture;

class CommandTest : public ::testing::Test, public RuntimeFixture {};

boost::asio::awaitable<tl::expected<std::string, SysError>> sh(std::string script) {
  co_return co_await command_output("sh", make_args("-c", std::move(script)));
}

TEST_F(CommandTest, OutputOnSuccessErrorTextOnFailure) {
  struct Case {
    const char* script;
    bool ok;
    const char* text;  // output, or the error's display text
  };
  const Case cases[] = {
      {"printf ' out \\n'; echo noise >&2", true, " out \n"},
      {"echo 'bad thing' >&2; exit 3", false, "System command call failed: bad thing\n"},
      {"exit 1", false, "System command call failed: "},
      {"echo partial; kill -9 $$", false, "System command call failed: "},
      {"printf '\\377'", false, "FromUtf8Error: invalid utf-8 sequence of 1 bytes from index 0"},
      {"printf 'ab\\342\\202' >&2; exit 1", false, "FromUtf8Error: incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) {
    auto result = run(sh(c.script));
    ASSERT_EQ(result.has_value(), c.ok) << c.script;
    EXPECT_EQ(c.ok ? *result : result.error().display(), c.text) << c.script;
  }
}

TEST_F(CommandTest, AHungToolIsKilledAfterItsTimeLimit) {
  auto output = run(command_output("sh", make_args("-c", "echo started; exec sleep 60"), std::chrono::milliseconds(200)));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind(), SysError::Kind::Io);
  EXPECT_EQ(output.error().display(), "IO error: Command timed out after 200 ms");
}

// However many calls ask at once, no more platform tools than the limit run
// at the same moment; every call still gets its answer.
TEST_F(CommandTest, PlatformToolsRunWithinTheLimit) {
  char pattern[] = "/tmp/dalk-children-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  // Each child counts the children running beside it (itself included).
  const std::string script = "touch " + dir + "/$$; n=$(ls " + dir + " | wc -l); sleep 0.1; rm " + dir +
                             "/$$; echo $n";
  auto many = [](std::string script) -> boost::asio::awaitable<std::vector<std::string>> {
    const auto ex = co_await boost::asio::this_coro::executor;
    std::vector<JoinHandle<tl::expected<std::string, SysError>>> calls;
    for (std::uint32_t i = 0; i < 3 * kPlatformChildLimit; ++i) calls.push_back(spawn(ex, "tool", sh(script)));
    std::vector<std::string> seen;
    for (auto& call : calls) {
      auto output = co_await call.join();
      seen.push_back(output ? *output : output.error().display());
    }
    co_return seen;
  };
  std::size_t most = 0;
  for (const auto& seen : run(many(script))) {
    ASSERT_FALSE(seen.empty());
    most = std::max<std::size_t>(most, std::stoul(seen));
  }
  EXPECT_LE(most, kPlatformChildLimit);
  EXPECT_GT(most, 1u);  // they do run side by side
  std::filesystem::remove_all(dir);
}

// With the line of waiting calls full, a further call fails at once rather
// than queue without end; calls given up leave the line.
TEST_F(CommandTest, APlatformToolCallBeyondTheWaitingLineFails) {
  auto flood = []() -> boost::asio::awaitable<std::string> {
    const auto ex = co_await boost::asio::this_coro::executor;
    std::vector<JoinHandle<tl::expected<std::string, SysError>>> held;
    for (std::size_t i = 0; i < kPlatformChildLimit + kPlatformWaitLimit; ++i) {
      held.push_back(spawn(ex, "held", sh("exec sleep 30")));
    }
    co_await sleep_for(std::chrono::milliseconds(300));
    auto turned_away = co_await run_platform_tool(make_args("true"), process::Options());
    std::string text = turned_away ? std::string("ran") : turned_away.error().display();
    for (auto& call : held) call.abort();
    for (auto& call : held) {
      try {
        (void)co_await call.join();
      } catch (const std::exception&) {
        // Aborted: how the abort surfaces is not what this test is about.
      }
    }
    co_return text;
  };
  EXPECT_EQ(run(flood()), kPlatformBusyText);
  auto after = run(sh("echo again"));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, "again\n");
}

// A turn for `client`, held until the call ends: whether it got one.
boost::asio::awaitable<bool> served(PlatformLine& line, std::string client) {
  auto turn = co_await line.turn(std::move(client));
  co_return turn.has_value();
}

// What the line says at once to a call it should refuse: "refused", "let in",
// or "waited" for one that joined the line instead.
boost::asio::awaitable<std::string> answer_at_once(PlatformLine& line, std::string client) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto asked = co_await (line.turn(std::move(client)) || sleep_for(std::chrono::seconds(30)));
  if (asked.index() == 1) co_return "waited";
  co_return std::get<0>(asked) ? "let in" : "refused";
}

boost::asio::awaitable<void> until_waiting(PlatformLine& line, std::size_t count) {
  for (int i = 0; i < 3000 && line.waiting() != count; ++i) co_await sleep_for(std::chrono::milliseconds(10));
}

// One client address takes no more than its share of the waiting line, the
// clients together leave the daemon's own work its places, and every call
// let in is served once the turn comes free.
TEST_F(CommandTest, EachClientGetsOnlyItsShareOfTheWaitingLine) {
  PlatformLine line(PlatformLine::Limits{.running = 1, .waiting = 6, .per_client = 2, .own_work = 2});
  auto scenario = [](PlatformLine& line) -> boost::asio::awaitable<std::vector<std::string>> {
    const auto ex = co_await boost::asio::this_coro::executor;
    std::optional<PlatformTurn> running = co_await line.turn();
    std::vector<std::string> seen;
    std::vector<JoinHandle<bool>> waiting;
    const std::vector<std::pair<std::string, std::string>> steps = {
        // Who joins the line, then who is refused at once with it that full.
        {"192.0.2.1", "192.0.2.1"},   // the client's own share is full
        {"192.0.2.2", "192.0.2.3"},   // the clients' part of the line is full
        {"", ""},                     // the daemon's own places too
    };
    for (const auto& [joins, refused] : steps) {
      for (int i = 0; i < 2; ++i) waiting.push_back(spawn(ex, "waiter", served(line, joins)));
      co_await until_waiting(line, waiting.size());
      const std::string answer = co_await answer_at_once(line, refused);
      seen.push_back(std::to_string(line.waiting_for(joins)) + " waiting, then " + answer);
    }
    running.reset();
    std::size_t got_turns = 0;
    for (auto& call : waiting) {
      const bool got = co_await call.join();
      got_turns += got ? 1 : 0;
    }
    seen.push_back(std::to_string(got_turns) + " served, " + std::to_string(line.waiting()) + " left");
    co_return seen;
  };
  EXPECT_EQ(run(scenario(line)), (std::vector<std::string>{"2 waiting, then refused", "2 waiting, then refused",
                                                           "2 waiting, then refused", "6 served, 0 left"}));
}

// A turn that comes free goes to the next client in rotation: a client
// with one call waits for one call of a client with many, not for all.
TEST_F(CommandTest, FreedTurnsGoToTheWaitingClientsInRotation) {
  PlatformLine line(PlatformLine::Limits{.running = 1, .waiting = 16, .per_client = 8, .own_work = 2});
  struct Served {
    std::mutex mutex;
    std::vector<std::string> order;
  };
  auto note_turn = [](PlatformLine& line, Served& served, std::string client) -> boost::asio::awaitable<void> {
    auto turn = co_await line.turn(client);
    std::lock_guard lock(served.mutex);
    served.order.push_back(turn ? client : "refused " + client);
  };
  auto scenario = [](PlatformLine& line, Served& served, auto note_turn) -> boost::asio::awaitable<void> {
    const auto ex = co_await boost::asio::this_coro::executor;
    std::optional<PlatformTurn> running = co_await line.turn();
    std::vector<JoinHandle<void>> waiting;
    for (const char* client : {"crowd", "crowd", "crowd", "crowd", "owner", ""}) {
      waiting.push_back(spawn(ex, "waiter", note_turn(line, served, client)));
      co_await until_waiting(line, waiting.size());
    }
    running.reset();
    for (auto& call : waiting) co_await call.join();
  };
  Served served;
  run(scenario(line, served, note_turn));
  EXPECT_EQ(served.order, (std::vector<std::string>{"crowd", "owner", "", "crowd", "crowd", "crowd"}));
}

// Calls given up while every tool still runs (a client resetting its
// streams over and over) leave nothing behind in the line.
TEST_F(CommandTest, CallsGivenUpLeaveNoPlaceBehind) {
  PlatformLine line(PlatformLine::Limits{.running = 1, .waiting = 8, .per_client = 4, .own_work = 2});
  auto scenario = [](PlatformLine& line) -> boost::asio::awaitable<std::vector<std::size_t>> {
    using namespace boost::asio::experimental::awaitable_operators;
    std::optional<PlatformTurn> running = co_await line.turn();
    for (int round = 0; round < 50; ++round) {
      co_await (line.turn("192.0.2.9") || sleep_for(std::chrono::milliseconds(1)));
    }
    std::vector<std::size_t> held{line.waiting(), line.queued()};
    running.reset();
    held.push_back(static_cast<std::size_t>(co_await served(line, "192.0.2.10")));
    co_return held;
  };
  EXPECT_EQ(run(scenario(line)), (std::vector<std::size_t>{0, 0, 1}));
}

TEST_F(CommandTest, MissingProgramIsAnIoError) {
  auto output = run(command_output("/nonexistent/program", {}));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind(), SysError::Kind::Io);
  EXPECT_EQ(output.error().display().rfind("IO error: ", 0), 0u);
}

TEST_F(CommandTest, RunCommandWrapsAsSysError) {
  auto done = run(run_command("sh", make_args("-c", "echo nope >&2; exit 2")));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(), "Sys error: System command call failed: nope\n");
  EXPECT_EQ(done.error().to_error().chain(),
            "Sys error: System command call failed: nope\n: System command call failed: nope\n");
  EXPECT_TRUE(run(run_command("true", {})));
}

TEST_F(CommandTest, UciGetTrimsAndTurnsEveryFailureIntoAbsent) {
  FakePlatform fake;
  fake.write_uci("system", "config system\n\toption hostname '  Tavlo  desk \t'\n");
  EXPECT_EQ(run(uci_get("uci", "system.@system[0].hostname")), "Tavlo  desk");
  fake.write_uci("network", "config interface 'lan'\n\toption name '\u00a0lan one\u3000'\n");
  EXPECT_EQ(run(uci_get("uci", "network.lan.name")), "lan one");
  EXPECT_EQ(run(uci_get("uci", "system.@system[0].missing")), std::nullopt);
  EXPECT_EQ(run(uci_get("/nonexistent/uci", "system.@system[0].hostname")), std::nullopt);
}

TEST_F(CommandTest, UciBatchNeedsCleanExitAndSilentStandardError) {
  FakePlatform fake;
  fake.write_uci("network", "config interface 'wifi_sta'\n\toption proto 'dhcp'\n");
  EXPECT_TRUE(run(uci_batch("uci", "set network.wifi_sta.proto='static'\ncommit network.wifi_sta")));
  EXPECT_NE(fake.uci_file("network").find("option proto 'static'"), std::string::npos);
  EXPECT_EQ(fake.batches().back(), "set network.wifi_sta.proto='static'\ncommit network.wifi_sta");

  fake.set_outcome("uci.batch", "0", "warning: odd line\n");
  auto warned = run(uci_batch("uci", "commit network"));
  ASSERT_FALSE(warned);
  EXPECT_EQ(warned.error().display(), "warning: odd line\n");

  fake.set_outcome("uci.batch", "1");
  auto silent = run(uci_batch("uci", "commit network"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().display(), "");
}

TEST_F(CommandTest, SignalWaiterReturnsTheSignalThatArrived) {
  // The handlers exist once the waiter does, so raising right after is safe.
  auto waited = [](int raised) -> boost::asio::awaitable<int> {
    std::vector<int> kinds{SIGTERM, SIGQUIT};
    SignalWaiter waiter(co_await boost::asio::this_coro::executor, std::move(kinds));
    std::raise(raised);
    co_return co_await waiter.wait();
  };
  EXPECT_EQ(run(waited(SIGQUIT)), SIGQUIT);
  EXPECT_EQ(run(waited(SIGTERM)), SIGTERM);
  EXPECT_EQ(signal_kind_debug(SIGQUIT), "SignalKind(3)");
}

TEST(UnixErrorText, VariantsDisplayAsTheyShould) {
  EXPECT_EQ(UnixError::support_archive("zip failed").display(), "Support archive error: `zip failed`");
  EXPECT_EQ(UnixError::io("Permission denied").display(), "Permission denied");
  EXPECT_EQ(UnixError::sys(SysError(SysError::Kind::Cmd, "x")).debug(), "Sys(Cmd(\"x\"))");
}

}  // namespace
}  // namespace dalk::openwrt
