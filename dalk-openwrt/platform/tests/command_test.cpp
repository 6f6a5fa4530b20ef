#include <dalk/openwrt/command.hpp>
#include <dalk/shared/change_owner.hpp>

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

using Lane = PlatformLine::Lane;

// Who asked the line, in the order their calls were refused ("refused A") or
// handed a turn ("A"); the daemon's own work is "own".
struct LineLog {
  std::mutex mutex;
  std::vector<std::string> notes;
  std::size_t size() {
    std::lock_guard lock(mutex);
    return notes.size();
  }
};

boost::asio::awaitable<void> ask_and_note(PlatformLine& line, LineLog& log, std::string client, Lane lane) {
  const std::string who = client.empty() ? "own" : client;
  auto turn = co_await line.turn(std::move(client), lane);
  std::lock_guard lock(log.mutex);
  log.notes.push_back(turn ? who : "refused " + who);
}

struct Asker {
  std::string client;
  Lane lane = Lane::Open;
};

// With the turns held by `holders`, the askers come one by one (each has
// joined the line or been refused before the next comes); then the holders
// let go and every call waiting is served.
boost::asio::awaitable<std::vector<std::string>> line_scenario(PlatformLine& line, std::vector<Asker> holders,
                                                               std::vector<Asker> askers) {
  const auto ex = co_await boost::asio::this_coro::executor;
  std::vector<PlatformTurn> held;
  for (const Asker& holder : holders) {
    auto turn = co_await line.turn(holder.client, holder.lane);
    if (turn) held.push_back(std::move(*turn));
  }
  LineLog log;
  std::vector<JoinHandle<void>> calls;
  for (const Asker& asker : askers) {
    calls.push_back(spawn(ex, "asker", ask_and_note(line, log, asker.client, asker.lane)));
    for (int i = 0; i < 3000 && log.size() + line.waiting() != calls.size(); ++i) {
      co_await sleep_for(std::chrono::milliseconds(1));
    }
  }
  held.clear();
  for (auto& call : calls) co_await call.join();
  log.notes.push_back(std::to_string(line.waiting()) + " left");
  co_return log.notes;
}

// The shares of the waiting line and the order of turns: one address takes
// no more than its share; when a lane is full, an address holding fewer
// places than the largest holder gets one and the largest holder's newest
// call is refused; the vouched lane (logins, confirmed sessions, the
// daemon's own work) has places of its own and is served first, logins not
// yet vouched for last and without taking its other calls' places, and
// logins from addresses that failed after those; each lane
// keeps turns the other never takes; within a lane turns go round the
// addresses.
TEST_F(CommandTest, TheWaitingLineSharesPlacesAndTurnsFairly) {
  using L = PlatformLine::Limits;
  const Asker own{""};
  const Asker a{"A"}, b{"B"}, c{"C"}, owner_login{"O", Lane::Vouched};
  const Asker login_x{"X", Lane::Login}, login_y{"Y", Lane::Login}, login_z{"Z", Lane::Login};
  const Asker failed_f{"F", Lane::FailedLogin}, failed_g{"G", Lane::FailedLogin};
  struct Case {
    const char* name;
    L limits;
    std::vector<Asker> holders;
    std::vector<Asker> askers;
    std::vector<std::string> notes;
  };
  const L open4{.running = 1, .waiting = 8, .per_client = 4, .own_work = 2, .vouched = 2};
  // Sixteen addresses with a call each fill an open lane of sixteen places;
  // the newcomer after them takes the place of the one that came last.
  std::vector<Asker> sixteen_and_one;
  std::vector<std::string> served_but_last{"refused P16"};
  for (int i = 1; i <= 17; ++i) {
    sixteen_and_one.push_back(Asker{"P" + std::to_string(i)});
    if (i != 16) served_but_last.push_back("P" + std::to_string(i));
  }
  served_but_last.push_back("0 left");
  const Case cases[] = {
      {"among equal holders the one whose call came last gives its place",
       L{.running = 1, .waiting = 20, .per_client = 4, .own_work = 2, .vouched = 2},
       {own},
       sixteen_and_one,
       served_but_last},
      {"one address takes its share at most",
       L{.running = 1, .waiting = 8, .per_client = 3, .own_work = 2, .vouched = 2},
       {own},
       {a, a, a, a},
       {"refused A", "A", "A", "A", "0 left"}},
      {"a newcomer takes the largest holder's newest place, an equal holder does not",
       open4,
       {own},
       {a, a, a, a, b, b, b},
       {"refused A", "refused A", "refused B", "A", "B", "A", "B", "0 left"}},
      {"shares shrink as more addresses wait",
       open4,
       {own},
       {a, a, a, a, b, c},
       {"refused A", "refused A", "A", "B", "C", "A", "0 left"}},
      {"a full open lane leaves the vouched lane its places, served first",
       open4,
       {own},
       {a, a, a, a, owner_login, own},
       {"O", "own", "A", "A", "A", "A", "0 left"}},
      {"a vouched call takes a login's place, logins never take one back",
       open4,
       {own},
       {login_x, login_x, owner_login, login_y, login_z},
       {"refused X", "refused X", "refused Y", "O", "Z", "0 left"}},
      {"logins not yet vouched for are served after the vouched lane",
       open4,
       {own},
       {login_x, owner_login, own},
       {"O", "own", "X", "0 left"}},
      {"a login from an address without failures takes the place of one that failed, and goes first",
       open4,
       {own},
       {failed_f, failed_g, login_x},
       {"refused G", "X", "F", "0 left"}},
      {"a vouched call takes a failed address's login's place before a login's",
       open4,
       {own},
       {failed_f, login_x, owner_login},
       {"refused F", "O", "X", "0 left"}},
      {"a failed address's login never takes another login's place",
       open4,
       {own},
       {login_x, login_y, failed_f},
       {"refused F", "X", "Y", "0 left"}},
      {"the clients leave the daemon's own work its places",
       L{.running = 1, .waiting = 6, .per_client = 4, .own_work = 2},
       {own},
       {a, a, b, b, own, own, own},
       {"refused own", "own", "own", "A", "B", "A", "B", "0 left"}},
      {"turns go round the addresses of a lane",
       L{.running = 1, .waiting = 16, .per_client = 8, .own_work = 2},
       {own},
       {a, a, a, a, b, c},
       {"A", "B", "C", "A", "A", "A", "0 left"}},
      {"the open lane never takes the vouched lane's kept turns",
       L{.running = 2, .waiting = 8, .per_client = 4, .own_work = 2, .vouched = 2, .kept_running = 1},
       {c},
       {a, owner_login},
       {"O", "A", "0 left"}},
      {"nor the vouched lane the open lane's",
       L{.running = 2, .waiting = 8, .per_client = 4, .own_work = 2, .vouched = 2, .kept_running = 1},
       {owner_login},
       {Asker{"P", Lane::Vouched}, a},
       {"A", "P", "0 left"}},
  };
  for (const Case& test : cases) {
    PlatformLine line(test.limits);
    EXPECT_EQ(run(line_scenario(line, test.holders, test.askers)), test.notes) << test.name;
  }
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

// With the line full, a call the same caller makes outside a change is
// refused, while the running change's own call waits for its turn: a
// change admitted by the owner never fails half way for want of a place.
TEST_F(CommandTest, ARunningChangesCallsAreNeverRefused) {
  PlatformLine line(PlatformLine::Limits{.running = 1, .waiting = 2, .per_client = 1, .own_work = 1});
  auto scenario = [](PlatformLine& line) -> boost::asio::awaitable<std::vector<std::string>> {
    const auto ex = co_await boost::asio::this_coro::executor;
    std::optional<PlatformTurn> running = co_await line.turn();
    std::vector<JoinHandle<bool>> waiting;
    for (int i = 0; i < 2; ++i) waiting.push_back(spawn(ex, "own work", served(line, "")));
    for (int i = 0; i < 3000 && line.waiting() < 2; ++i) co_await sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> seen;
    seen.push_back(co_await served(line, "192.0.2.5") ? "outside: served" : "outside: refused");
    auto change = served(line, "192.0.2.5");
    auto in_change = spawn(ex, "caller",
                           [](boost::asio::awaitable<bool> change) -> boost::asio::awaitable<ChangeOwner::Outcome<bool>> {
                             co_return co_await ChangeOwner::process().run(ChangeOf::Timezone, "192.0.2.5",
                                                                           "test change", std::move(change));
                           }(std::move(change)));
    for (int i = 0; i < 3000 && line.waiting() < 3; ++i) co_await sleep_for(std::chrono::milliseconds(1));
    seen.push_back(std::to_string(line.waiting()) + " waiting");
    running.reset();
    auto got = co_await in_change.join();
    seen.push_back(got && *got ? "change: served" : "change: refused");
    for (auto& call : waiting) co_await call.join();
    co_return seen;
  };
  EXPECT_EQ(run(scenario(line)),
            (std::vector<std::string>{"outside: refused", "3 waiting", "change: served"}));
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
