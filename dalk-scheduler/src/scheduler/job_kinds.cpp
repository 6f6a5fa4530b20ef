#include "job_kinds.hpp"

#include "dalk/shared/log.hpp"
#include "dalk/shared/process.hpp"

namespace dalk::scheduler {
namespace {

constexpr std::string_view kTarget = "dalk_scheduler::scheduler";

// The run owns a reference to the caller's callable, so a job cancelled
// while it runs does not free the closure under the running computation.
boost::asio::awaitable<void> run_async(std::shared_ptr<const AsyncAction> action) { co_await (*action)(); }

struct Closure {
  RunClosure run;
  std::optional<std::string> command;
};

Closure make_closure(JobAction action) {
  if (auto* async = std::get_if<AsyncAction>(&action)) {
    auto shared = std::make_shared<const AsyncAction>(std::move(*async));
    return {[shared](JobId) { return run_async(shared); }, std::nullopt};
  }
  auto& text = std::get<CommandAction>(action).command;
  std::string copy = text;
  return {[text = std::move(text)](JobId) { return run_command_job(text); }, std::move(copy)};
}

}  // namespace

Result<BuiltJob> create_cron_job(const CronSchedule& schedule, JobAction action, const time::Timezone& zone) {
  const char* prefix = std::holds_alternative<AsyncAction>(action) ? "Cron+Async fail " : "Cron+Command fail ";
  Closure closure = make_closure(std::move(action));
  auto job = new_cron_job(schedule, zone, std::move(closure.run), std::chrono::system_clock::now());
  if (!job) return fail(std::string(prefix) + std::string(to_string(job.error())));
  return BuiltJob{std::move(closure.command), std::move(*job)};
}

Result<BuiltJob> create_one_shot_job(const OneShotDelay& delay, JobAction action) {
  Closure closure = make_closure(std::move(action));
  auto job = new_one_shot_job(delay, std::move(closure.run), std::chrono::system_clock::now());
  return BuiltJob{std::move(closure.command), std::move(job)};
}

// Kept out of the coroutine body: g++ 12 may free a braced list's backing
// array early inside a coroutine.
void start_shell(const std::string& command) {
  const std::vector<std::string> argv{"sh", "-c", command};
  auto started = process::spawn_released(argv);
  if (!started) {
    log::error(kTarget, "Failed to spawn shell command '" + command + "': " + started.error().display());
  }
}

boost::asio::awaitable<void> run_command_job(std::string command) {
  start_shell(command);
  co_return;
}

}  // namespace dalk::scheduler
