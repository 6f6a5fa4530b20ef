/*
 * Moves the scheduled jobs to a new time zone whenever the zone watch changes. Each round takes a
 * snapshot of the registry, then holds the runner lock and the registry write lock while the jobs
 * are taken out one by one, given the new zone and put back under the same id. When a step after
 * the removal fails, the job is added back with its old data. The zone is sent on only after the
 * whole round.
 */
#include "dalk/scheduler/runner.hpp"
#include "dalk/shared/log.hpp"
#include "tasks.hpp"

namespace dalk::scheduler {
namespace {

// Puts a job whose rebuild failed half-way back as it was, so a zone change
// never loses a job.
void restore_job(CronRunner& runner, JobRegistry& registry, const JobEntry& copy,
                 const std::optional<JobData>& old_data) {
  // No old data means the job's data was not changed yet, so adding the job again is enough.
  if (old_data) (void)runner.set_job_data(*copy.job, *old_data);
  auto added = runner.add(copy.job);
  if (!added) {
    log::error(kSchedulerTarget,
               "Failed to restore job " + copy.id.to_string() + ": " + std::string(to_string(added.error())));
    return;
  }
  registry.insert_or_assign(*added, copy);
  log::warn(kSchedulerTarget, "Job " + copy.id.to_string() + " kept in its previous timezone");
}

void rebuild_job(CronRunner& runner, JobRegistry& registry, const JobEntry& copy, const time::Timezone& zone) {
  log::debug(kSchedulerTarget, "job_id before update: " + copy.id.to_string());
  // Cancelled since the snapshot (its cancel may still be on its way to the
  // registry): leave it gone.
  if (!runner.contains(copy.id) || !registry.contains(copy.id)) {
    log::debug(kSchedulerTarget, "Job " + copy.id.to_string() + " was cancelled, not rebuilt");
    return;
  }
  if (auto removed = runner.remove(copy.id); !removed) {
    log::error(kSchedulerTarget, "Error removing job: " + std::string(to_string(removed.error())));
    return;
  }
  // The job object lives on through copy.job, so leaving both maps does not free it.
  registry.erase(copy.id);

  auto data = runner.job_data(*copy.job);
  if (!data) {
    log::error(kSchedulerTarget, "Error getting job data: " + copy.id.to_string());
    restore_job(runner, registry, copy, std::nullopt);
    return;
  }
  // set_timezone changes data in place, so the old zone and tick are kept here for restore_job.
  const JobData old_data = *data;
  log::debug(kSchedulerTarget, "job_data before update: " + data->debug());
  // A cron job gets a new tick in the new zone; a one-shot job has no schedule, so its due time
  // stays.
  data->set_timezone(zone, std::chrono::system_clock::now());
  log::debug(kSchedulerTarget, "job_data after update: " + data->debug());
  if (auto set = runner.set_job_data(*copy.job, *data); !set) {
    log::error(kSchedulerTarget, "Error setting job data: " + std::string(to_string(set.error())));
    restore_job(runner, registry, copy, old_data);
    return;
  }
  auto added = runner.add(copy.job);
  if (!added) {
    log::error(kSchedulerTarget, "Error adding job: " + copy.id.to_string());
    restore_job(runner, registry, copy, old_data);
    return;
  }
  registry.insert_or_assign(*added, copy);
  log::debug(kSchedulerTarget, "job_id after update: " + added->to_string());
}

}  // namespace

boost::asio::awaitable<void> scheduler_task(watch::Receiver<time::Timezone> timezone, SharedRunner runner,
                                            SharedRegistry jobs, watch::Sender<time::Timezone> rebuilt) {
  log::debug(kSchedulerTarget, "Starting timezone receiver");
  while (co_await timezone.changed()) {
    const time::Timezone zone = timezone.borrow_and_update();
    log::debug(kSchedulerTarget, "New timezone: " + zone.debug());
    std::optional<std::string> every;
    // list_jobs releases its locks before it returns, so a job may be cancelled before they are
    // taken again below; rebuild_job checks for that.
    auto snapshot = co_await list_jobs(runner, jobs, std::move(every));
    const std::vector<JobEntry> copies = snapshot ? std::move(*snapshot) : std::vector<JobEntry>{};
    log::debug(kSchedulerTarget, "Updating jobs " + std::to_string(copies.size()));

    {
      // Runner first, then registry, as in list_jobs and schedule_job; the opposite order could
      // deadlock with them.
      auto runner_guard = co_await runner->lock();
      auto jobs_guard = co_await jobs->write();
      for (const JobEntry& copy : copies) rebuild_job(**runner_guard, *jobs_guard, copy, zone);
    }
    rebuilt.send(zone);
  }
}

}  // namespace dalk::scheduler
