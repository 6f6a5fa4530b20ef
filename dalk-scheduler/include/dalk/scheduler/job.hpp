#pragma once
// The job model: ids, sources, schedules, actions and the registry record.

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dalk/scheduler/cron.hpp"

namespace dalk::scheduler {

// A job's identity: a random version-4 UUID, ordered by its 16 bytes.
class JobId {
 public:
  JobId() = default;
  explicit JobId(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  static JobId new_v4();

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  // 36 characters, lower-case hexadecimal, hyphenated 8-4-4-4-12.
  std::string to_string() const;

  friend auto operator<=>(const JobId&, const JobId&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// Who created a job; the named constructors leave the crontab flag off.
// (Types that callers build inside co_await expressions have constructors:
// g++ 12 destroys a braced aggregate temporary there twice.)
struct JobSource {
  JobSource() = default;
  explicit JobSource(std::string source_name, bool mirror = false)
      : name(std::move(source_name)), mirror_to_crontab(mirror) {}

  static JobSource default_source() { return JobSource(); }
  static JobSource from_name(std::string name) { return JobSource(std::move(name)); }
  static JobSource from_text(std::string_view name) { return JobSource(std::string(name)); }

  std::string name = "unknown";
  bool mirror_to_crontab = false;
};

// A one-shot delay; the runner counts whole seconds only.
struct OneShotDelay {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below one billion
};

// When a job runs: a cron pattern or once after a delay.
using JobSchedule = std::variant<CronSchedule, OneShotDelay>;

// An in-process action: each call is one run.
using AsyncAction = std::function<boost::asio::awaitable<void>()>;
// A shell command line, run as `sh -c TEXT` and not waited for.
struct CommandAction {
  explicit CommandAction(std::string text) : command(std::move(text)) {}
  std::string command;
};
using JobAction = std::variant<AsyncAction, CommandAction>;

class Job;

// The registry's record of one job.
struct JobEntry {
  std::string source;
  JobSchedule schedule;
  std::optional<std::string> command;
  std::shared_ptr<Job> job;
  JobId id;
  std::optional<SysSeconds> next_tick;
};

// "2030-03-01T22:00:00Z"
std::string format_utc(SysSeconds t);

}  // namespace dalk::scheduler

template <>
struct fmt::formatter<dalk::scheduler::JobId> : fmt::formatter<std::string_view> {
  auto format(const dalk::scheduler::JobId& id, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_string(), ctx);
  }
};
