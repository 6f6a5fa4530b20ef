/*
 * Checks the text and bytes of the network part of the archive: the interface listing, packet
 * captures and the ping table. The listing and the table are fed hand-made interfaces and stub
 * probes, so their whole text can be compared. The capture tests call the real capture code, and
 * the loopback one is skipped where the capture returns an error.
 */
#include "dalk/support/network.hpp"

#include <gtest/gtest.h>

namespace dalk::support {
namespace {

TEST(RenderInterfaces, BlocksFlagsAndAddresses) {
  // 0x10049 is 0x10000 + 0x40 + 0x8 + 0x1: LOWERUP, RUNNING, LOOPBACK and UP.
  NetworkInterface lo{
      "lo", 1, std::nullopt, {{false, "127.0.0.1", 8}, {true, "::1", 128}}, 0x10049};
  NetworkInterface bare{
      "dummy0", 7, std::array<std::uint8_t, 6>{0x02, 0xab, 0, 1, 0x0c, 0xff}, {}, 0};
  // Blocks are parted by one empty line with no newline after the last. Without flags the angle
  // brackets go too, and each hardware address byte keeps two digits.
  EXPECT_EQ(render_interfaces({lo, bare}),
            "lo: flags=10049<UP,LOOPBACK,RUNNING,LOWERUP>\n"
            "      index: 1\n"
            "      ether: N/A\n"
            "       inet: 127.0.0.1/8\n"
            "      inet6: ::1/128\n"
            "\n"
            "dummy0: flags=0\n"
            "      index: 7\n"
            "      ether: 02:ab:00:01:0c:ff");
  EXPECT_EQ(render_interfaces({}), "");
}

TEST(CapturePackets, LoopbackCaptureIsAPcapngFile) {
  NetworkInterface lo;
  for (const auto& i : list_interfaces()) {
    if (i.name == "lo") lo = i;
  }
  // If the loop found nothing, the default interface fails here instead of reaching the capture.
  ASSERT_EQ(lo.name, "lo");
  auto bytes = capture_packets(lo, std::chrono::milliseconds(300));
  if (!bytes) GTEST_SKIP() << "no packet sockets here: " << bytes.error().display();
  // 28 + 20 bytes of headers, expected even if no packet passes in the 300 ms.
  ASSERT_GE(bytes->size(), 48u);
  // Section header (28 bytes, little-endian magic) then the interface
  // description with link type 1 and snapshot length 65535.
  const std::vector<std::uint8_t> head(bytes->begin(), bytes->begin() + 48);
  // Each block repeats its length at its end, hence the second 28 and 20.
  const std::vector<std::uint8_t> expected{
      0x0a, 0x0d, 0x0d, 0x0a, 28,   0,    0,    0,    0x4d, 0x3c, 0x2b, 0x1a, 1,  0, 0, 0,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 28,   0,    0,    0,    1,  0, 0, 0,
      20,   0,    0,    0,    1,    0,    0,    0,    0xff, 0xff, 0,    0,    20, 0, 0, 0};
  EXPECT_EQ(head, expected);
}

TEST(CapturePackets, MissingInterfaceIsAnIoError) {
  NetworkInterface gone{"gone0", 999999, std::nullopt, {}, 0};
  // The index is meant to match no interface.
  auto bytes = capture_packets(gone, std::chrono::milliseconds(100));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().display().rfind("I/O error: ", 0), 0u) << bytes.error().display();
}

}  // namespace
}  // namespace dalk::support

#include "../src/reports.hpp"

namespace dalk::support {
namespace {

using boost::asio::ip::make_address;

TEST(PingTable, CodesLegendAndColumns) {
  // Errors cycle through two texts, then the first again: ERR1, ERR2, ERR1.
  int sent = 0;
  PingProbe probe;
  probe.resolve = [](const std::string& host) -> std::pair<PingProbe::Address, PingProbe::Address> {
    if (host == "lo") return {make_address("127.0.0.1"), std::nullopt};
    if (host == "nx") return {};
    return {make_address("192.0.2.1"), make_address("2001:db8::1")};
  };
  // "dual" is echoed over IPv4 first, so sent is 1 and gives "timed out", then over IPv6, where 2
  // gives "unreachable".
  probe.echo = [&sent](const boost::asio::ip::address& a) -> Status {
    if (a.is_loopback()) return {};
    ++sent;
    return fail(sent % 2 == 1 ? "timed out" : "unreachable");
  };
  auto table = ping_table({"lo", "nx", "dual"}, probe);
  ASSERT_TRUE(table);
  EXPECT_EQ(*table,
            "NOTE: This uses public DNS resolvers provided by Google.\n"
            "\n"
            "Hostname Ping4   Ping6   Resolved IPv4    Resolved IPv6\n"
            "lo     OK      N/A     127.0.0.1        -\n"
            "nx     N/A     N/A     -                -\n"
            "dual   ERR1    ERR2    192.0.2.1        2001:db8::1\n"
            "\n"
            "ERR1 .... timed out\n"
            "ERR2 .... unreachable\n"
            "N/A ..... failed to resolve hostname\n"
            "OK ...... the ICMP reply returned successfully\n");
  EXPECT_FALSE(ping_table({}, probe));
}

TEST(PingTable, LegendSortsByBytes) {
  int sent = 0;
  PingProbe probe;
  probe.resolve = [](const std::string&) -> std::pair<PingProbe::Address, PingProbe::Address> {
    return {make_address("192.0.2.1"), std::nullopt};
  };
  // Each text is new, so ten hosts yield ten codes, ERR1 to ERR10.
  probe.echo = [&sent](const boost::asio::ip::address&) -> Status {
    return fail("e" + std::to_string(++sent));
  };
  auto table = ping_table(std::vector<std::string>(10, "h"), probe);
  ASSERT_TRUE(table);
  // Dots fill up to one column: three after ERR10, four after ERR2.
  const auto err10 = table->find("ERR10 ... e10");
  const auto err2 = table->find("ERR2 .... e2");
  ASSERT_NE(err10, std::string::npos) << *table;
  ASSERT_NE(err2, std::string::npos) << *table;
  // Compared as bytes, '1' sorts before '2', so ERR10 precedes ERR2.
  EXPECT_LT(err10, err2);
  EXPECT_LT(err2, table->find("N/A ....."));
}

}  // namespace
}  // namespace dalk::support
