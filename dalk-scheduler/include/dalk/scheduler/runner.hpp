#pragma once
// The in-process cron job runner: holds job objects in memory, fires each at
// its due times on the async runtime, and answers next-run queries. The
// scheduler keeps it behind its runner mutex; a test may derive from it to
// make an operation fail.

#include <boost/asio/any_io_executor.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dalk/scheduler/job.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk {
class Notify;
}

namespace dalk::scheduler {

enum class RunnerError { ParseSchedule, JobNotFound, CantAdd, CantRemove, GetJobData, UpdateJobData };
std::string_view to_string(RunnerError error);

template <typename T>
using RunnerResult = tl::expected<T, RunnerError>;

// What the runner keeps inside each job object.
struct JobData {
  JobId id;
  time::Timezone zone;
  std::optional<SysSeconds> next_tick;      // none: no further run
  std::optional<CronSchedule> schedule;     // cron jobs only

  // Sets the zone; a cron job's next tick becomes its next occurrence after
  // `now` in that zone, a one-shot job keeps its due time.
  void set_timezone(const time::Timezone& zone, time::SysTime now);
  std::string debug() const;
};

// One run: given the job's id, the computation of that run.
using RunClosure = std::function<boost::asio::awaitable<void>(JobId)>;

// The job object, shared by the runner and the scheduler's registry.
class Job {
 public:
  Job(JobData data, RunClosure run) : data_(std::move(data)), run_(std::move(run)) {}

  JobData data() const;
  void set_data(JobData data);
  boost::asio::awaitable<void> run(JobId id) const { return run_(id); }

 private:
  mutable std::mutex mu_;
  JobData data_;
  RunClosure run_;
};

// Job builders. Each gives the job a new random id.
RunnerResult<std::shared_ptr<Job>> new_cron_job(const CronSchedule& schedule, const time::Timezone& zone,
                                                RunClosure run, time::SysTime now);
// Due once, at the current whole second plus the delay's whole seconds.
std::shared_ptr<Job> new_one_shot_job(const OneShotDelay& delay, RunClosure run, time::SysTime now);

class CronRunner : public std::enable_shared_from_this<CronRunner> {
 public:
  // `clock` gives the wall-clock time the due times are compared with.
  explicit CronRunner(boost::asio::any_io_executor executor,
                      time::Clock clock = [] { return std::chrono::system_clock::now(); });
  virtual ~CronRunner();
  CronRunner(const CronRunner&) = delete;
  CronRunner& operator=(const CronRunner&) = delete;

  // Starts the timing task; jobs added from then on run at their times.
  void start();

  virtual RunnerResult<JobId> add(std::shared_ptr<Job> job);
  // Removing an id the runner does not hold is confirmed too.
  virtual RunnerResult<void> remove(const JobId& id);
  // None when the runner holds no further run for the id.
  virtual RunnerResult<std::optional<SysSeconds>> next_tick(const JobId& id);
  virtual RunnerResult<JobData> job_data(const Job& job);
  virtual RunnerResult<void> set_job_data(Job& job, JobData data);
  bool contains(const JobId& id) const;

 private:
  struct Driver;
  // Starts the due runs; returns the earliest next tick left.
  std::optional<SysSeconds> fire_due(const boost::asio::any_io_executor& executor, time::SysTime now);
  // After the wall clock went back, every cron job's next tick is reckoned from now.
  void clock_went_back(time::SysTime now);

  boost::asio::any_io_executor executor_;
  time::Clock clock_;
  mutable std::mutex mu_;
  std::map<JobId, std::shared_ptr<Job>> jobs_;
  std::shared_ptr<Notify> changed_;
};

}  // namespace dalk::scheduler
