#pragma once
// The command line of the maintenance tool: global flags, then one
// subcommand with its arguments.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelo_tools {

namespace cmd {
struct Copy {
  std::filesystem::path source;
  std::filesystem::path dest;
  std::optional<std::filesystem::path> backup_dir;
  std::string rootfs_name = "rootfs";
  std::string remove_list_name = "remove.list";
};
struct Wfi {
  std::filesystem::path pin;
};
struct RunAndWatch {
  std::string executable;
  std::vector<std::string> args;
};
struct Netcat {
  std::string host;
  std::uint16_t port = 0;
};
struct Daemonize {
  std::string bin;
  std::vector<std::string> args;
};
struct CreateStockConf {
  std::filesystem::path stock_config_path;
};
struct CreateFactoryConf {
  std::filesystem::path factory_config_path;
};
struct PrintEnv {
  std::filesystem::path factory_config_path;
  std::string name;
};
}  // namespace cmd

using CliCommand = std::variant<cmd::Copy, cmd::Wfi, cmd::RunAndWatch, cmd::Netcat, cmd::Daemonize,
                                cmd::CreateStockConf, cmd::CreateFactoryConf, cmd::PrintEnv>;

struct Cli {
  bool log_to_file = false;
  bool verbose = false;
  bool quiet = false;
  CliCommand command;
};

// The run ends without a subcommand: help on request (status 0, standard
// output) or a command-line error (status 2, standard error).
struct CliExit {
  int status;
  std::string text;
  bool to_stdout;
};

// Parses the words after the program name.
std::variant<Cli, CliExit> parse_args(const std::vector<std::string>& words);

// Parses the process's arguments; prints and exits on help or error.
Cli parse_command_line(int argc, char** argv);

}  // namespace kelo_tools
