#pragma once
// Process subcommands: keep a program running, or start one detached.

#include "dalk/shared/error.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelo_tools {

// Starts the program again 3 seconds after every exit and passes SIGTERM,
// SIGQUIT and SIGINT on to it; returns once such a signal has stopped the
// watching and the last child has ended.
dalk::Status run_and_watch(const std::string& executable, const std::vector<std::string>& args);

// Detaches (the invoking process exits 0) with standard output and error on
// the kernel log device, then starts the program without waiting for it.
dalk::Status daemonize_command(const std::string& bin, const std::vector<std::string>& args,
                               const std::filesystem::path& kmsg = "/dev/kmsg");

}  // namespace kelo_tools
