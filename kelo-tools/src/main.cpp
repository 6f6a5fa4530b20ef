// Entry of the maintenance tool: parse the command line, install the logger,
// run one subcommand and turn its outcome into the exit status.
#include "kelo/tools/cli.hpp"
#include "kelo/tools/run.hpp"

int main(int argc, char** argv) {
  auto cli = kelo_tools::parse_command_line(argc, argv);
  return kelo_tools::run(std::move(cli));
}
