#pragma once
// The two outward-looking reports of the archive.

#include <boost/asio/ip/address.hpp>
#include <dalk/shared/error.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dalk::support {

// The trimmed body of the first service that answers, plus "\n"; none when
// none answers.
std::optional<std::string> public_ip_report(const std::vector<std::string>& services);

// Resolution and echo table of the hosts; none for an empty list.
std::optional<std::string> ping_report(const std::vector<std::string>& hosts);

// The table itself, over a resolver (first IPv4, first IPv6) and an echo
// client; fails with "at least one host must be specified".
struct PingProbe {
  using Address = std::optional<boost::asio::ip::address>;
  std::function<std::pair<Address, Address>(const std::string& host)> resolve;
  std::function<Status(const boost::asio::ip::address&)> echo;
};
Result<std::string> ping_table(const std::vector<std::string>& hosts, const PingProbe& probe);

}  // namespace dalk::support
