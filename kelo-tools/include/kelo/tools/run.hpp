#pragma once

#include "kelo/tools/cli.hpp"

namespace kelo_tools {

// Installs the logger, runs the chosen subcommand and returns the exit status
// (0 success, 1 failed subcommand). Fixed system paths (/var/log, the stock
// firmware's files, /dev/kmsg) are looked up below the directory named by
// KELO_TOOLS_ROOT when that variable is set, so tests can run in a sandbox.
int run(Cli cli);

}  // namespace kelo_tools
