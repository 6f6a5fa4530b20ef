#pragma once

#include "dalk/shared/error.hpp"

#include <cstdint>
#include <string>

namespace kelo_tools {

// Connects to host:port (every resolved address in turn) and sends standard
// input until its end.
dalk::Status run_netcat(const std::string& host, std::uint16_t port);

}  // namespace kelo_tools
