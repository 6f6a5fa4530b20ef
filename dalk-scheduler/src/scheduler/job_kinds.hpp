#pragma once
// Turning a schedule and an action into the runner's job object.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "dalk/scheduler/job.hpp"
#include "dalk/scheduler/runner.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::scheduler {

struct BuiltJob {
  std::optional<std::string> command;  // the command text of a command action
  std::shared_ptr<Job> job;
};

// Errors read "Cron+Async fail " / "Cron+Command fail " and the runner's kind.
Result<BuiltJob> create_cron_job(const CronSchedule& schedule, JobAction action, const time::Timezone& zone);
// Errors read "OneShot+Async fail " / "OneShot+Command fail " and the kind.
Result<BuiltJob> create_one_shot_job(const OneShotDelay& delay, JobAction action);

// One run of a command job: starts `sh -c TEXT` and returns at once; the
// shell is neither waited for nor stopped (it is reaped in the background).
boost::asio::awaitable<void> run_command_job(std::string command);

}  // namespace dalk::scheduler
