#pragma once
// The two outward-looking reports of the archive.

#include <optional>
#include <string>
#include <vector>

namespace dalk::support {

// The trimmed body of the first service that answers, plus "\n"; none when
// none answers.
std::optional<std::string> public_ip_report(const std::vector<std::string>& services);

// Resolution and echo table of the hosts; none for an empty list.
std::optional<std::string> ping_report(const std::vector<std::string>& hosts);

}  // namespace dalk::support
