/*
 * Runs a Scheduler against the real clock and checks what it lists, logs and writes to the
 * crontab. Most test bodies are coroutines passed to the fixture's run: they start a scheduler,
 * add jobs, then cancel them or send a new zone through tz_tx_. Firing and zone changes happen in
 * the background, so the tests poll with eventually instead of checking at once. Where a runner
 * error or a badly timed removal is needed, a FaultyRunner is passed in and its hooks are set
 * partway through the test. Tests that do not concern the crontab start the scheduler with no
 * path.
 */
#include <atomic>
#include <set>

#include "scheduler_test_support.hpp"

namespace dalk::scheduler::testing {
namespace {

const std::string kHeader(kCrontabHeader);

// The shared pointer lets the counter outlive the test's own scope. The coroutine reads count from
// the closure, not from its own frame, so the closure has to live until the run has finished.
AsyncAction counting(std::shared_ptr<std::atomic<int>> count) {
  return [count]() -> awaitable<void> {
    ++*count;
    co_return;
  };
}

CronSchedule pattern(std::string_view text) { return CronSchedule::parse(text).value(); }

// Mirroring is off for each of these ways to make a source; the mirroring test turns it on through
// the constructor. An empty name stays empty and does not become "unknown".
TEST(JobModel, SourcesAndIds) {
  EXPECT_EQ(JobSource::default_source().name, "unknown");
  EXPECT_FALSE(JobSource::default_source().mirror_to_crontab);
  EXPECT_EQ(JobSource::from_text("Alarm").name, "Alarm");
  EXPECT_FALSE(JobSource::from_name("NightMode").mirror_to_crontab);
  EXPECT_EQ(JobSource::from_text("").name, "");

  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string text = JobId::new_v4().to_string();
    ASSERT_EQ(text.size(), 36u);
    // A UUID is written as groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 hyphens make 36
    // characters. The first hyphen is at 8, the next at 8 + 1 + 4 = 13.
    for (std::size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[p], '-');
    EXPECT_EQ(text[14], '4');                                   // version
    // The top two bits of this digit are fixed at 10, which leaves 1000 to 1011, that is 8, 9, a
    // or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);  // variant
    EXPECT_EQ(text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
  std::array<std::uint8_t, 16> low{}, high{};
  // As signed bytes 0x80 would be -128 and sort before 0x7f, which is 127; unsigned, 128 comes
  // after 127.
  low[0] = 0x7f;
  high[0] = 0x80;  // unsigned byte order
  EXPECT_LT(JobId(low), JobId(high));
  // 21,974 days of 86,400 seconds make 1,898,553,600 and lead to 1 March 2030; the remaining
  // 79,200 seconds are 22 hours.
  EXPECT_EQ(format_utc(SysSeconds(std::chrono::seconds(1'898'632'800))), "2030-03-01T22:00:00Z");
}

TEST_F(SchedulerTest, RunsListsCancelsAndFollowsTheTimezone) {
  run([&]() -> awaitable<void> {
    Scheduler scheduler = co_await start_scheduler(crontab_path(), tz_tx_.subscribe());
    Scheduler copy = scheduler;  // made before the jobs: sees them all the same
    EXPECT_EQ(read_text(crontab_path()), kHeader + "\n");

    auto fired = std::make_shared<std::atomic<int>>(0);
    const fs::path marker = dir() / "marker";
    auto async_id = co_await scheduler.schedule_job(JobSource::from_text("Alarm"), pattern("* * * * * *"),
                                                    counting(fired));
    // Works only if a shell runs it: the semicolon is protected by double quotes and the output is
    // redirected. Each run appends a line, so the check below looks at the start of the file only.
    const std::string command = "echo \"ran; ok\" >> '" + marker.string() + "'";
    auto shell_id = co_await scheduler.schedule_job(JobSource::from_text("Shell"), pattern("* * * * * *"),
                                                    CommandAction{command});
    // The argument is seconds after midnight: 7 * 3600 = 25,200 is 07:00, the same time as the
    // pattern "0 0 7 * * *" used further down.
    auto daily_id = co_await scheduler.schedule_job(JobSource::from_text("NightMode"),
                                                    daily_schedule(7 * 3600).value(), counting(fired));
    auto other_daily = co_await scheduler.schedule_job(JobSource::from_text("NightMode"),
                                                       pattern("0 22 * * *"), counting(fired));
    // A plain ASSERT expands to a return statement, which a coroutine may not contain, hence the
    // CO_ variants. The ids are dereferenced from here on, so the test must stop if one is
    // missing.
    CO_ASSERT_TRUE(async_id && shell_id && daily_id && other_daily);

    EXPECT_TRUE(scheduler_logged("DEBUG", ">>> Job from 'Alarm' added: job_id: " + async_id->to_string() + ", next_tick: Some("));
    // Two runs show that the job repeats and did not just fire once.
    EXPECT_TRUE(co_await eventually([&]() -> awaitable<bool> { co_return *fired >= 2; }));
    // The shell creates the file when it opens the redirection, before echo has written to it, so
    // the text is waited for separately.
    EXPECT_TRUE(co_await eventually([&]() -> awaitable<bool> { co_return fs::exists(marker); }));
    EXPECT_TRUE(co_await eventually(
        [&]() -> awaitable<bool> { co_return read_text(marker).starts_with("ran; ok\n"); }));

    // Listing: every job, in id order, with its next tick.
    auto all = co_await copy.all_jobs();
    CO_ASSERT_TRUE(all);
    CO_ASSERT_EQ(all->size(), 4u);
    // The ids are random, so this order says nothing about the order in which the jobs were added.
    for (std::size_t i = 1; i < all->size(); ++i) EXPECT_LT((*all)[i - 1].id, (*all)[i].id);
    for (const auto& entry : *all) EXPECT_TRUE(entry.next_tick.has_value());
    auto night = co_await scheduler.jobs_by_source("NightMode");
    CO_ASSERT_TRUE(night);
    EXPECT_EQ(night->size(), 2u);
    // Sources are matched with case.
    EXPECT_TRUE((co_await scheduler.jobs_by_source("nightmode"))->empty());
    auto shell = co_await scheduler.jobs_by_source("Shell");
    CO_ASSERT_EQ(shell->size(), 1u);
    EXPECT_EQ(shell->front().command, command);
    // The five-field pattern got its seconds field.
    auto daily = std::find_if(night->begin(), night->end(), [&](auto& e) { return e.id != *daily_id; });
    EXPECT_EQ(std::get<CronSchedule>(daily->schedule).text(), "0 0 22 * * *");

    // Cancel by id: the job stops running and leaves the listing.
    EXPECT_TRUE(co_await scheduler.cancel_job_by_id(*async_id));
    EXPECT_TRUE(co_await scheduler.cancel_job_by_id(*shell_id));
    EXPECT_TRUE(co_await scheduler.cancel_job_by_id(*shell_id));  // unknown id: confirmed
    // Lets a run that had already begun at the cancel finish before the count is taken. The second
    // wait is longer than the one-second period, so a job still active would raise the count.
    co_await sleep_for(1200ms);
    const int after_cancel = *fired;
    co_await sleep_for(1500ms);
    EXPECT_EQ(*fired, after_cancel);
    EXPECT_EQ((co_await scheduler.all_jobs())->size(), 2u);

    // A new zone moves the daily 07:00 job there under the same id.
    const auto before = (co_await scheduler.jobs_by_source("NightMode")).value();
    tz_tx_.send(zone("America/New_York"));
    // The tick to expect is 07:00 on New York's clock, worked out with the same next_after call
    // that turns a pattern and a zone into a time.
    const auto expected = pattern("0 0 7 * * *").next_after(std::chrono::system_clock::now(),
                                                            zone("America/New_York"));
    // The send only announces the zone; the jobs are rebuilt in the background, so the listing is
    // read again until the new tick shows up.
    EXPECT_TRUE(co_await eventually([&]() -> awaitable<bool> {
      auto jobs = co_await scheduler.all_jobs();
      for (const auto& e : *jobs)
        if (e.id == *daily_id) co_return e.next_tick == expected;
      co_return false;
    }));
    EXPECT_TRUE(scheduler_logged("DEBUG", "New timezone: Timezone { zone: America/New_York, posix: \"EST5EDT,M3.2.0,M11.1.0\" }"));
    // Two jobs are left by now, both from NightMode.
    EXPECT_TRUE(scheduler_logged("DEBUG", "Updating jobs 2"));
    EXPECT_TRUE(scheduler_logged("DEBUG", "job_id after update: " + daily_id->to_string()));
    auto moved = (co_await scheduler.jobs_by_source("NightMode")).value();
    CO_ASSERT_EQ(moved.size(), 2u);
    // Listings are in id order, so equal ids at equal positions mean that both jobs kept theirs.
    EXPECT_EQ(moved[0].id, before[0].id);
    EXPECT_EQ(moved[1].id, before[1].id);

    // Cancel by source, with an id obtained before the change.
    co_await scheduler.cancel_jobs_by_source("NightMode");
    EXPECT_TRUE((co_await scheduler.all_jobs())->empty());
    for (const auto& job : moved) {
      EXPECT_TRUE(scheduler_logged("DEBUG", "JobId: " + job.id.to_string() + ", source: NightMode was successfully canceled"));
    }
    // No job of the scheduler was mirrored: the crontab kept its header only.
    EXPECT_EQ(read_text(crontab_path()), kHeader + "\n");
  }());
}

TEST_F(SchedulerTest, StartCreatesTheCrontabAndChecksItsNeighbours) {
  const fs::path crontabs = crontab_path().parent_path();
  // Makes the directory but not the crontab itself, so the start still has to create the file and
  // log that it did.
  fs::create_directories(crontabs / "subdir");
  fs::create_directories(dir() / "elsewhere");
  auto write = [](const fs::path& p, std::string_view text) { std::ofstream(p) << text; };
  write(crontabs / "other", "0 0 9 * * * true\n");
  write(crontabs / "broken", "30 7 * * *\n");
  write(crontabs / ".hidden", "30 7 * * *\n");
  write(crontabs / "backup~", "30 7 * * *\n");
  // The target lies outside the crontab directory and has only three fields, so a warning that
  // names the link shows that symlinks are followed.
  write(dir() / "elsewhere" / "target", "1 2 3\n");
  fs::create_symlink(dir() / "elsewhere" / "target", crontabs / "link");
  fs::create_symlink(dir() / "nowhere", crontabs / "dangling");

  run([&]() -> awaitable<void> {
    Scheduler scheduler = co_await start_scheduler(crontab_path(), tz_tx_.subscribe());
    (void)scheduler;
    co_return;
  }());
  const LogCapture& logs = LogCapture::instance();
  const std::string quoted_root = "\"" + crontab_path().string() + "\"";
  EXPECT_TRUE(logs.has("DEBUG", "dalk_scheduler::cron", "Crontab file " + quoted_root + " does not exist, creating it"));
  EXPECT_EQ(read_text(crontab_path()), kHeader + "\n");
  // Level names are padded to five characters in the captured log, hence the space before WARN.
  auto parse_warning = [&](const fs::path& p) {
    return logs.has(" WARN", "dalk_scheduler::cron", "Failed to parse crontab file \"" + p.string() + "\": ");
  };
  EXPECT_TRUE(logs.has(" WARN", "dalk_scheduler::cron",
                       "Failed to parse crontab file \"" + (crontabs / "broken").string() +
                           "\": Invalid cron line: too few fields: 30 7 * * *"));
  EXPECT_TRUE(parse_warning(crontabs / "link"));
  // The hidden file and the backup hold the same bad line as "broken", so the lack of a warning
  // means that they were skipped, not that they parsed.
  EXPECT_FALSE(parse_warning(crontabs / ".hidden"));
  EXPECT_FALSE(parse_warning(crontabs / "backup~"));
  EXPECT_FALSE(parse_warning(crontabs / "other"));
  // A link without a target is passed over without a parse warning.
  EXPECT_FALSE(parse_warning(crontabs / "dangling"));
}

// Both crontab steps of the start fail on the short line, but they are only logged: the scheduler
// still comes up and the file keeps its bytes.
TEST_F(SchedulerTest, StartSurvivesACrontabThatDoesNotParse) {
  fs::create_directories(crontab_path().parent_path());
  const std::string text = "### A\n0 0 8 * * * true\n30 7 * * *\n";
  std::ofstream(crontab_path()) << text;
  run([&]() -> awaitable<void> {
    Scheduler scheduler = co_await start_scheduler(crontab_path(), tz_tx_.subscribe());
    auto noop = std::make_shared<std::atomic<int>>(0);
    // The source is not mirrored, so adding the job does not need a crontab that parses.
    EXPECT_TRUE(co_await scheduler.schedule_job(JobSource::from_text("Alarm"), pattern("0 0 7 * * *"), counting(noop)));
  }());
  EXPECT_TRUE(scheduler_logged(" WARN", "Failed to load crontabs: Invalid cron line: too few fields: 30 7 * * *"));
  EXPECT_TRUE(scheduler_logged(" WARN",
                               "Failed to ensure scheduler crontab disclaimer: Invalid cron line: too few fields: 30 7 * * *"));
  EXPECT_EQ(read_text(crontab_path()), text);
}

TEST_F(SchedulerTest, OneShotJobFiresOnce) {
  run([&]() -> awaitable<void> {
    Scheduler scheduler = co_await start_scheduler(std::nullopt, tz_tx_.subscribe());
    auto fired = std::make_shared<std::atomic<int>>(0);
    auto id = co_await scheduler.schedule_job(JobSource::default_source(), OneShotDelay{1, 900'000'000},
                                              counting(fired));
    CO_ASSERT_TRUE(id);
    EXPECT_TRUE(co_await eventually([&]() -> awaitable<bool> { co_return *fired == 1; }));
    co_await sleep_for(1200ms);
    EXPECT_EQ(*fired, 1);
    auto all = co_await scheduler.all_jobs();
    // A one-shot job that has fired stays in the listing without a next tick, so readers of the
    // listing must expect an empty next_tick.
    CO_ASSERT_EQ(all->size(), 1u);
    EXPECT_FALSE(all->front().next_tick.has_value());
  }());
}

TEST_F(SchedulerTest, MirroredJobsKeepTheCrontabInStep) {
  run([&]() -> awaitable<void> {
    Scheduler scheduler = co_await start_scheduler(crontab_path(), tz_tx_.subscribe());
    auto noop = std::make_shared<std::atomic<int>>(0);
    // The second argument turns mirroring on, so each cron job of this source is also written to
    // the crontab.
    JobSource night("NightMode", true);
    JobSource backup("Backup", true);

    auto night_id = co_await scheduler.schedule_job(night, pattern("0 22 * * *"), counting(noop));
    CO_ASSERT_TRUE(night_id);
    // The five-field pattern is written with its seconds field. An in-process action has no
    // command line to write, so the entry carries "true" as its command.
    EXPECT_EQ(read_text(crontab_path()), kHeader + "\n### NightMode\n0 0 22 * * * true\n");

    auto backup_id = co_await scheduler.schedule_job(backup, pattern("0 30 3 * * *"), CommandAction{"echo hi"});
    CO_ASSERT_TRUE(backup_id);
    // A further entry goes to the end and leaves the ones before it alone.
    EXPECT_EQ(read_text(crontab_path()),
              kHeader + "\n### NightMode\n0 0 22 * * * true\n### Backup\n0 30 3 * * * echo hi\n");

    // A one-shot job is never mirrored; a job with a line break is refused.
    EXPECT_TRUE(co_await scheduler.schedule_job(backup, OneShotDelay{3600, 0}, CommandAction{"echo later"}));
    auto injected = co_await scheduler.schedule_job(backup, pattern("0 0 4 * * *"),
                                                    CommandAction{"true\n* * * * * * rm -rf /"});
    CO_ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().display(), "Failed to save to crontab: Crontab entry must not contain a line break");
    // The refused job is not listed either, or there would be 3: a failed crontab write must not
    // leave a job running.
    EXPECT_EQ((co_await scheduler.jobs_by_source("Backup"))->size(), 2u);  // the cron and one-shot jobs

    // Cancelling the in-process job drops its source's entry, then the
    // header comes back; cancelling the command job drops its command.
    EXPECT_TRUE(co_await scheduler.cancel_job_by_id(*night_id));
    // The blank line after the header is new. It is the layout ensure_crontab_disclaimer gives
    // when it puts the header in front of existing entries.
    EXPECT_EQ(read_text(crontab_path()), kHeader + "\n\n### Backup\n0 30 3 * * * echo hi\n");
    EXPECT_TRUE(co_await scheduler.cancel_job_by_id(*backup_id));
    // With its last entry gone the file is back to the bytes it had after the start, although the
    // one-shot job is still scheduled.
    EXPECT_EQ(read_text(crontab_path()), kHeader + "\n");
  }());
}

// A cancel takes the job out first and edits the crontab afterwards, even for a source that is not
// mirrored. When the crontab step fails, the caller gets its error although the job is already
// gone.
TEST_F(SchedulerTest, CrontabThatDoesNotParseFailsTheCancelAfterTheJobLeft) {
  run([&]() -> awaitable<void> {
    Scheduler scheduler = co_await start_scheduler(crontab_path(), tz_tx_.subscribe());
    auto noop = std::make_shared<std::atomic<int>>(0);
    auto id = co_await scheduler.schedule_job(JobSource::from_text("Alarm"), pattern("0 0 7 * * *"), counting(noop));
    CO_ASSERT_TRUE(id);
    // Appends, so the header written at the start stays and only the new line fails to parse.
    std::ofstream(crontab_path(), std::ios::app) << "30 7 * * *\n";
    const std::string before = read_text(crontab_path());
    auto cancelled = co_await scheduler.cancel_job_by_id(*id);
    CO_ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), "Invalid cron line: too few fields: 30 7 * * *");
    EXPECT_TRUE((co_await scheduler.all_jobs())->empty());
    EXPECT_TRUE(co_await scheduler.cancel_job_by_id(*id));  // no entry left: no crontab work
    EXPECT_EQ(read_text(crontab_path()), before);
  }());
}

TEST_F(SchedulerTest, FailedNextTickQueryLeavesNoJobBehind) {
  run([&]() -> awaitable<void> {
    auto runner = std::make_shared<FaultyRunner>(co_await boost::asio::this_coro::executor);
    std::optional<JobId> seen;
    // Records the id, because the failing schedule_job gives the caller none to look up.
    runner->on_next_tick = [&](const JobId& id) -> std::optional<RunnerError> {
      seen = id;
      return RunnerError::JobNotFound;
    };
    Scheduler scheduler = co_await start_scheduler(std::nullopt, tz_tx_.subscribe(), runner);
    auto fired = std::make_shared<std::atomic<int>>(0);
    auto id = co_await scheduler.schedule_job(JobSource::from_text("Alarm"), pattern("* * * * * *"), counting(fired));
    CO_ASSERT_FALSE(id);
    EXPECT_EQ(id.error().display(), "Failed to schedule task: JobNotFound");
    CO_ASSERT_TRUE(seen);
    // A job left in the runner here would go on firing with no listed entry to cancel it by.
    EXPECT_FALSE(runner->contains(*seen));
    // The listing should run against the plain runner, without the forced error.
    runner->on_next_tick = nullptr;
    EXPECT_TRUE((co_await scheduler.all_jobs())->empty());
  }());
}

TEST_F(SchedulerTest, RunnerRefusingARemovalKeepsTheEntry) {
  run([&]() -> awaitable<void> {
    auto runner = std::make_shared<FaultyRunner>(co_await boost::asio::this_coro::executor);
    Scheduler scheduler = co_await start_scheduler(std::nullopt, tz_tx_.subscribe(), runner);
    auto noop = std::make_shared<std::atomic<int>>(0);
    auto first = co_await scheduler.schedule_job(JobSource::from_text("NightMode"), pattern("0 0 7 * * *"), counting(noop));
    auto second = co_await scheduler.schedule_job(JobSource::from_text("NightMode"), pattern("0 0 8 * * *"), counting(noop));
    // The smaller id comes first in id order, so a cancel by source that went in that order and
    // stopped at the first failure would leave both jobs in place.
    const JobId refused = std::min(*first, *second);
    // An empty result lets the removal go ahead; only the chosen job is refused.
    runner->on_remove = [&](const JobId& id) -> std::optional<RunnerError> {
      if (id == refused) return RunnerError::CantRemove;
      return std::nullopt;
    };
    auto direct = co_await scheduler.cancel_job_by_id(refused);
    CO_ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().display(), "CantRemove");
    co_await scheduler.cancel_jobs_by_source("NightMode");
    // A cancel by source logs a refusal and carries on, while the cancel by id above returns it to
    // its caller.
    EXPECT_TRUE(scheduler_logged(" WARN", "Failed to cancel job: CantRemove"));
    auto left = (co_await scheduler.all_jobs()).value();
    CO_ASSERT_EQ(left.size(), 1u);
    // The refused job is still in the runner, so its entry has to stay listed for a later cancel
    // to find.
    EXPECT_EQ(left.front().id, refused);
  }());
}

TEST_F(SchedulerTest, FailedRebuildKeepsTheJobInItsOldZone) {
  run([&]() -> awaitable<void> {
    auto runner = std::make_shared<FaultyRunner>(co_await boost::asio::this_coro::executor);
    Scheduler scheduler = co_await start_scheduler(std::nullopt, tz_tx_.subscribe(), runner);
    auto noop = std::make_shared<std::atomic<int>>(0);
    auto id = co_await scheduler.schedule_job(JobSource::from_text("Alarm"), pattern("0 0 7 * * *"), counting(noop));
    CO_ASSERT_TRUE(id);
    const auto before = (co_await scheduler.all_jobs()).value();

    std::atomic<int> adds{0};
    // Set after the job was scheduled, so that add is not counted. Of the adds that follow, the
    // first is the rebuilt job in the new zone and fails; the second puts the old job back and
    // succeeds.
    runner->on_add = [&]() -> std::optional<RunnerError> {
      if (adds++ == 0) return RunnerError::CantAdd;  // the rebuild's add fails once
      return std::nullopt;
    };
    tz_tx_.send(zone("Asia/Tokyo"));
    // A second add means that the old job is being put back, so the listing is not read while the
    // runner is still without it.
    EXPECT_TRUE(co_await eventually([&]() -> awaitable<bool> { co_return adds >= 2; }));
    auto after = (co_await scheduler.all_jobs()).value();
    CO_ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().id, *id);
    EXPECT_EQ(after.front().next_tick, before.front().next_tick);  // still Prague's 07:00
    EXPECT_TRUE(runner->contains(*id));
    // The job data has to keep the old zone as well as the old tick, or the two would disagree.
    EXPECT_EQ(after.front().job->data().zone, zone("Europe/Prague"));
    EXPECT_TRUE(scheduler_logged("ERROR", "Error adding job: " + id->to_string()));
  }());
}

TEST_F(SchedulerTest, JobCancelledDuringARebuildDoesNotComeBack) {
  run([&]() -> awaitable<void> {
    auto runner = std::make_shared<FaultyRunner>(co_await boost::asio::this_coro::executor);
    Scheduler scheduler = co_await start_scheduler(std::nullopt, tz_tx_.subscribe(), runner);
    auto noop = std::make_shared<std::atomic<int>>(0);
    auto a = co_await scheduler.schedule_job(JobSource::from_text("Alarm"), pattern("0 0 7 * * *"), counting(noop));
    auto b = co_await scheduler.schedule_job(JobSource::from_text("Alarm"), pattern("0 0 8 * * *"), counting(noop));
    CO_ASSERT_TRUE(a && b);

    // While the rebuild takes its snapshot, a cancel removes `a` from the
    // runner (its registry step has not run yet).
    std::atomic<bool> armed{true};
    // Installed after both jobs were scheduled, so the queries made while adding them cannot set
    // it off.
    runner->on_next_tick = [&](const JobId& id) -> std::optional<RunnerError> {
      // The exchange makes this happen once, at the first query for a. The qualified call goes
      // straight to CronRunner's own remove, past anything FaultyRunner adds.
      if (id == *a && armed.exchange(false)) runner->CronRunner::remove(id);
      return std::nullopt;
    };
    tz_tx_.send(zone("Asia/Tokyo"));
    const auto tokyo = pattern("0 0 8 * * *").next_after(std::chrono::system_clock::now(), zone("Asia/Tokyo"));
    // Waits for both halves: the removal has happened, and b has its 08:00 tick in Tokyo, so the
    // rebuild went on after losing a.
    EXPECT_TRUE(co_await eventually([&]() -> awaitable<bool> {
      co_return !armed && runner->CronRunner::next_tick(*b).value() == tokyo;
    }));
    (void)co_await scheduler.all_jobs();  // waits until the rebuild released its locks
    // Adding a back from the snapshot would revive a cancelled job, so the rebuild has to notice
    // that it has left the runner.
    EXPECT_FALSE(runner->contains(*a));
    // Plays the remaining part of the interrupted cancel, which must succeed although the runner
    // no longer has the job.
    EXPECT_TRUE(co_await scheduler.cancel_job_by_id(*a));
    auto left = (co_await scheduler.all_jobs()).value();
    CO_ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().id, *b);
  }());
}

}  // namespace
}  // namespace dalk::scheduler::testing
