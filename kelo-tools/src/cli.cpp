/*
 * Turns the words of the command line into a typed command, or into a text and exit status when
 * the run should end at once. One static table describes the subcommands and drives the lookup,
 * the argument parsing and the help and usage texts. parse_args reads the global flags, finds the
 * subcommand, lets parse_subcommand collect raw strings by argument id, and hands them to
 * build_command, which fills the matching struct. Each stage returns a variant whose CliExit side
 * is passed straight up; only parse_command_line prints and exits.
 */
#include "kelo/tools/cli.hpp"

#include "dalk/shared/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace kelo_tools {

namespace {

constexpr const char* kCommand = "kelo";

// One argument of a subcommand. An option has a long name or a short letter;
// a positional has neither.
struct ArgSpec {
  // Key under which parse_subcommand stores the values and build_command looks them up, so a
  // change here must be made there too.
  std::string id;
  std::string long_name;  // without "--"
  char short_name = 0;
  std::string value_name;
  bool required = false;
  bool trailing = false;  // takes all remaining words
  // Shown in the help only. The value used when the option is absent comes from the fallback in
  // build_command, so the two must be kept equal.
  std::string default_value;
  std::string help;

  bool positional() const { return long_name.empty() && short_name == 0; }
  std::string option_form() const {
    return (long_name.empty() ? std::string("-") + short_name : "--" + long_name) + " <" + value_name + ">";
  }
  // Gives "[ARGS]..." for a trailing positional, "<SOURCE>" for another positional, and for an
  // option the same text as option_form.
  std::string shown() const {
    if (!positional()) return option_form();
    return trailing ? "[" + value_name + "]..." : "<" + value_name + ">";
  }
};

struct SubcommandSpec {
  std::string name;
  std::string about;
  std::vector<ArgSpec> args;
};

// Built on first use and kept for the life of the process, so pointers into it stay valid. Table
// order is also the order of the help rows. A new entry needs its own branch in build_command.
const std::vector<SubcommandSpec>& subcommands() {
  const auto positional = [](const char* name, bool required, bool trailing = false, const char* help = "") {
    // The values are matched to ArgSpec by position, so reordering its fields means changing both
    // helpers.
    return ArgSpec{name, "", 0, name, required, trailing, "", help};
  };
  const auto option = [](const char* id, const char* long_name, char short_name, const char* value_name,
                         bool required, const char* default_value, const char* help) {
    return ArgSpec{id, long_name, short_name, value_name, required, false, default_value, help};
  };
  static const std::vector<SubcommandSpec> specs = {
      {"copy", "",
       {positional("SOURCE", true), positional("DEST", true),
        option("backup-dir", "backup-dir", 0, "BACKUP_DIR", false, "", ""),
        option("rootfs-name", "rootfs-name", 0, "ROOTFS_NAME", false, "rootfs", ""),
        option("remove-list-name", "remove-list-name", 0, "REMOVE_LIST_NAME", false, "remove.list", "")}},
      {"wfi", "Start waiting for the interrupt", {positional("PIN", true)}},
      {"run-and-watch", "Run and Watch for process", {positional("EXECUTABLE", true), positional("ARGS", false, true)}},
      {"netcat", "TCP/IP swiss army knife", {positional("HOST", true), positional("PORT", true)}},
      {"daemonize", "Daemonize command to run process as background and detached from parent",
       {positional("BIN", true), positional("ARGS", false, true)}},
      {"create-stock-conf", "Create stock configuration from antminer stock configuration",
       {option("STOCK_CONFIG_PATH", "", 'o', "STOCK_CONFIG_PATH", true, "",
               "The output path with a configuration file with stock settings (usually /tmp/stock_config.json)")}},
      {"create-factory-conf", "Create factory configuration from stock configuration",
       {option("FACTORY_CONFIG_PATH", "", 'o', "FACTORY_CONFIG_PATH", true, "",
               "The output path with a configuration file with factory settings (usually /tmp/kelo_factory.json)")}},
      {"print-env", "Prints environmental variables from a special configuration file with factory settings",
       {option("FACTORY_CONFIG_PATH", "factory-config", 0, "FACTORY_CONFIG_PATH", true, "",
               "The input path with a configuration file with factory settings (usually /tmp/kelo_factory.json)"),
        positional("NAME", true, false,
                   "The name of the variable located in env section of the factory configuration file")}},
  };
  return specs;
}

const SubcommandSpec* find_subcommand(const std::string& name) {
  for (const auto& s : subcommands()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Two-column rows, the second column aligned.
std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
  // The widest left cell sets the column and two spaces follow it. Among the commands
  // "create-factory-conf" has 19 characters, so "wfi" is padded with 19 - 3 + 2 = 18 spaces. A row
  // with an empty right cell gets no padding.
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string out;
  for (const auto& [left, right] : rows) {
    std::string line = "  " + left;
    if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
    out += line + "\n";
  }
  return out;
}

std::string top_usage() { return std::string("Usage: ") + kCommand + " [OPTIONS] <COMMAND>"; }

std::string top_help() {
  std::vector<std::pair<std::string, std::string>> commands;
  for (const auto& s : subcommands()) commands.emplace_back(s.name, s.about);
  // "help" is handled directly in parse_args and has no table entry, so its row is added by hand.
  commands.emplace_back("help", "Print this message or the help of the given subcommand(s)");
  return top_usage() + "\n\nCommands:\n" + table(commands) + "\nOptions:\n" +
         table({{"-l, --log-to-file", "Log to file"},
                {"-v, --verbose", "Increases log level to DEBUG"},
                {"-q, --quiet", "Turns off all logging"},
                {"-h, --help", "Print help"}});
}

std::string sub_usage(const SubcommandSpec& s) {
  std::string usage = std::string("Usage: ") + kCommand + " " + s.name;
  // Optional options are folded into one "[OPTIONS]" while required ones are spelled out ahead of
  // the positionals: copy gives "copy [OPTIONS] <SOURCE> <DEST>", print-env gives "print-env
  // --factory-config <FACTORY_CONFIG_PATH> <NAME>".
  bool optional_options = false;
  for (const auto& a : s.args) {
    if (!a.positional() && !a.required) optional_options = true;
  }
  if (optional_options) usage += " [OPTIONS]";
  for (const auto& a : s.args) {
    if (!a.positional() && a.required) usage += " " + a.option_form();
  }
  for (const auto& a : s.args) {
    if (a.positional()) usage += " " + a.shown();
  }
  return usage;
}

std::string sub_help(const SubcommandSpec& s) {
  std::string out;
  if (!s.about.empty()) out += s.about + "\n\n";
  out += sub_usage(s) + "\n";
  std::vector<std::pair<std::string, std::string>> positionals, options;
  for (const auto& a : s.args) {
    std::string help = a.help;
    if (!a.default_value.empty()) help += (help.empty() ? "" : " ") + std::string("[default: ") + a.default_value + "]";
    if (a.positional()) {
      positionals.emplace_back(a.shown(), help);
    } else {
      // The four leading spaces stand where "-h, " does in the help row, so the long names line up
      // under "--help".
      const std::string left = a.short_name != 0 ? std::string("-") + a.short_name + " <" + a.value_name + ">"
                                                 : "    --" + a.long_name + " <" + a.value_name + ">";
      options.emplace_back(left, help);
    }
  }
  options.emplace_back("-h, --help", "Print help");
  if (!positionals.empty()) out += "\nArguments:\n" + table(positionals);
  out += "\nOptions:\n" + table(options);
  return out;
}

// An empty tip or usage is left out together with its blank line. Status 2 and standard error mark
// the result as a command-line error, unlike requested help.
CliExit usage_error(const std::string& message, const std::string& usage, const std::string& tip = "") {
  std::string text = "error: " + message + "\n\n";
  if (!tip.empty()) text += "  tip: " + tip + "\n\n";
  if (!usage.empty()) text += usage + "\n\n";
  text += "For more information, try '--help'.\n";
  return CliExit{2, text, false};
}

CliExit unexpected(const std::string& word, const std::string& usage) {
  std::string tip;
  // Only a word that looks like a flag gets the tip, because "--" changes nothing for a surplus
  // plain word.
  if (word.size() > 1 && word[0] == '-') tip = "to pass '" + word + "' as a value, use '-- " + word + "'";
  return usage_error("unexpected argument '" + word + "' found", usage, tip);
}

// Unsigned 16-bit decimal with an optional leading "+".
std::optional<std::string> parse_port(const std::string& text, std::uint16_t& port) {
  // The result is the reason for failure; nullopt means success, and port is written only then. An
  // empty text and a lone "+" get different reasons.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return text.empty() ? "cannot parse integer from empty string" : "invalid digit found in string";
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checking after each digit stops "65536" at its last digit and also keeps the sum from
    // overflowing: value is at most 65535 before the next step, so it cannot pass 655359.
    if (value > 65535) return "number too large to fit in target type";
  }
  port = static_cast<std::uint16_t>(value);
  return std::nullopt;
}

using Values = std::map<std::string, std::vector<std::string>>;

std::variant<Values, CliExit> parse_subcommand(const SubcommandSpec& spec,
                                               std::vector<std::string>::const_iterator it,
                                               std::vector<std::string>::const_iterator end) {
  // Values holds an entry only for arguments that were given, which is how the duplicate check,
  // the required check and the fallbacks tell absent from empty.
  const std::string usage = sub_usage(spec);
  Values values;
  std::vector<const ArgSpec*> positionals;
  for (const auto& a : spec.args) {
    if (a.positional()) positionals.push_back(&a);
  }
  std::size_t next_positional = 0;
  bool only_values = false;

  // Returns nullopt when the value was stored. A second use of the same option is an error, not an
  // override.
  const auto set_option = [&](const ArgSpec& a, std::optional<std::string> value) -> std::optional<CliExit> {
    if (!value) return usage_error("a value is required for '" + a.option_form() + "' but none was supplied", usage);
    if (values.count(a.id) != 0) return usage_error("the argument '" + a.option_form() + "' cannot be used multiple times", usage);
    values[a.id].push_back(*value);
    return std::nullopt;
  };

  for (; it != end; ++it) {
    const std::string& word = *it;
    // A lone "-" counts as a value. Trailing arguments get no exception: "run-and-watch ls -l" is
    // rejected, while "run-and-watch -- ls -l" passes "-l" on.
    const bool looks_like_flag = !only_values && word.size() > 1 && word[0] == '-';
    if (looks_like_flag) {
      if (word == "--") {
        // From here on every word is positional, including a second "--".
        only_values = true;
        continue;
      }
      // Answered before the check for missing arguments, so "copy --help" works without SOURCE and
      // DEST.
      if (word == "-h" || word == "--help") return CliExit{0, sub_help(spec), true};
      const ArgSpec* match = nullptr;
      std::optional<std::string> value;
      bool attached = false;
      for (const auto& a : spec.args) {
        if (a.positional()) continue;
        if (!a.long_name.empty() && word.rfind("--", 0) == 0) {
          const std::string body = word.substr(2);
          // Accepts "--rootfs-name x" and "--rootfs-name=x". Including the "=" in the comparison
          // keeps a longer name that merely begins the same from matching. Nothing after the "="
          // is an attached empty value, not a missing one.
          if (body == a.long_name) {
            match = &a;
          } else if (body.rfind(a.long_name + "=", 0) == 0) {
            match = &a;
            value = body.substr(a.long_name.size() + 1);
            attached = true;
          }
        } else if (a.short_name != 0 && word[1] == a.short_name && word[0] == '-' && word[1] != '-') {
          match = &a;
          if (word.size() > 2) {
            // Both "-o/tmp/x" and "-o=/tmp/x" yield "/tmp/x".
            value = word.substr(word[2] == '=' ? 3 : 2);
            attached = true;
          }
        }
        if (match != nullptr) break;
      }
      if (match == nullptr) return unexpected(word, usage);
      // A following word that looks like a flag is not taken as the value
      // (`-o -v` would otherwise write a file named "-v"); "--o=-v" still works.
      const bool next_is_value = it + 1 != end && !((it + 1)->size() > 1 && (*(it + 1))[0] == '-');
      // Stepping the iterator here consumes the value, so the loop does not read it again as a
      // positional. With neither an attached nor a following value, set_option gets nullopt and
      // reports the missing value.
      if (!attached && next_is_value) value = *++it;
      if (auto err = set_option(*match, value)) return *err;
      continue;
    }
    if (next_positional >= positionals.size()) return unexpected(word, usage);
    const ArgSpec& a = *positionals[next_positional];
    values[a.id].push_back(word);
    // A trailing positional keeps its place and takes every later value, so it has to be the last
    // positional in its spec.
    if (!a.trailing) ++next_positional;
  }

  // All missing arguments are gathered so that one message names them together, in table order.
  std::string missing;
  for (const auto& a : spec.args) {
    if (a.required && values.count(a.id) == 0) missing += "  " + a.shown() + "\n";
  }
  if (!missing.empty()) {
    // Drops the last newline, since usage_error adds its own blank line.
    missing.pop_back();
    return usage_error("the following required arguments were not provided:\n" + missing, usage);
  }
  return values;
}

// The fallback applies only when the id is absent; a value given as an empty string is kept.
std::string one(const Values& v, const std::string& id, const std::string& fallback = "") {
  const auto it = v.find(id);
  return it == v.end() ? fallback : it->second.front();
}

std::vector<std::string> many(const Values& v, const std::string& id) {
  const auto it = v.find(id);
  return it == v.end() ? std::vector<std::string>{} : it->second;
}

// Relies on parse_subcommand having checked the required ids, so one() finds a value for each of
// them. The port is the only value that can still be refused here.
std::variant<CliCommand, CliExit> build_command(const SubcommandSpec& spec, const Values& v) {
  const std::string& n = spec.name;
  if (n == "copy") {
    cmd::Copy c;
    c.source = one(v, "SOURCE");
    c.dest = one(v, "DEST");
    // Set only when the option was given, so that no backup stays distinct from an empty path.
    if (v.count("backup-dir") != 0) c.backup_dir = one(v, "backup-dir");
    c.rootfs_name = one(v, "rootfs-name", "rootfs");
    c.remove_list_name = one(v, "remove-list-name", "remove.list");
    return c;
  }
  if (n == "wfi") return cmd::Wfi{one(v, "PIN")};
  if (n == "run-and-watch") return cmd::RunAndWatch{one(v, "EXECUTABLE"), many(v, "ARGS")};
  if (n == "netcat") {
    cmd::Netcat c{one(v, "HOST")};
    const std::string port = one(v, "PORT");
    if (auto reason = parse_port(port, c.port)) {
      return usage_error("invalid value '" + port + "' for '<PORT>': " + *reason, "");
    }
    return c;
  }
  if (n == "daemonize") return cmd::Daemonize{one(v, "BIN"), many(v, "ARGS")};
  if (n == "create-stock-conf") return cmd::CreateStockConf{one(v, "STOCK_CONFIG_PATH")};
  if (n == "create-factory-conf") return cmd::CreateFactoryConf{one(v, "FACTORY_CONFIG_PATH")};
  // Reached by elimination for print-env; a table entry without a branch above would end up here
  // as well.
  return cmd::PrintEnv{one(v, "FACTORY_CONFIG_PATH"), one(v, "NAME")};
}

}  // namespace

std::variant<Cli, CliExit> parse_args(const std::vector<std::string>& words) {
  // Checked ahead of everything else, so a bad word anywhere is an error even when "--help" comes
  // first.
  for (const auto& w : words) {
    if (!dalk::utf8::is_valid(w)) return usage_error("invalid UTF-8 was detected in one or more arguments", "");
  }
  Cli cli;
  auto it = words.begin();
  for (; it != words.end(); ++it) {
    const std::string& word = *it;
    // Global flags end at the first word that is not a flag, so "-v copy" sets verbose, whereas a
    // "-v" after "copy" is left to parse_subcommand.
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--help") return CliExit{0, top_help(), true};
    if (word == "--log-to-file") { cli.log_to_file = true; continue; }
    if (word == "--verbose") { cli.verbose = true; continue; }
    if (word == "--quiet") { cli.quiet = true; continue; }
    if (word[1] == '-') return unexpected(word, top_usage());
    // Letters can be combined and are applied from left to right: "-lv" sets both flags, and "-vh"
    // prints the help.
    for (std::size_t i = 1; i < word.size(); ++i) {
      switch (word[i]) {
        case 'l': cli.log_to_file = true; break;
        case 'v': cli.verbose = true; break;
        case 'q': cli.quiet = true; break;
        case 'h': return CliExit{0, top_help(), true};
        default: return unexpected(word.substr(i == 1 ? 0 : i), top_usage());
      }
    }
  }
  // Without a subcommand the full help is still shown, but as an error with status 2 on standard
  // error; asking for it gives status 0 on standard output.
  if (it == words.end()) return CliExit{2, top_help(), false};

  // Moves past the name, leaving the iterator at the first word that belongs to the subcommand.
  const std::string& name = *it++;
  if (name == "help") {
    if (it == words.end()) return CliExit{0, top_help(), true};
    const SubcommandSpec* spec = find_subcommand(*it);
    if (spec == nullptr) return usage_error("unrecognized subcommand '" + *it + "'", top_usage());
    // At most one name may follow "help"; the first extra word is the one reported.
    if (it + 1 != words.end()) return unexpected(*(it + 1), std::string("Usage: ") + kCommand + " help [COMMAND]");
    return CliExit{0, sub_help(*spec), true};
  }
  const SubcommandSpec* spec = find_subcommand(name);
  if (spec == nullptr) return usage_error("unrecognized subcommand '" + name + "'", top_usage());

  auto parsed = parse_subcommand(*spec, it, words.end());
  if (auto* exit = std::get_if<CliExit>(&parsed)) return *exit;
  auto command = build_command(*spec, std::get<Values>(parsed));
  if (auto* exit = std::get_if<CliExit>(&command)) return *exit;
  cli.command = std::move(std::get<CliCommand>(command));
  return cli;
}

Cli parse_command_line(int argc, char** argv) {
  // Skips the program name, and with an argc of 0 the range is empty instead of running backwards.
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parse_args(words);
  if (auto* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
  const auto& exit = std::get<CliExit>(parsed);
  std::FILE* out = exit.to_stdout ? stdout : stderr;
  std::fwrite(exit.text.data(), 1, exit.text.size(), out);
  std::fflush(out);
  // Reached for help and errors only, so a caller that gets a Cli back can count on a parsed
  // command.
  std::exit(exit.status);
}

}  // namespace kelo_tools
