/*
 * Keeps a set of cron and one-shot jobs and starts each run when it falls due. start() spawns a
 * driver that asks fire_due for the earliest coming tick, then sleeps until that tick, a
 * notification or one second, whichever is first. Changes to the job set or to a job's data
 * through the runner notify the driver, so it looks again at once. The runner's mutex guards the
 * job map and each job's own mutex guards its data; where both are held, the runner's is taken
 * first.
 */
#include "dalk/scheduler/runner.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <vector>

#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::scheduler {

using namespace boost::asio::experimental::awaitable_operators;

std::string_view to_string(RunnerError error) {
  switch (error) {
    case RunnerError::ParseSchedule: return "ParseSchedule";
    case RunnerError::JobNotFound: return "JobNotFound";
    case RunnerError::CantAdd: return "CantAdd";
    case RunnerError::CantRemove: return "CantRemove";
    case RunnerError::GetJobData: return "GetJobData";
    case RunnerError::UpdateJobData: return "UpdateJobData";
  }
  return "Unknown";
}

void JobData::set_timezone(const time::Timezone& new_zone, time::SysTime now) {
  zone = new_zone;
  // Without a schedule the tick is left alone: a one-shot due time is an instant and does not
  // depend on the zone.
  if (schedule) next_tick = schedule->next_after(now, zone);
}

std::string JobData::debug() const {
  return fmt::format("JobData {{ id: {}, zone: {}, next_tick: {}, schedule: {} }}", id, zone.name(),
                     next_tick ? "Some(" + format_utc(*next_tick) + ")" : std::string("None"),
                     schedule ? "Some(\"" + schedule->text() + "\")" : std::string("None"));
}

JobData Job::data() const {
  std::lock_guard lock(mu_);
  return data_;
}

void Job::set_data(JobData data) {
  std::lock_guard lock(mu_);
  data_ = std::move(data);
}

RunnerResult<std::shared_ptr<Job>> new_cron_job(const CronSchedule& schedule, const time::Timezone& zone,
                                                RunClosure run, time::SysTime now) {
  // The runner keeps its own parse of the pattern text.
  auto parsed = CronSchedule::parse(schedule.text());
  if (!parsed) return tl::unexpected(RunnerError::ParseSchedule);
  JobData data{JobId::new_v4(), zone, std::nullopt, std::move(*parsed)};
  // Works out the first tick; the data above starts with none.
  data.set_timezone(zone, now);
  return std::make_shared<Job>(std::move(data), std::move(run));
}

std::shared_ptr<Job> new_one_shot_job(const OneShotDelay& delay, RunClosure run, time::SysTime now) {
  // Flooring drops the part of a second: at 10.9 s a delay of 5 falls due at 15 s, 4.1 s later.
  const auto due = std::chrono::floor<std::chrono::seconds>(now) +
                   std::chrono::seconds(static_cast<std::int64_t>(delay.seconds));
  JobData data{JobId::new_v4(), time::Timezone(), due, std::nullopt};
  return std::make_shared<Job>(std::move(data), std::move(run));
}

CronRunner::CronRunner(boost::asio::any_io_executor executor, time::Clock clock)
    : executor_(std::move(executor)), clock_(std::move(clock)), changed_(std::make_shared<Notify>()) {}

// Wakes a sleeping driver, which then finds its weak pointer expired and ends.
CronRunner::~CronRunner() { changed_->notify_one(); }

std::optional<SysSeconds> CronRunner::fire_due(const boost::asio::any_io_executor& executor, time::SysTime now) {
  std::optional<SysSeconds> earliest;
  // Due jobs are collected under the lock and spawned after it is released. The shared pointer
  // keeps a one-shot job alive once it has left the map.
  std::vector<std::pair<JobId, std::shared_ptr<Job>>> due;
  {
    std::lock_guard lock(mu_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      const std::shared_ptr<Job>& job = it->second;
      JobData data = job->data();
      if (data.next_tick && *data.next_tick <= now) {
        due.emplace_back(it->first, job);
        if (!data.schedule) {
          // The tick is cleared in the job object as well, so adding the same object again would
          // not fire it twice.
          data.next_tick.reset();
          job->set_data(std::move(data));
          it = jobs_.erase(it);  // a one-shot job is done
          continue;
        }
        // Runs missed while the runtime stalled or the clock jumped ahead
        // are not replayed: the job goes on from now.
        data.next_tick = data.schedule->next_after(now, data.zone);
        job->set_data(data);
      }
      // A cron job whose pattern has no further run has no tick; it stays in the map but does not
      // affect the wake time.
      if (data.next_tick && (!earliest || *data.next_tick < *earliest)) earliest = data.next_tick;
      ++it;
    }
  }
  for (auto& [id, job] : due) spawn(executor, "cron job " + id.to_string(), job->run(id));
  return earliest;
}

// Ticks worked out from the later time would keep jobs silent until the clock caught up: set back
// from 12:00 to 09:00, an hourly job would wait for 13:00. One-shot jobs keep their due time.
void CronRunner::clock_went_back(time::SysTime now) {
  std::lock_guard lock(mu_);
  for (auto& [id, job] : jobs_) {
    JobData data = job->data();
    if (!data.schedule) continue;
    data.next_tick = data.schedule->next_after(now, data.zone);
    job->set_data(std::move(data));
  }
}

// The timing task: sleeps until the earliest due time or a change of the
// job set, and starts every due run as its own task. It wakes at least once
// a second to notice the wall clock being set (a device without a
// battery-backed clock is set by NTP after boot, often by years).
struct CronRunner::Driver {
  static boost::asio::awaitable<void> run(std::weak_ptr<CronRunner> weak, std::shared_ptr<Notify> changed) {
    const auto executor = co_await boost::asio::this_coro::executor;
    std::optional<time::SysTime> last_now;
    for (;;) {
      Clock::duration wait = std::chrono::seconds(1);
      {
        // This strong reference must be gone before the wait below, or a sleeping driver would
        // keep the runner alive.
        auto runner = weak.lock();
        if (!runner) co_return;
        const time::SysTime now = runner->clock_();
        // Steps back of up to two seconds are ignored: from 100 s to 98 s nothing happens, to 97 s
        // the ticks are worked out again.
        if (last_now && now + std::chrono::seconds(2) < *last_now) runner->clock_went_back(now);
        last_now = now;
        if (const auto earliest = runner->fire_due(executor, now)) {
          // The clock is read again because fire_due took time. A tick that has passed meanwhile
          // gives a negative wait, and the loop goes round without sleeping.
          wait = std::min(wait, std::chrono::duration_cast<Clock::duration>(*earliest - runner->clock_()));
        }
      }
      if (wait > Clock::duration::zero()) {
        auto timer = sleep_for(wait);
        auto woken = changed->notified();
        co_await (std::move(timer) || std::move(woken));
      }
    }
  }
};

void CronRunner::start() {
  spawn(executor_, "cron runner", Driver::run(weak_from_this(), changed_));
}

RunnerResult<JobId> CronRunner::add(std::shared_ptr<Job> job) {
  const JobId id = job->data().id;
  {
    std::lock_guard lock(mu_);
    // A job with the same id is replaced.
    jobs_[id] = std::move(job);
  }
  changed_->notify_one();
  return id;
}

RunnerResult<void> CronRunner::remove(const JobId& id) {
  {
    std::lock_guard lock(mu_);
    // Erasing an unknown id does nothing, so remove succeeds for it too. Runs already spawned go
    // on.
    jobs_.erase(id);
  }
  changed_->notify_one();
  return {};
}

RunnerResult<std::optional<SysSeconds>> CronRunner::next_tick(const JobId& id) {
  std::lock_guard lock(mu_);
  const auto it = jobs_.find(id);
  // An unknown id gives an empty tick and no error, just like a job with no further run.
  if (it == jobs_.end()) return std::optional<SysSeconds>();
  return it->second->data().next_tick;
}

RunnerResult<JobData> CronRunner::job_data(const Job& job) { return job.data(); }

RunnerResult<void> CronRunner::set_job_data(Job& job, JobData data) {
  job.set_data(std::move(data));
  changed_->notify_one();
  return {};
}

bool CronRunner::contains(const JobId& id) const {
  std::lock_guard lock(mu_);
  return jobs_.contains(id);
}

}  // namespace dalk::scheduler
