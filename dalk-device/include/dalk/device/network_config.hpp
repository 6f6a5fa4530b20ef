/*
 * Models addressing as a variant, so static addresses exist only in that case; a
 * default-constructed value is StaDhcp.
 */
#pragma once
// The station interface's IP settings: DHCP or static.

#include <boost/asio/ip/address_v4.hpp>

#include <variant>
#include <vector>

namespace dalk::device {

struct StaDhcp {
  friend bool operator==(const StaDhcp&, const StaDhcp&) = default;
};

struct StaStatic {
  boost::asio::ip::address_v4 address;
  boost::asio::ip::address_v4 netmask;
  boost::asio::ip::address_v4 gateway;
  // Order counts in comparison: the same servers rearranged make two configurations unequal.
  std::vector<boost::asio::ip::address_v4> dns_servers;
  friend bool operator==(const StaStatic&, const StaStatic&) = default;
};

using StaNetworkConfig = std::variant<StaDhcp, StaStatic>;

}  // namespace dalk::device
