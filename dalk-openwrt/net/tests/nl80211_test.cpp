#include <gtest/gtest.h>
#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstring>
#include <dalk/net/nl80211.hpp>
#include <future>

namespace dalk::net {
namespace {

constexpr int kFakeFamily = 0x1c;

// A reply message as the kernel would send it, built with libnl.
class Message {
 public:
  explicit Message(std::uint8_t command) : msg_(nlmsg_alloc()) {
    genlmsg_put(msg_, 0, 1, kFakeFamily, 0, NLM_F_MULTI, command, 0);
  }
  ~Message() { nlmsg_free(msg_); }
  Message& u32(int type, std::uint32_t v) {
    nla_put_u32(msg_, type, v);
    return *this;
  }
  Message& text(int type, const std::string& v) {
    nla_put(msg_, type, static_cast<int>(v.size()), v.data());
    return *this;
  }
  Message& name(const std::string& v) {
    nla_put_string(msg_, NL80211_ATTR_IFNAME, v.c_str());
    return *this;
  }
  Message& signal(std::int8_t dbm) {
    nlattr* info = nla_nest_start(msg_, NL80211_ATTR_STA_INFO);
    nla_put_u8(msg_, NL80211_STA_INFO_SIGNAL, static_cast<std::uint8_t>(dbm));
    nla_nest_end(msg_, info);
    return *this;
  }
  NetlinkMessage bytes() const {
    nlmsghdr* h = nlmsg_hdr(msg_);
    auto* p = reinterpret_cast<const std::uint8_t*>(h);
    return NetlinkMessage(p, p + h->nlmsg_len);
  }

 private:
  nl_msg* msg_;
};

TEST(NetNl80211, LinkTargetTakesTheLastMatchingInterface) {
  std::vector<NetlinkMessage> dump = {
      Message(NL80211_CMD_NEW_INTERFACE)
          .name("wlan0")
          .u32(NL80211_ATTR_IFINDEX, 3)
          .text(NL80211_ATTR_SSID, "Old")
          .bytes(),
      Message(NL80211_CMD_NEW_INTERFACE)
          .name("wlan1")
          .u32(NL80211_ATTR_IFINDEX, 4)
          .text(NL80211_ATTR_SSID, "Other")
          .bytes(),
      Message(NL80211_CMD_NEW_INTERFACE)
          .name("wlan0")
          .u32(NL80211_ATTR_IFINDEX, 5)
          .text(NL80211_ATTR_SSID, "Home")
          .bytes(),
      NetlinkMessage{1, 2, 3},  // garbage is ignored
  };
  auto target = link_target(dump, "wlan0");
  ASSERT_TRUE(target) << target.error().display();
  EXPECT_EQ(target->index, 5u);
  EXPECT_EQ(target->ssid, "Home");

  // An interface that is not associated reports no SSID.
  std::vector<NetlinkMessage> no_ssid = {
      Message(NL80211_CMD_NEW_INTERFACE).name("wlan0").u32(NL80211_ATTR_IFINDEX, 3).bytes()};
  EXPECT_EQ(link_target(no_ssid, "wlan0").error().display(),
            "Some details for interface wlan0 are missing");
  EXPECT_EQ(link_target(dump, "wlan9").error().display(),
            "Some details for interface wlan9 are missing");
}

TEST(NetNl80211, StationSignalIsSignedAndTheLastWins) {
  std::vector<NetlinkMessage> stations = {
      Message(NL80211_CMD_NEW_STATION).u32(NL80211_ATTR_IFINDEX, 5).signal(-70).bytes(),
      Message(NL80211_CMD_NEW_STATION).u32(NL80211_ATTR_IFINDEX, 5).bytes(),
      Message(NL80211_CMD_NEW_STATION).u32(NL80211_ATTR_IFINDEX, 5).signal(-42).bytes(),
  };
  EXPECT_EQ(last_station_signal(stations).value(), -42);
  stations.pop_back();
  EXPECT_EQ(last_station_signal(stations).value(), -70);
  EXPECT_EQ(last_station_signal({}).error().display(), "Wifi signal not found");
}

// This machine has no radio: a request either finds nothing or fails as a
// plain error, and never hangs.
TEST(NetNl80211, RequestsWithoutARadioEndCleanly) {
  auto client = Nl80211Client::open();
  if (!client) GTEST_SKIP() << "no generic netlink here: " << client.error().display();
  auto dumped = std::async(std::launch::async, [&] { return (*client)->dump_interfaces(); });
  ASSERT_EQ(dumped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto interfaces = dumped.get();
  if (interfaces) {
    EXPECT_FALSE(link_target(*interfaces, "no-such-wlan"));
  } else {
    EXPECT_FALSE(interfaces.error().display().empty());
  }
}

}  // namespace
}  // namespace dalk::net
