#include "dalk/shared/runtime.hpp"
#include "dalk/shared/cpus.hpp"
#include "dalk/shared/executor.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "dalk/shared/log.hpp"

namespace asio = boost::asio;

namespace dalk {

namespace {

constexpr std::string_view kTarget = "dalk::runtime";

// Threads are made on demand up to kMaxBlockingThreads and leave after a
// while without work. The pool lives for the whole process (never
// destroyed), so a job still running at exit finds it intact.
class BlockingPool {
 public:
  static BlockingPool& instance() {
    static auto* pool = new BlockingPool();
    return *pool;
  }

  void submit(std::function<void()> job) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(job));
    if (idle_ > queue_.size() - 1) {
      cv_.notify_one();
      return;
    }
    if (threads_ < kMaxBlockingThreads) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    }
    // Otherwise every thread is busy: the job waits for one.
  }

 private:
  void work() {
    pthread_setname_np(pthread_self(), "dalk-blocking");
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool got = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
        --idle_;
        if (!got) {
          --threads_;
          return;
        }
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  unsigned threads_ = 0;
};

// The queue and threads of one DedicatedThreads. Shared with its threads,
// which never end, so it outlives whatever made it.
class DedicatedQueue {
 public:
  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

  static void work(std::shared_ptr<DedicatedQueue> self, std::string name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    // Lower than the rest of the process: whatever runs here gives way.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kDedicatedNice);
    std::unique_lock lock(self->mu_);
    for (;;) {
      self->cv_.wait(lock, [&self] { return !self->queue_.empty(); });
      auto job = std::move(self->queue_.front());
      self->queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

 private:
  static constexpr int kDedicatedNice = 10;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// Counts the blocking jobs whose completion will be posted back to one
// io_context, so the runtime that owns it can wait for them before it goes:
// a job finishing later would post into a destroyed context.
class BlockingJobs {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++outstanding_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--outstanding_ == 0) cv_.notify_all();
  }
  // Bounded: a job stuck for good (a hung device, a child that never ends)
  // must not keep the process from ending.
  bool wait_idle(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return outstanding_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t outstanding_ = 0;
};

// The count of one io_context. Each job holds the count itself, not this
// service: a context that nobody waits on (a plain io_context run to its
// end) is destroyed, services and all, as soon as the job's completion has
// run, which may be before the job's thread has said it is done.
class BlockingJobCount : public asio::execution_context::service {
 public:
  using key_type = BlockingJobCount;
  static inline asio::execution_context::id id;

  explicit BlockingJobCount(asio::execution_context& context) : service(context) {}

  const std::shared_ptr<BlockingJobs>& jobs() const { return jobs_; }

 private:
  void shutdown() override {}

  std::shared_ptr<BlockingJobs> jobs_ = std::make_shared<BlockingJobs>();
};

std::mutex g_reporter_mu;
TaskFailureReporter g_reporter;

bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (const TaskAborted&) {
    return true;
  } catch (const asio::multiple_exceptions& e) {
    // A cancelled wait for the first of several operations ("a || b"):
    // every one of them was cancelled, the first to end is named.
    return is_cancellation(e.first_exception());
  } catch (...) {
    return false;
  }
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

unsigned usable_cpus() {
  // hardware_concurrency() counts the CPUs online, whatever the affinity.
  const unsigned online = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return online;
  const int count = CPU_COUNT(&allowed);
  return count > 0 ? std::min(online, static_cast<unsigned>(count)) : online;
}

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> workers;
};

Runtime::Runtime(unsigned workers) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = usable_cpus();
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([this] {
      pthread_setname_np(pthread_self(), "dalk-worker");
      impl_->io.run();
    });
  }
}

Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers) t.join();
  if (!asio::use_service<BlockingJobCount>(impl_->io).jobs()->wait_idle(std::chrono::seconds(5))) {
    log::warn(kTarget, "Blocking jobs still running while the runtime ends");
  }
}

Executor Runtime::executor() const { return impl_->io.get_executor(); }

unsigned Runtime::worker_count() const { return static_cast<unsigned>(impl_->workers.size()); }

Executor Runtime::new_strand() const { return asio::make_strand(impl_->io.get_executor()); }

DedicatedThreads::DedicatedThreads(std::string thread_name, unsigned threads) {
  auto queue = std::make_shared<DedicatedQueue>();
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    std::thread(&DedicatedQueue::work, queue, thread_name).detach();
  }
  submit_ = [queue](std::function<void()> job) { queue->submit(std::move(job)); };
}

void set_task_failure_reporter(TaskFailureReporter reporter) {
  std::lock_guard lock(g_reporter_mu);
  g_reporter = std::move(reporter);
}

namespace detail {

Executor task_strand(const Executor& ex) {
  // Strands of the concrete io_context executor, so unstranded() sees
  // through them again.
  const Executor base = unstranded(ex);
  if (const auto* io = base.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(base);
}

void note_caller_left(std::string_view change) {
  log::info(kTarget, "Change went on after its caller left", {log::str("change", change)});
}

bool report_task_end(std::string_view task, const std::exception_ptr& error) {
  if (is_cancellation(error)) {
    log::debug(kTarget, "Task aborted", {log::str("task", task)});
    return false;
  }
  TaskFailureReporter reporter;
  {
    std::lock_guard lock(g_reporter_mu);
    reporter = g_reporter;
  }
  if (reporter) {
    reporter(task, error);
  } else {
    log::error(kTarget, "Task failed", {log::str("task", task), log::str("err", describe(error))});
  }
  return true;
}

asio::awaitable<void> run_on(Submit submit, std::function<void()> job) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&job, &submit](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        auto jobs = asio::use_service<BlockingJobCount>(asio::query(ex, asio::execution::context)).jobs();
        jobs->add();
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // The way back counts as work of the context until it is let go:
        // posting the completion wakes the context's thread after leaving
        // its lock, and without work held the context could run the
        // completion, end and be destroyed before that wake-up is done.
        auto back = std::make_shared<decltype(ex)>(asio::prefer(ex, asio::execution::outstanding_work.tracked));
        submit([job = std::move(job), h, back = std::move(back), jobs]() mutable {
          job();
          job = nullptr;
          asio::post(*back, [h] { std::move (*h)(); });
          // Let go of everything that refers to the context before saying so.
          h.reset();
          back.reset();
          jobs->done();
        });
      },
      asio::use_awaitable);
}

Submit blocking_pool_submit() {
  return [](std::function<void()> job) { BlockingPool::instance().submit(std::move(job)); };
}

}  // namespace detail

Executor unstranded(const Executor& ex) {
  using IoStrand = asio::strand<asio::io_context::executor_type>;
  if (const auto* s = ex.target<IoStrand>()) return s->get_inner_executor();
  return ex;
}

asio::awaitable<void> sleep_for(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> call_on_cancel(std::function<void()> on_cancel) {
  try {
    for (;;) co_await sleep_for(std::chrono::hours(24));
  } catch (...) {
    on_cancel();
    throw;
  }
}

Ticker::Ticker(Clock::duration period, MissedTick policy) : Ticker(Clock::now(), period, policy) {}

Ticker::Ticker(Clock::time_point start, Clock::duration period, MissedTick policy)
    : next_(start), period_(period), policy_(policy) {}

asio::awaitable<Clock::time_point> Ticker::tick() {
  asio::steady_timer timer(co_await asio::this_coro::executor, next_);
  co_await timer.async_wait(asio::use_awaitable);
  const auto scheduled = next_;
  const auto now = Clock::now();
  // A few milliseconds of scheduling jitter is not a missed tick.
  if (policy_ == MissedTick::Delay && now > scheduled + std::chrono::milliseconds(5)) {
    next_ = now + period_;
  } else {
    next_ = scheduled + period_;
  }
  co_return scheduled;
}

void Ticker::reset() { next_ = Clock::now() + period_; }

}  // namespace dalk
