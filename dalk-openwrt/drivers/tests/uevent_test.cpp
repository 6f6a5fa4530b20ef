/*
 * Tests the decoding of uevent messages and the stream of button states built on it. The parse
 * tests feed byte strings from message() to UEvent::parse and button_event directly. The stream
 * tests go through sockets: one replaces the netlink socket with a socketpair so that it can send
 * its own datagrams, the other opens the real kernel socket and checks only that this succeeds.
 */
#include "dalk/openwrt/button_driver.hpp"

#include "dalk/test_support/async.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace dalk::openwrt {
namespace {

using boost::asio::awaitable;
using system::ButtonKind;
using system::ButtonState;

// Ends each piece with NUL, the last one too, so the parser also meets the empty piece after the
// final separator.
std::vector<std::uint8_t> message(std::initializer_list<std::string_view> pieces) {
  std::vector<std::uint8_t> bytes;
  for (auto piece : pieces) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    bytes.push_back(0);
  }
  return bytes;
}

const ButtonState kPressed{ButtonState::Kind::Pressed, ButtonKind::Reset};
const ButtonState kReleased{ButtonState::Kind::Released, ButtonKind::Reset};

TEST(UEventParse, ButtonEventsFromMessages) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool parses;
    std::optional<ButtonState> button;
  };
  // parses false means the whole message is refused; true with nullopt means a valid uevent that
  // is not a reset press or release. 18446744073709551616 is one above the 64-bit maximum, and
  // \xc3 opens a two-byte UTF-8 sequence that is never completed.
  const Case cases[] = {
      {"press", message({"pressed@/button", "ACTION=pressed", "BUTTON=reset", "SEQNUM=12"}), true, kPressed},
      {"release", message({"released@/b", "ACTION=released", "BUTTON=reset"}), true, kReleased},
      {"other action", message({"add@/b", "ACTION=add", "BUTTON=reset"}), true, std::nullopt},
      {"capital name", message({"ACTION=pressed", "BUTTON=Reset"}), true, std::nullopt},
      {"no ACTION key", message({"pressed@/b", "BUTTON=reset"}), true, std::nullopt},
      {"plus sequence", message({"ACTION=pressed", "BUTTON=reset", "SEQNUM=+42"}), true, kPressed},
      {"negative sequence", message({"ACTION=pressed", "BUTTON=reset", "SEQNUM=-1"}), false, std::nullopt},
      {"letter in sequence", message({"ACTION=pressed", "BUTTON=reset", "SEQNUM=1a"}), false, std::nullopt},
      {"empty sequence", message({"ACTION=pressed", "BUTTON=reset", "SEQNUM="}), false, std::nullopt},
      {"overflowing sequence", message({"ACTION=pressed", "SEQNUM=18446744073709551616"}), false, std::nullopt},
      {"unknown action", message({"ACTION=pushed", "BUTTON=reset"}), false, std::nullopt},
      {"not UTF-8", message({"ACTION=pressed", "BUTTON=reset", "X=\xc3"}), false, std::nullopt},
      {"last duplicate wins", message({"ACTION=add", "BUTTON=reset", "ACTION=released"}), true, kReleased},
  };
  for (const auto& c : cases) {
    auto parsed = UEvent::parse(c.bytes);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
    if (parsed) EXPECT_EQ(button_event(*parsed), c.button) << c.name;
  }
}

TEST(UEventParse, FieldsAndTexts) {
  auto parsed = UEvent::parse(message({"add@/devices/x", "ACTION=add", "DEVPATH=/devices/x", "SUBSYSTEM=button",
                                       "SEQNUM=7", "A=b=c"}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->action, UEventAction::Add);
  EXPECT_EQ(parsed->devpath, "/devices/x");
  EXPECT_EQ(parsed->subsystem, "button");
  EXPECT_EQ(parsed->seq, 7u);
  EXPECT_EQ(parsed->button, std::nullopt);
  EXPECT_EQ(parsed->env.at("A"), "b=c");
  // Six pieces went in; the header add@/devices/x has no '=' and is not stored.
  EXPECT_EQ(parsed->env.size(), 5u);
  EXPECT_EQ(parse_uevent_action("pushed").error().chain(), "Unexpected action: pushed");
  EXPECT_EQ(system::to_string(kPressed), "Pressed(Reset)");
}

class ButtonStreamTest : public dalk::testing::AsyncTest {};

TEST_F(ButtonStreamTest, YieldsTheResetButtonsEventsFromDatagrams) {
  int fds[2];
  // SOCK_DGRAM keeps message boundaries, which the stream relies on to treat one read as one
  // uevent.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
  // The read end must be non-blocking, or recv on an empty queue would block the thread instead of
  // letting the coroutine wait.
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  // The first parses but is no press or release, and the second fails on SEQNUM; both are skipped,
  // so two calls to next() use up all four datagrams.
  for (const auto& m : {message({"ACTION=add", "BUTTON=reset"}), message({"ACTION=pressed", "SEQNUM=x"}),
                        message({"ACTION=pressed", "BUTTON=reset"}), message({"ACTION=released", "BUTTON=reset"})}) {
    ASSERT_EQ(::send(fds[1], m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
  }
  auto got = run([&]() -> awaitable<std::vector<ButtonState>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // The stream now owns fds[0] and closes it, which leaves fds[1] to the test.
    auto stream = uevent_button_stream(ex, fds[0]);
    std::vector<ButtonState> events;
    for (int i = 0; i < 2; ++i) {
      auto item = co_await stream->next();
      if (item && *item) events.push_back(**item);
    }
    co_return events;
  }());
  ::close(fds[1]);
  EXPECT_EQ(got, (std::vector<ButtonState>{kPressed, kReleased}));
}

TEST_F(ButtonStreamTest, OpensTheKernelSocket) {
  auto opened = run([&]() -> awaitable<bool> {
    UeventButtonDriver driver(co_await boost::asio::this_coro::executor);
    auto stream = driver.open_uevent_socket();
    // The ASSERT macros use a plain return, which a coroutine does not allow, so the failure is
    // recorded and the result returned.
    if (!stream) ADD_FAILURE() << stream.error().chain();
    co_return stream.has_value();
  }());
  EXPECT_TRUE(opened);
}

}  // namespace
}  // namespace dalk::openwrt
