#pragma once
// The daemon's job scheduler: one shared handle over the cron job runner, the
// registry of jobs by id, and the managed crontab file. Copies share all
// three; each copy has its own receiver of the time-zone watch.
//
// Lock order: the runner mutex before the registry lock; the crontab lock is
// never held with either.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dalk/scheduler/crontab.hpp"
#include "dalk/scheduler/job.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::scheduler {

class CronRunner;
using JobRegistry = std::map<JobId, JobEntry>;
using SharedRunner = std::shared_ptr<Mutex<std::shared_ptr<CronRunner>>>;
using SharedRegistry = std::shared_ptr<RwLock<JobRegistry>>;

class Scheduler {
 public:
  // Adds a job: a five-field pattern gets its seconds field, a source with
  // the crontab flag is mirrored into the crontab file, and the job runs in
  // the current time zone. Returns the job's id.
  boost::asio::awaitable<Result<JobId>> schedule_job(JobSource source, JobSchedule schedule, JobAction action);

  // Removes the job from the runner, the registry and (by its command, else
  // its source) the crontab file.
  boost::asio::awaitable<Status> cancel_job_by_id(JobId id);
  // Cancels every job of the source; outcomes go to the log only.
  boost::asio::awaitable<void> cancel_jobs_by_source(std::string source);

  // Copies of the registry's entries in id order, each with its next tick
  // as the runner reports it now.
  boost::asio::awaitable<Result<std::vector<JobEntry>>> all_jobs();
  boost::asio::awaitable<Result<std::vector<JobEntry>>> jobs_by_source(std::string source);

  // The zone the jobs were last moved to: its wait returns once a time-zone
  // change has been carried through every job, so next ticks read after it
  // are reckoned in that zone (not while the move is still under way).
  // Counts the current value as seen; closes when the rebuild task ends.
  watch::Receiver<time::Timezone> jobs_timezone() const;

 private:
  friend boost::asio::awaitable<Scheduler> start_scheduler(std::optional<std::filesystem::path>,
                                                           watch::Receiver<time::Timezone>,
                                                           std::shared_ptr<CronRunner>);
  Scheduler(SharedRunner runner, SharedRegistry jobs, std::shared_ptr<RwLock<Crontab>> crontab,
            watch::Receiver<time::Timezone> timezone, watch::Receiver<time::Timezone> jobs_timezone)
      : runner_(std::move(runner)),
        jobs_(std::move(jobs)),
        crontab_(std::move(crontab)),
        timezone_(std::move(timezone)),
        jobs_timezone_(std::move(jobs_timezone)) {}

  SharedRunner runner_;
  SharedRegistry jobs_;
  std::shared_ptr<RwLock<Crontab>> crontab_;
  watch::Receiver<time::Timezone> timezone_;
  watch::Receiver<time::Timezone> jobs_timezone_;
};

// Starts the runner, loads the crontab (when a path is given) and repairs
// its header, and starts the task that moves every job to a new time zone.
// Crontab failures are logged; the scheduler starts regardless.
boost::asio::awaitable<Scheduler> start_scheduler(std::optional<std::filesystem::path> crontab_path,
                                                  watch::Receiver<time::Timezone> timezone);
// The same with a runner made by the caller (not yet started).
boost::asio::awaitable<Scheduler> start_scheduler(std::optional<std::filesystem::path> crontab_path,
                                                  watch::Receiver<time::Timezone> timezone,
                                                  std::shared_ptr<CronRunner> runner);

}  // namespace dalk::scheduler
