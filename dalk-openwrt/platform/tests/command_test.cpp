#include <dalk/openwrt/command.hpp>

#include "fake_platform.hpp"

#include <boost/asio/this_coro.hpp>

#include <csignal>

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
