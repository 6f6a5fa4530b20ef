/*
 * Schedules, lists and cancels jobs across three stores: the runner that fires them, the registry
 * that describes them and the crontab that can mirror them. Scheduling writes the crontab first,
 * then the runner, then the registry; cancelling goes from the runner to the registry to the
 * crontab. Where the runner and registry locks are held together, the runner's is taken first.
 * start_scheduler starts the runner, loads the crontab and spawns the task that moves jobs when
 * the time zone changes.
 */
#include "dalk/scheduler/scheduler.hpp"

#include <boost/asio/this_coro.hpp>

#include "dalk/scheduler/runner.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"
#include "job_kinds.hpp"
#include "tasks.hpp"

namespace dalk::scheduler {
namespace {

Error runner_error(RunnerError e) { return Error(std::string(to_string(e))); }

std::string next_tick_text(const std::optional<SysSeconds>& tick) {
  return tick ? "Some(" + format_utc(*tick) + ")" : "None";
}

// The crontab side of a mirrored add, under the crontab write lock.
Status mirror_to_crontab(Crontab& crontab, CronEntry entry) {
  if (auto added = add_crontab_entry(crontab, std::move(entry)); !added) return added;
  if (auto ensured = ensure_crontab_disclaimer(crontab); !ensured) {
    return fail("Failed to ensure disclaimer: " + ensured.error().display());
  }
  return {};
}

}  // namespace

// Temporaries are kept out of co_await expressions throughout: g++ 12 may
// destroy such a temporary twice.
boost::asio::awaitable<Result<std::vector<JobEntry>>> list_jobs(const SharedRunner& runner,
                                                               const SharedRegistry& jobs,
                                                               std::optional<std::string> source) {
  // Holding the runner lock keeps schedule_job and a zone rebuild out for the whole listing. A
  // cancel may be between its two steps; its job is then listed without a next tick.
  auto runner_guard = co_await runner->lock();
  auto jobs_guard = co_await jobs->read();
  std::vector<JobEntry> out;
  for (const auto& [id, entry] : *jobs_guard) {
    if (source && entry.source != *source) continue;
    JobEntry copy = entry;
    auto tick = (*runner_guard)->next_tick(id);
    if (!tick) co_return tl::unexpected(runner_error(tick.error()));
    // A tick at the epoch itself counts as none. A one-shot job that has fired is gone from the
    // runner, so it is listed here without a tick until it is cancelled.
    copy.next_tick = (*tick && tick->value().time_since_epoch().count() != 0) ? *tick : std::nullopt;
    out.push_back(std::move(copy));
  }
  co_return out;
}

boost::asio::awaitable<Result<std::vector<JobEntry>>> Scheduler::all_jobs() {
  std::optional<std::string> every;
  co_return co_await list_jobs(runner_, jobs_, std::move(every));
}

boost::asio::awaitable<Result<std::vector<JobEntry>>> Scheduler::jobs_by_source(std::string source) {
  std::optional<std::string> only(std::move(source));
  co_return co_await list_jobs(runner_, jobs_, std::move(only));
}

boost::asio::awaitable<Result<JobId>> Scheduler::schedule_job(JobSource source, JobSchedule schedule,
                                                              JobAction action) {
  // This zone may be out of date by the time the job is added, as the steps below wait for locks
  // and file work; it is compared again under the runner lock.
  const time::Timezone zone = timezone_.borrow();

  // Only cron schedules get a seconds field and a crontab line. "30 7 * * *" becomes "0 30 7 * *
  // *" in place, so the crontab, the runner and the registry all get the longer form.
  if (auto* cron = std::get_if<CronSchedule>(&schedule)) {
    auto with_seconds = ensure_seconds_field(*cron);
    if (!with_seconds) co_return tl::unexpected(with_seconds.error());
    *cron = std::move(*with_seconds);

    // The crontab is written before the job reaches the runner, so a failed write ends the call
    // with nothing scheduled.
    if (source.mirror_to_crontab) {
      // A callable has no text to write, so its line carries the command true and the source name
      // identifies it.
      const std::string command = std::holds_alternative<AsyncAction>(action)
                                      ? std::string("true")
                                      : std::get<CommandAction>(action).command;
      Status mirrored;
      {
        auto crontab = co_await crontab_->write();
        CronEntry entry{*cron, command, source.name};
        Crontab& file = *crontab;
        // The lambda refers to locals of this coroutine. They and the crontab write lock stay
        // alive until the co_await below is finished.
        auto job = [&file, &entry] { return mirror_to_crontab(file, std::move(entry)); };
        mirrored = co_await run_blocking(std::move(job));
      }
      if (!mirrored) co_return fail("Failed to save to crontab: " + mirrored.error().display());
    }
  }

  auto built = std::holds_alternative<CronSchedule>(schedule)
                   ? create_cron_job(std::get<CronSchedule>(schedule), std::move(action), zone)
                   : create_one_shot_job(std::get<OneShotDelay>(schedule), std::move(action));
  if (!built) co_return fail("Failed to schedule task: " + built.error().display());

  // Held until the registry insert at the end, so a rebuild, which needs the same lock, finds the
  // job in both the runner and the registry or in neither.
  auto runner_guard = co_await runner_->lock();
  CronRunner& runner = **runner_guard;

  // A zone change announced since the zone was read may already have had
  // its rebuild snapshot taken without this job: use the zone in force now.
  if (const time::Timezone current = timezone_.borrow(); current != zone) {
    JobData data = built->job->data();
    if (data.schedule) {
      data.set_timezone(current, std::chrono::system_clock::now());
      // The job is not in the runner yet, so its data is set directly; add notifies the driver.
      built->job->set_data(std::move(data));
    }
  }

  auto id = runner.add(built->job);
  if (!id) co_return fail("Failed to schedule task: " + std::string(to_string(id.error())));
  auto tick = runner.next_tick(*id);
  if (!tick) {
    // Without a registry entry nothing could ever cancel or rebuild the
    // job, so it must not stay in the runner.
    (void)runner.remove(*id);
    co_return fail("Failed to schedule task: " + std::string(to_string(tick.error())));
  }
  // No tick is not an error: the driver does not wait for the lock held here, so a one-shot job
  // may have fired already, and a pattern for 30 February has no run at all.
  const std::optional<SysSeconds> next =
      (*tick && tick->value().time_since_epoch().count() != 0) ? *tick : std::nullopt;

  log::debug(kSchedulerTarget, ">>> Job from '" + source.name + "' added: job_id: " + id->to_string() +
                                   ", next_tick: " + next_tick_text(next));
  {
    auto jobs_guard = co_await jobs_->write();
    // The registry shares the job object with the runner, which lets a rebuild change the data of
    // the very job that is fired.
    jobs_guard->insert_or_assign(*id, JobEntry{source.name, std::move(schedule), std::move(built->command),
                                               std::move(built->job), *id, next});
  }
  co_return *id;
}

boost::asio::awaitable<Status> Scheduler::cancel_job_by_id(JobId id) {
  {
    // The runner comes first, so the job stops falling due before anything else is undone. Its
    // lock is released before the registry's is taken; a rebuild in between finds the id gone from
    // the runner and leaves the job out.
    auto runner_guard = co_await runner_->lock();
    if (auto removed = (*runner_guard)->remove(id); !removed) {
      co_return tl::unexpected(runner_error(removed.error()));
    }
  }
  // The entry is moved out of the registry, so that its lock is not held during the file work
  // below.
  std::optional<JobEntry> entry;
  {
    auto jobs_guard = co_await jobs_->write();
    const auto it = jobs_guard->find(id);
    // An id that is not registered, such as one cancelled before, counts as success and leaves the
    // crontab alone.
    if (it == jobs_guard->end()) co_return Status{};
    entry = std::move(it->second);
    jobs_guard->erase(it);
  }

  auto crontab_guard = co_await crontab_->write();
  Crontab& crontab = *crontab_guard;
  Result<std::size_t> removed = 0;
  // A command job is found by its command text. A callable has none, so its source name is used;
  // with neither, removed stays 0 and the crontab is not touched.
  if (entry->command) {
    const std::string command = *entry->command;
    auto job = [&crontab, &command] { return remove_crontab_command(crontab, command); };
    removed = co_await run_blocking(std::move(job));
  } else if (!entry->source.empty()) {
    const std::string source = entry->source;
    auto job = [&crontab, &source] { return remove_crontab_source(crontab, source); };
    removed = co_await run_blocking(std::move(job));
  } else {
    log::warn(kSchedulerTarget, "No source or command specified to remove from crontab");
  }
  if (!removed) co_return tl::unexpected(removed.error());
  if (*removed > 0) {
    auto job = [&crontab] { return ensure_crontab_disclaimer(crontab); };
    auto ensured = co_await run_blocking(std::move(job));
    if (!ensured) {
      // The job is already gone from all three stores, so this failure is only logged and the
      // cancel still succeeds.
      log::warn(kSchedulerTarget, "Failed to ensure disclaimer after removal: " + ensured.error().display());
    }
  }
  co_return Status{};
}

boost::asio::awaitable<void> Scheduler::cancel_jobs_by_source(std::string source) {
  std::vector<JobId> ids;
  {
    // The ids are copied out first: cancel_job_by_id needs the write lock and would wait for ever
    // on a read lock held here. Jobs added after this copy are not cancelled.
    auto jobs_guard = co_await jobs_->read();
    for (const auto& [id, entry] : *jobs_guard) {
      if (entry.source == source) ids.push_back(id);
    }
  }
  for (const JobId& id : ids) {
    // A failure is logged and the loop goes on, so one bad job does not keep the others alive.
    auto cancelled = co_await cancel_job_by_id(id);
    if (!cancelled) {
      log::warn(kSchedulerTarget, "Failed to cancel job: " + cancelled.error().display());
    } else {
      log::debug(kSchedulerTarget,
                 "JobId: " + id.to_string() + ", source: " + source + " was successfully canceled");
    }
  }
}

boost::asio::awaitable<Scheduler> start_scheduler(std::optional<std::filesystem::path> crontab_path,
                                                  watch::Receiver<time::Timezone> timezone) {
  auto executor = co_await boost::asio::this_coro::executor;
  // The driver will run on the caller's executor. The other overload takes a ready runner, for
  // example one built with another clock.
  auto runner = std::make_shared<CronRunner>(executor);
  co_return co_await start_scheduler(std::move(crontab_path), std::move(timezone), std::move(runner));
}

boost::asio::awaitable<Scheduler> start_scheduler(std::optional<std::filesystem::path> crontab_path,
                                                  watch::Receiver<time::Timezone> timezone,
                                                  std::shared_ptr<CronRunner> runner) {
  auto executor = co_await boost::asio::this_coro::executor;
  // The driver may start with no jobs; it then wakes once a second or at the next add.
  runner->start();
  auto shared_runner = std::make_shared<Mutex<std::shared_ptr<CronRunner>>>(std::move(runner));
  auto jobs = std::make_shared<RwLock<JobRegistry>>();

  Crontab crontab(crontab_path);
  // Nothing else can reach the crontab yet, so it needs no lock here. Failures are only logged:
  // the scheduler also starts when the file cannot be loaded.
  if (crontab_path) {
    auto load = [&crontab] { return load_crontabs(crontab); };
    auto loaded = co_await run_blocking(std::move(load));
    if (!loaded) log::warn(kSchedulerTarget, "Failed to load crontabs: " + loaded.error().display());
    auto ensure = [&crontab] { return ensure_crontab_disclaimer(crontab); };
    auto ensured = co_await run_blocking(std::move(ensure));
    if (!ensured) {
      log::warn(kSchedulerTarget, "Failed to ensure scheduler crontab disclaimer: " + ensured.error().display());
    }
  }
  auto shared_crontab = std::make_shared<RwLock<Crontab>>(std::move(crontab));

  // Detached: the task lives as long as the time-zone watch has a writer,
  // and with it the watch of the zone the jobs are in.
  std::pair<watch::Sender<time::Timezone>, watch::Receiver<time::Timezone>> rebuilt =
      watch::channel<time::Timezone>(timezone.borrow());
  // The task takes copies of the shared pointers and of the zone receiver, so it must be spawned
  // before they are moved into the Scheduler below.
  spawn(executor, "scheduler timezone task", scheduler_task(timezone, shared_runner, jobs, rebuilt.first));
  co_return Scheduler(std::move(shared_runner), std::move(jobs), std::move(shared_crontab), std::move(timezone),
                      rebuilt.second);
}

watch::Receiver<time::Timezone> Scheduler::jobs_timezone() const {
  // Marks the current zone as seen on a copy, so changed() on the returned receiver waits for the
  // next finished rebuild.
  watch::Receiver<time::Timezone> receiver = jobs_timezone_;
  (void)receiver.borrow_and_update();
  return receiver;
}

}  // namespace dalk::scheduler
