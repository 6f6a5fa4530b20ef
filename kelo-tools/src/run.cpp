/*
 * Carries out a parsed command line: logging is set up first, then the chosen subcommand runs and
 * its result becomes exit status 0 or 1. Fixed system paths all go through one root taken from the
 * environment, so the tool can work on a directory tree other than the real one. Errors travel
 * back as values and are logged in one place, at the end of run.
 */
#include "kelo/tools/run.hpp"

#include "kelo/config_migration/factory_config.hpp"
#include "kelo/config_migration/stock_config.hpp"
#include "kelo/log.hpp"
#include "kelo/tools/copy.hpp"
#include "kelo/tools/interrupt.hpp"
#include "kelo/tools/netcat.hpp"
#include "kelo/tools/process.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelo_tools {

namespace fs = std::filesystem;

namespace {

// Root below which the fixed system paths are looked up ("/" on the device).
fs::path system_root() {
  // An unset and an empty variable both mean "/".
  const char* root = std::getenv("KELO_TOOLS_ROOT");
  return root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/");
}

// The leading slash is dropped because joining an absolute path would replace the root: with root
// /srv/r, "/dev/kmsg" becomes /srv/r/dev/kmsg.
fs::path system_path(const char* absolute) { return system_root() / fs::path(absolute).relative_path(); }

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

dalk::Status print_env(const cmd::PrintEnv& c) {
  auto config = config_migration::read_factory_config(c.factory_config_path);
  if (!config) return tl::unexpected(config.error());
  const auto it = config->env.find(c.name);
  if (it == config->env.end()) std::exit(1);  // no such variable: nothing printed, nothing logged
  const std::string line = it->second + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? dalk::Status{} : dalk::fail("Can't write to standard output");
}

dalk::Status dispatch(CliCommand command) {
  const auto stock_files = config_migration::StockFiles::under(system_root());
  // The visitor needs a handler for each alternative of the command, so a new subcommand without
  // one does not compile.
  return std::visit(
      Overloaded{
          [](cmd::Copy& c) {
            return copy_command(c.source, c.dest, c.backup_dir, c.rootfs_name, c.remove_list_name);
          },
          [](cmd::Wfi& c) { return wait_for_interrupt(c.pin); },
          [](cmd::RunAndWatch& c) { return run_and_watch(c.executable, c.args); },
          [](cmd::Netcat& c) { return run_netcat(c.host, c.port); },
          [](cmd::Daemonize& c) { return daemonize_command(c.bin, c.args, system_path("/dev/kmsg")); },
          [&](cmd::CreateStockConf& c) {
            return config_migration::create_stock_config(c.stock_config_path, stock_files);
          },
          [&](cmd::CreateFactoryConf& c) {
            return config_migration::create_factory_config(c.factory_config_path, stock_files);
          },
          [](cmd::PrintEnv& c) { return print_env(c); },
      },
      command);
}

}  // namespace

int run(Cli cli) {
  kelo::log::Options options{cli.log_to_file, cli.verbose, cli.quiet, system_path("/var/log")};
  if (auto logging = kelo::log::init_logging(options); !logging) {
    // The logger is not available yet, so this message goes straight to standard error.
    std::fprintf(stderr, "Failed to set up logging: %s\n", logging.error().chain().c_str());
    return 1;
  }
  if (auto outcome = dispatch(std::move(cli.command)); !outcome) {
    kelo::log::error("kelo_tools", outcome.error().chain());
    return 1;
  }
  return 0;
}

}  // namespace kelo_tools
