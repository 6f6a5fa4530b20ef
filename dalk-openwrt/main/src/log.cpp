/*
 * Sets up the daemon's log and turns uncaught exceptions into log lines. report_panic is the
 * shared path: the terminate handler calls it and then aborts, while the task failure reporter
 * calls it and returns. fatal_startup_failure writes to stderr instead, because it also serves the
 * case where the log itself could not be installed.
 */
#include "dalk/openwrt/log.hpp"

#include "dalk/shared/log.hpp"
#include "dalk/shared/log_setup.hpp"
#include "dalk/shared/runtime.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dalk::openwrt {

namespace {

constexpr std::string_view kBacktraceVariable = "DALK_BACKTRACE";
constexpr std::string_view kUnknownLocation = "<unknown location>";

bool backtrace_enabled() {
  // data() can serve as a C string because the view covers a whole literal.
  const char* v = std::getenv(kBacktraceVariable.data());
  return v != nullptr && (std::strcmp(v, "1") == 0 || std::strcmp(v, "full") == 0);
}

// "main" for the process's first thread, the name given to the thread, or
// "<unnamed>" when it only carries the program's name.
std::string thread_name() {
  // On Linux the first thread's id equals the process id.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  // A thread that was given no name inherits its creator's, and the kernel keeps 15 characters of
  // it. The program's name is cut alike before comparing: "dalk-openwrt-test" is carried as
  // "dalk-openwrt-te".
  std::string program(program_invocation_short_name);
  if (program.substr(0, 15) == name) return "<unnamed>";
  return name;
}

std::string message_of(const std::exception_ptr& error) {
  if (!error) return "terminate called without an active exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "non-text exception payload";
  }
}

std::string demangle(const char* frame) {
  // "binary(mangled+0x1f) [0xaddr]"
  std::string text(frame);
  auto open = text.find('(');
  auto plus = text.find('+', open);
  // A frame without a symbol, such as "binary(+0x1f)", has nothing between the two marks and is
  // returned as it came.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !plain) return text;
  // Only the name is swapped: "binary(_Z3foov+0x1f)" becomes "binary(foo()+0x1f)".
  return text.substr(0, open + 1) + plain.get() + text.substr(plus);
}

std::string capture_backtrace() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  if (n <= 0) return "unsupported backtrace";
  // backtrace_symbols allocates the array and its strings as one block, so a single free releases
  // them all.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  if (!symbols) return "unsupported backtrace";
  std::string out = "stack backtrace:";
  for (int i = 0; i < n; ++i) {
    out += "\n  " + std::to_string(i) + ": " + demangle(symbols.get()[i]);
  }
  return out;
}

void on_terminate() {
  report_panic(std::current_exception());
  // A terminate handler must not return.
  std::abort();
}

}  // namespace

void report_panic(const std::exception_ptr& error) {
  const bool with_backtrace = backtrace_enabled();
  log::error(kLogTarget, "thread '" + thread_name() + "' panicked at '" + message_of(error) + "', " +
                             std::string(kUnknownLocation));
  log::error(kLogTarget, with_backtrace ? capture_backtrace() : "disabled backtrace");
  if (!with_backtrace) {
    log::error(kLogTarget,
               "note: run with `DALK_BACKTRACE=full` environment variable to display a backtrace");
  }
}

void install_panic_hook() {
  std::set_terminate(on_terminate);
  set_task_failure_reporter([](std::string_view, std::exception_ptr error) { report_panic(error); });
}

void fatal_startup_failure(std::string_view message) {
  log::flush();
  std::fprintf(stderr,
               "thread 'main' panicked at '%.*s', %s\n"
               "note: run with `DALK_BACKTRACE=1` environment variable to display a backtrace\n",
               static_cast<int>(message.size()), message.data(), kUnknownLocation.data());
  // The same status that main's run_main_sequence reports when the main sequence throws.
  std::exit(101);
}

void init_logging(bool log_to_file, const std::filesystem::path& log_root) {
  log::Options options;
  options.filter_variable = "DALK_LOG";
  // Without the flag the output stays at the default of log::Options.
  if (log_to_file) {
    options.output = log::Options::Output::File;
    options.file = log_root / kLogFile;
  }
  auto installed = log::init(options);
  if (!installed) fatal_startup_failure(installed.error().chain());
}

}  // namespace dalk::openwrt
