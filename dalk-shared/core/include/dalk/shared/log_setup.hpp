#pragma once
// Setting up the process-wide logger: the level filter, the line format, and
// the sinks (standard output, standard error, or a rotating file with gzip
// compressed old files). Call sites only need dalk/shared/log.hpp.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dalk/shared/error.hpp"
#include "dalk/shared/log.hpp"

namespace dalk::log {

// Filter directives: comma-separated, each a level ("debug") or a target
// with a level ("dalk::web=trace"); a bare target means trace. Levels: off,
// error, warn, info, debug, trace (any case) or 0-5. The longest matching
// target prefix decides; the bare level is the default. With directives but
// no default, unmatched targets are off.
class Filter {
 public:
  // Level info for every target.
  Filter();
  // std::nullopt when any directive cannot be parsed.
  static std::optional<Filter> parse(std::string_view directives);
  // From the environment variable; unset or invalid means info for all.
  static Filter from_env(const char* variable);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: the default
    int max;             // highest enabled level as verbosity (-1: off)
  };
  std::vector<Directive> directives_;  // longest target first
  int most_verbose_ = 0;
};

// One formatted line, newline included.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colour);

// Appends lines to a file, rotating it first whenever it already holds more
// than `limit` bytes: the file becomes <name>.1.gz (gzip), older ones move
// up a number, and no more than `keep` are kept. Thread-safe; a rotation
// runs in the writing thread under the writer's lock.
class RotatingFileWriter {
 public:
  static constexpr std::uint64_t kDefaultLimit = 512 * 1024;
  static constexpr int kDefaultKeep = 9;

  // Fails ("create dir: ...") when the directory cannot be created. A file
  // that cannot be opened is not an error: lines are dropped until a later
  // rotation opens it.
  static Result<std::unique_ptr<RotatingFileWriter>> open(std::filesystem::path file,
                                                          std::uint64_t limit = kDefaultLimit,
                                                          int keep = kDefaultKeep);
  ~RotatingFileWriter();

  // Writes the lines whole in one write call; failures lose them. The
  // rotation check comes first, so a file may exceed the limit by one batch.
  void write(std::string_view line);

 private:
  RotatingFileWriter(std::filesystem::path file, std::uint64_t limit, int keep);
  void open_file();
  void rotate();

  std::mutex mu_;
  std::filesystem::path file_;
  std::uint64_t limit_;
  int keep_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct Options {
  enum class Output { Stdout, Stderr, File };
  Output output = Output::Stdout;
  std::filesystem::path file;  // for Output::File
  const char* filter_variable = "DALK_LOG";
};

// True unless NO_COLOR holds a non-empty value.
bool colour_from_env();

// Builds the filter, the formatter and the sink and installs them as the
// process-wide logger, which buffers lines (see flush() in log.hpp). Consoles are coloured per colour_from_env(); files
// never. Fails when a logger is installed already ("failed to set global
// default subscriber") or the log directory cannot be created.
Status init(const Options& options);

// Writes the lines the installed logger still holds. The logger writes them
// by itself within 100 ms (error lines at once, and on exit()); a process
// that ends by _Exit or abort calls this first.
void flush();

}  // namespace dalk::log
