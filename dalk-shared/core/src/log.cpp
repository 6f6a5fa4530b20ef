#include "dalk/shared/log.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dalk/shared/fd_io.hpp"
#include "dalk/shared/log_setup.hpp"
#include "dalk/shared/log_span.hpp"
#include "dalk/shared/os_error.hpp"
#include "dalk/shared/text.hpp"

namespace dalk::log {

namespace {

// Verbosity of each level: error 0 ... trace 4 (off is -1).
int verbosity(Level level) {
  switch (level) {
    case Level::Error:
      return 0;
    case Level::Warn:
      return 1;
    case Level::Info:
      return 2;
    case Level::Debug:
      return 3;
    case Level::Trace:
      return 4;
  }
  return 4;
}

std::optional<int> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"off", -1}, {"error", 0}, {"warn", 1}, {"info", 2}, {"debug", 3}, {"trace", 4},
      {"0", -1},   {"1", 0},     {"2", 1},    {"3", 2},    {"4", 3},     {"5", 4}};
  for (const auto& [name, value] : kNames) {
    if (lower == name) return value;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kBold = "\x1b[1m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?????";
}

// Lines gathered between writes, so a burst of events costs one write() a
// flush instead of one a line. A background thread writes what is pending at
// most kFlushDelay after the first line came in, at once when kFlushSize has
// gathered, and sleeps while nothing is pending. The threads that log never
// wait for the output (a slow disk, a log rotation compressing the last
// file) unless they ask to: an urgent line (an error) and flush() write at
// once, and only a writer stuck for long, with kMaxPending waiting, makes
// the loggers write themselves and so slows them down.
class LineBuffer {
 public:
  static constexpr auto kFlushDelay = std::chrono::milliseconds(100);
  static constexpr std::size_t kFlushSize = 32 * 1024;
  static constexpr std::size_t kMaxPending = 1024 * 1024;
  static constexpr int kWriterNice = 10;

  using Output = std::function<void(std::string_view)>;

  explicit LineBuffer(Output output) : output_(std::move(output)), flusher_([this] { run(); }) {}
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() {
    {
      std::lock_guard lock(pending_mu_);
      stopping_ = true;
    }
    wake_.notify_one();
    flusher_.join();
    flush();
  }

  void append(std::string_view line, bool urgent) {
    bool wake = false;
    bool overfull = false;
    {
      std::lock_guard lock(pending_mu_);
      const std::size_t before = pending_.size();
      pending_.append(line);
      // The flusher is told when there is something new to wait for and
      // when the batch has grown enough to go now.
      wake = before == 0 || (before < kFlushSize && pending_.size() >= kFlushSize);
      overfull = pending_.size() >= kMaxPending;
    }
    if (urgent || overfull) {
      flush();
    } else if (wake) {
      wake_.notify_one();
    }
  }

  // Writes everything appended so far, in the order it was appended.
  void flush() {
    // Taken before the swap: a later batch never overtakes an earlier one.
    std::lock_guard write_lock(write_mu_);
    {
      std::lock_guard lock(pending_mu_);
      if (pending_.empty()) return;
      writing_.swap(pending_);
    }
    output_(writing_);
    writing_.clear();
    if (writing_.capacity() > 4 * kFlushSize) writing_.shrink_to_fit();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "dalk-log");
    // Background work: on a device's two cores the threads that answer
    // clients come first; the writer (compressing a rotated file included)
    // only has to keep up over time, and when it falls far behind the
    // loggers write themselves.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWriterNice);
    std::unique_lock lock(pending_mu_);
    while (!stopping_) {
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) break;
      // Lines that follow within the delay join this write.
      wake_.wait_for(lock, kFlushDelay, [this] { return stopping_ || pending_.size() >= kFlushSize; });
      lock.unlock();
      flush();
      lock.lock();
    }
  }

  Output output_;
  std::mutex write_mu_;    // held while a batch is written
  std::string writing_;    // the batch being written, under write_mu_
  std::mutex pending_mu_;  // guards pending_ and stopping_
  std::condition_variable wake_;
  std::string pending_;
  bool stopping_ = false;
  std::thread flusher_;  // last: starts once the members above exist
};

struct Logger {
  Filter filter;
  bool colour = false;
  int fd = 1;
  std::unique_ptr<RotatingFileWriter> file;
  // Installed loggers buffer; the default one (before init) writes each line
  // at once, as tools and tests that never call init expect.
  std::unique_ptr<LineBuffer> buffer;

  void write_now(std::string_view text) {
    if (file) {
      file->write(text);
    } else {
      (void)write_all(fd, text);  // a lost line is not reported
    }
  }

  void write(std::string_view line, Level level) {
    if (buffer) {
      buffer->append(line, level == Level::Error);
    } else {
      write_now(line);
    }
  }
};

// Until init() installs the real one, events go to standard output with the
// default filter, so tests and tools that never call init still log.
Logger* default_logger() {
  static Logger* logger = [] {
    auto* l = new Logger();
    l->filter = Filter::from_env("DALK_LOG");
    l->colour = colour_from_env();
    return l;
  }();
  return logger;
}

std::atomic<Logger*> g_installed{nullptr};

Logger& current() {
  Logger* l = g_installed.load(std::memory_order_acquire);
  return l != nullptr ? *l : *default_logger();
}

}  // namespace

// ---------------------------------------------------------------- filter
Filter::Filter()
    : directives_{{"", verbosity(Level::Info)}}, most_verbose_(verbosity(Level::Info)) {}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  f.directives_.clear();
  f.most_verbose_ = -1;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (part.empty()) continue;
    Directive d;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto lvl = parse_level(part)) {
        d = {"", *lvl};
      } else if (valid_target(part)) {
        d = {std::string(part), verbosity(Level::Trace)};
      } else {
        return std::nullopt;
      }
    } else {
      auto target = trim(part.substr(0, eq));
      auto lvl = parse_level(trim(part.substr(eq + 1)));
      if (!lvl || !valid_target(target)) return std::nullopt;
      d = {std::string(target), *lvl};
    }
    // A later directive for the same target replaces an earlier one.
    std::erase_if(f.directives_, [&](const Directive& o) { return o.target == d.target; });
    f.directives_.push_back(std::move(d));
  }
  // A value with no directive at all (empty, blanks, lone commas) means "not set":
  // it must not switch every line off, errors included.
  if (f.directives_.empty()) return Filter();
  std::stable_sort(
      f.directives_.begin(), f.directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  for (const auto& d : f.directives_) f.most_verbose_ = std::max(f.most_verbose_, d.max);
  return f;
}

Filter Filter::from_env(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return Filter();
  auto parsed = parse(value);
  return parsed ? *parsed : Filter();
}

bool Filter::enabled(Level level, std::string_view target) const {
  const int v = verbosity(level);
  if (v > most_verbose_) return false;
  for (const auto& d : directives_) {
    if (target.starts_with(d.target)) return v <= d.max;
  }
  return false;
}

// ---------------------------------------------------------------- format
namespace {

// "2026-12-17T11:46:32." of the second `t`, kept per thread: a busy daemon
// logs thousands of lines a second, and gmtime_r takes the C library's
// time-zone lock on every call.
std::string_view second_stamp(std::time_t t) {
  thread_local std::time_t cached = -1;
  thread_local std::array<char, 48> text{};
  thread_local std::size_t length = 0;
  if (t != cached) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    const int n = std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    length = n > 0 ? std::min(static_cast<std::size_t>(n), text.size() - 1) : 0;
    cached = t;
  }
  return {text.data(), length};
}

void append_field(std::string& out, const Field& f, bool colour) {
  if (colour) {
    out.append(kItalic).append(f.name).append(kReset).append(kDim).append("=").append(kReset);
  } else {
    out.append(f.name).append("=");
  }
  if (f.quoted) {
    append_debug_quoted(out, f.value);
  } else {
    out.append(f.value);
  }
}

// "name{field=value ...}: ", the braces only when the span has fields.
void append_span(std::string& out, const Span& span, bool colour) {
  if (colour) {
    out.append(kBold).append(span.name).append(kReset);
  } else {
    out.append(span.name);
  }
  if (span.fields.size() != 0) {
    out += '{';
    bool first = true;
    for (const auto& f : span.fields) {
      if (!first) out += ' ';
      first = false;
      append_field(out, f, colour);
    }
    out += '}';
  }
  if (colour) {
    out.append(kDim).append(":").append(kReset).append(" ");
  } else {
    out.append(": ");
  }
}

// The line of one event, appended to `out`.
void append_line(std::string& out, std::chrono::system_clock::time_point when, Level level,
                 std::string_view target, std::string_view message, std::initializer_list<Field> fields,
                 bool colour, const Span* span = nullptr) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  auto micros = duration_cast<microseconds>(since_epoch - secs).count();
  if (micros < 0) {
    micros += 1000000;
    secs -= seconds(1);
  }
  char stamp[80];
  const auto date = second_stamp(static_cast<std::time_t>(secs.count()));
  auto* end = std::copy(date.begin(), date.end(), stamp);
  end = fmt::format_to(end, "{:06}Z", static_cast<long long>(micros));
  const std::string_view stamp_text(stamp, static_cast<std::size_t>(end - stamp));

  out.reserve(out.size() + 64 + target.size() + message.size() + fields.size() * 24);
  if (colour) {
    out.append(kDim).append(stamp_text).append(kReset).append(" ");
    out.append(level_colour(level)).append(level_text(level)).append(kReset).append(" ");
    if (span != nullptr) append_span(out, *span, colour);
    out.append(kDim).append(target).append(":").append(kReset).append(" ");
  } else {
    out.append(stamp_text).append(" ").append(level_text(level)).append(" ");
    if (span != nullptr) append_span(out, *span, colour);
    out.append(target).append(": ");
  }
  out.append(message);
  for (const auto& f : fields) {
    out += ' ';
    append_field(out, f, colour);
  }
  out += '\n';
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colour) {
  std::string out;
  append_line(out, when, level, target, message, fields, colour);
  return out;
}

// ---------------------------------------------------------------- file
namespace fs = std::filesystem;

RotatingFileWriter::RotatingFileWriter(fs::path file, std::uint64_t limit, int keep)
    : file_(std::move(file)), limit_(limit), keep_(keep) {}

RotatingFileWriter::~RotatingFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<RotatingFileWriter>> RotatingFileWriter::open(fs::path file,
                                                                     std::uint64_t limit,
                                                                     int keep) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("create dir: " + os_error_text(ec));
  std::unique_ptr<RotatingFileWriter> w(new RotatingFileWriter(std::move(file), limit, keep));
  w->open_file();
  return w;
}

void RotatingFileWriter::open_file() {
  fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  size_ = 0;
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

void RotatingFileWriter::write(std::string_view line) {
  std::lock_guard lock(mu_);
  if (fd_ < 0 || size_ > limit_) rotate();
  if (fd_ < 0) return;
  (void)write_all(fd_, line);  // a lost line is not reported
  size_ += line.size();
}

namespace {

fs::path numbered(const fs::path& file, int n) {
  return fs::path(file.string() + "." + std::to_string(n) + ".gz");
}

// Compresses `from` into `to` (gzip); true on success.
bool gzip_file(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  gzFile out = ::gzopen(to.c_str(), "wbe");  // close-on-exec
  if (out == nullptr) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (::gzwrite(out, buf, static_cast<unsigned>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::gzclose(out) != Z_OK) ok = false;
  return ok;
}

}  // namespace

void RotatingFileWriter::rotate() {
  std::error_code ec;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    const fs::path plain(file_.string() + ".1");
    // A plain ".1" is what an earlier rotation could not compress: compress it
    // now, before the shift moves it on, or keep writing to the current file
    // rather than rename it over those older lines.
    if (fs::exists(plain, ec) && !fs::exists(numbered(file_, 1), ec)) {
      if (gzip_file(plain, numbered(file_, 1))) {
        fs::remove(plain, ec);
      } else {
        fs::remove(numbered(file_, 1), ec);
      }
    }
    if (fs::exists(plain, ec)) {
      open_file();
      return;
    }
    fs::remove(numbered(file_, keep_), ec);
    for (int n = keep_ - 1; n >= 1; --n) {
      if (fs::exists(numbered(file_, n), ec))
        fs::rename(numbered(file_, n), numbered(file_, n + 1), ec);
    }
    fs::rename(file_, plain, ec);
    if (!ec) {
      if (gzip_file(plain, numbered(file_, 1))) {
        fs::remove(plain, ec);
      } else {
        fs::remove(numbered(file_, 1), ec);  // keep the plain copy rather than half a gzip
      }
    }
  }
  // The directory may have vanished meanwhile; if it cannot be made again,
  // lines are dropped until a later rotation succeeds.
  fs::create_directories(file_.parent_path(), ec);
  open_file();
}

// ---------------------------------------------------------------- setup
bool colour_from_env() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

Status init(const Options& options) {
  auto logger = std::make_unique<Logger>();
  logger->filter = Filter::from_env(options.filter_variable);
  switch (options.output) {
    case Options::Output::File: {
      auto writer = RotatingFileWriter::open(options.file);
      if (!writer) return tl::unexpected(writer.error());
      logger->file = std::move(*writer);
      logger->colour = false;
      break;
    }
    case Options::Output::Stdout:
      logger->fd = 1;
      logger->colour = colour_from_env();
      break;
    case Options::Output::Stderr:
      logger->fd = 2;
      logger->colour = colour_from_env();
      break;
  }
  Logger* expected = nullptr;
  if (g_installed.load(std::memory_order_acquire) != nullptr) {
    return fail("failed to set global default subscriber");
  }
  Logger* raw = logger.get();
  raw->buffer = std::make_unique<LineBuffer>([raw](std::string_view text) { raw->write_now(text); });
  if (!g_installed.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) {
    return fail("failed to set global default subscriber");
  }
  logger.release();  // lives for the rest of the process
  // Pending lines are written on exit(); paths that end the process
  // otherwise call flush() first.
  std::atexit([] { flush(); });
  return {};
}

// ---------------------------------------------------------------- events
bool enabled(Level level, std::string_view target) {
  return current().filter.enabled(level, target);
}

namespace {
void emit_line(const Span* span, Level level, std::string_view target, std::string_view message,
               std::initializer_list<Field> fields) {
  Logger& l = current();
  if (!l.filter.enabled(level, target)) return;
  // Built in a buffer each thread keeps: no allocation per line once warm.
  thread_local std::string line;
  line.clear();
  append_line(line, std::chrono::system_clock::now(), level, target, message, fields, l.colour, span);
  l.write(line, level);
  if (line.capacity() > 64 * 1024) std::string().swap(line);
}
}  // namespace

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  emit_line(nullptr, level, target, message, fields);
}

void emit_in_span(const Span& span, Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields) {
  emit_line(&span, level, target, message, fields);
}

void flush() {
  Logger* l = g_installed.load(std::memory_order_acquire);
  if (l != nullptr && l->buffer) l->buffer->flush();
}

}  // namespace dalk::log
