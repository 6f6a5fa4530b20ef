#pragma once
// The daemon's logger and its report of unrecoverable failures.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace dalk::openwrt {

inline constexpr std::string_view kLogTarget = "dalk_openwrt::log";
// Relative to the log root (/var/log on the device).
inline const std::filesystem::path kLogFile = "dalk/dalk.log";

// Installs the process-wide logger: the rotating file <log_root>/dalk/dalk.log
// when `log_to_file`, standard output otherwise; filter from DALK_LOG.
// A log directory that cannot be created, or a second call, is an
// unrecoverable start-up failure: reported on standard error, exit 101.
void init_logging(bool log_to_file, const std::filesystem::path& log_root = "/var/log");

// Reports uncaught exceptions of threads (std::terminate) and of spawned
// tasks as error events: "thread '<name>' panicked at '<message>', <location>",
// then the backtrace (DALK_BACKTRACE=1 or full turns it on), then a note
// when it is off. A thread's failure then takes its normal course (abort);
// a task's failure ends only that task.
void install_panic_hook();

// The report itself, for the current thread and `error` (may be null).
void report_panic(const std::exception_ptr& error);

// Prints the report of a failure before the logger exists ("thread 'main'
// panicked at '<message>', ...") on standard error and exits with 101.
[[noreturn]] void fatal_startup_failure(std::string_view message);

}  // namespace dalk::openwrt
