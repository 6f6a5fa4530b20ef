// What the main sequence hands the support archive.
#include "dalk/openwrt/main_sequence.hpp"

#include <gtest/gtest.h>

namespace dalk::openwrt {
namespace {

TEST(MainSequenceTest, SupportArchivePingsFiveHostsEndingWithDownloadAndApiHosts) {
  const support::NetworkSettings settings = support_network_settings();
  const std::vector<std::string> expected{"127.0.0.1", "8.8.8.8", "google.com", "download.orvane.example",
                                          "pool.orvane.io"};
  EXPECT_EQ(settings.ping_hosts, expected);
}

}  // namespace
}  // namespace dalk::openwrt
