#pragma once
// The async runtime: worker threads running Asio coroutines, a blocking
// pool for work that would stall a worker (file I/O, waiting on libraries),
// task spawning with join handles, sleeps and periodic tickers.
//
// Every spawned task runs on its own strand, so a task's own operations never
// run concurrently with each other and `||` / `&&` of awaitables is safe.
// A task's escaped exception is always logged with the task's name.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "dalk/shared/sync.hpp"

namespace dalk {

using Executor = boost::asio::any_io_executor;
using Clock = std::chrono::steady_clock;

// Most threads the blocking pool ever runs at once.
inline constexpr unsigned kMaxBlockingThreads = 512;

class Runtime {
 public:
  // `workers` == 0: one worker per CPU.
  explicit Runtime(unsigned workers = 0);
  ~Runtime();  // stops the workers and drops unfinished tasks
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() const;
  unsigned worker_count() const;

  // Runs `task` on the runtime and blocks the calling (non-worker) thread
  // until it ends; its exception is rethrown here.
  template <typename T>
  T block_on(boost::asio::awaitable<T> task);
  // The same, but gives up after `limit` with std::runtime_error (the task
  // keeps running until the runtime is destroyed). Meant for tests.
  template <typename T>
  T block_on(boost::asio::awaitable<T> task, Clock::duration limit);

 private:
  Executor new_strand() const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Who is told about a task's escaped exception. The default logs an error
// "Task failed" with the task's name; the daemon installs its panic report.
// Cancellation (abort) is not a failure and is not reported.
using TaskFailureReporter = std::function<void(std::string_view task, std::exception_ptr)>;
void set_task_failure_reporter(TaskFailureReporter reporter);

// Thrown by JoinHandle::join when the task was aborted.
struct TaskAborted : std::runtime_error {
  TaskAborted() : std::runtime_error("task was aborted") {}
};

namespace detail {
Executor task_strand(const Executor& ex);
// True (after reporting) for a real failure, false for a cancellation.
bool report_task_end(std::string_view task, const std::exception_ptr& error);
// Notes that a change went on after the task awaiting it was cancelled.
void note_caller_left(std::string_view change);
// Hands a job to a thread that will run it.
using Submit = std::function<void(std::function<void()>)>;
// Runs `job` on a thread that `submit` hands it to and resumes the caller
// after. The job counts as blocking work of the caller's runtime, which
// waits a while for it before it goes.
boost::asio::awaitable<void> run_on(Submit submit, std::function<void()> job);
Submit blocking_pool_submit();

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct Outcome {
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  bool aborted = false;
};
}  // namespace detail

// Handle of a spawned task. Dropping it detaches the task (it keeps
// running). join() waits for the end: the task's value, its exception
// rethrown, or TaskAborted. If the joining task itself is cancelled, the
// spawned task is not affected.
template <typename T>
class JoinHandle {
 public:
  JoinHandle(oneshot::Receiver<detail::Outcome<T>> rx,
             std::shared_ptr<boost::asio::cancellation_signal> signal, Executor strand)
      : rx_(std::move(rx)), signal_(std::move(signal)), strand_(std::move(strand)) {}

  boost::asio::awaitable<T> join() {
    auto outcome = co_await rx_.recv();
    if (!outcome || outcome->aborted) throw TaskAborted();
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
  }

  // Asks the task to stop: its current (or next) await throws
  // operation_aborted. Safe from any thread.
  void abort() const {
    boost::asio::post(
        strand_, [signal = signal_] { signal->emit(boost::asio::cancellation_type::terminal); });
  }

 private:
  oneshot::Receiver<detail::Outcome<T>> rx_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
  Executor strand_;
};

// Starts `task` on its own strand of `ex`'s runtime (the executor of the
// calling coroutine is fine: `co_await boost::asio::this_coro::executor`).
// T must be default-constructible (Asio's co_spawn needs it). join() may be
// awaited once.
template <typename T>
JoinHandle<T> spawn(const Executor& ex, std::string name, boost::asio::awaitable<T> task) {
  Executor strand = detail::task_strand(ex);
  auto [tx, rx] = oneshot::channel<detail::Outcome<T>>();
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  auto finish = [tx = std::move(tx), name = std::move(name), signal](std::exception_ptr error,
                                                                     auto... value) mutable {
    detail::Outcome<T> outcome;
    if (error) {
      outcome.aborted = !detail::report_task_end(name, error);
      outcome.error = error;
    } else if constexpr (!std::is_void_v<T>) {
      (outcome.value.emplace(std::move(value)), ...);
    } else {
      outcome.value.emplace();
    }
    tx.send(std::move(outcome));
  };
  boost::asio::co_spawn(strand, std::move(task),
                        boost::asio::bind_cancellation_slot(signal->slot(), std::move(finish)));
  return JoinHandle<T>(std::move(rx), std::move(signal), std::move(strand));
}

// Runs `change` to its end in a task of its own and resumes with its
// result. For work that changes the device in several steps: when the
// awaiting task is cancelled (an API caller resets its stream, reaches its
// deadline or closes its connection), the change, its clean-up and its
// put-back still finish; the caller only loses the result, its await
// throwing operation_aborted as any cancelled await does. `name` must
// outlive the change (a literal).
//
//   co_return co_await run_to_end("set wifi", set_wifi_change(device, credentials));
template <typename T>
boost::asio::awaitable<T> run_to_end(std::string_view name, boost::asio::awaitable<T> change) {
  const Executor ex = co_await boost::asio::this_coro::executor;
  auto handle = spawn(ex, std::string(name), std::move(change));
  try {
    co_return co_await handle.join();
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) detail::note_caller_left(name);
    throw;
  }
}

namespace detail {
// Runs `fn` where `submit` puts it and resumes with its result (or rethrows
// its exception).
template <typename F>
auto run_submitted(Submit submit, F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  struct Slot {
    std::optional<Stored<R>> value;
    std::exception_ptr error;
  };
  auto slot = std::make_shared<Slot>();
  auto body = std::make_shared<F>(std::move(fn));
  // Named, not a temporary inside the co_await: g++ 12 mishandles those.
  std::function<void()> job = [slot, body] {
    try {
      if constexpr (std::is_void_v<R>) {
        (*body)();
        slot->value.emplace();
      } else {
        slot->value.emplace((*body)());
      }
    } catch (...) {
      slot->error = std::current_exception();
    }
  };
  co_await run_on(std::move(submit), std::move(job));
  if (slot->error) std::rethrow_exception(slot->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot->value);
}
}  // namespace detail

// Runs `fn` on the blocking pool and resumes with its result (or rethrows
// its exception). The calling task's cancellation does not stop `fn`.
template <typename F>
auto run_blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  return detail::run_submitted(detail::blocking_pool_submit(), std::move(fn));
}

// A few threads of their own for long CPU-bound work on data from outside
// (decoding pictures): it delays neither the runtime's workers (the API,
// the clock, alarms) nor the blocking pool's file and child-process work.
// Each thread runs one job at a time, jobs in the order given; the threads
// run at a lower priority than the rest of the process, so a long job
// leaves the CPU to the others whenever they want it. The threads live as
// long as the process (a job still running at exit is not waited for).
class DedicatedThreads {
 public:
  DedicatedThreads(std::string thread_name, unsigned threads);
  DedicatedThreads(const DedicatedThreads&) = delete;
  DedicatedThreads& operator=(const DedicatedThreads&) = delete;

  // Runs `fn` on one of the threads and resumes with its result (or
  // rethrows its exception). The calling task's cancellation does not stop
  // `fn`: give it a way to be told.
  template <typename F>
  auto run(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    return detail::run_submitted(submit_, std::move(fn));
  }

 private:
  detail::Submit submit_;
};

// Suspends the calling task for `d` (cancellable).
boost::asio::awaitable<void> sleep_for(Clock::duration d);

// Waits until the calling task is cancelled, calls `on_cancel`, then ends
// with the cancellation. Tells work that a cancellation does not stop
// that its task went away:
//   std::function<void()> stop = [flag] { flag->store(true); };
//   co_await (run_blocking(std::move(job)) || call_on_cancel(std::move(stop)));
boost::asio::awaitable<void> call_on_cancel(std::function<void()> on_cancel);

// What a Ticker does after falling behind by more than a tick.
enum class MissedTick {
  Burst,  // fire the missed ticks at once, then keep the original grid
  Delay,  // fire once, then the next tick one period after now
};

// Periodic ticks for a task's loop: `for (;;) { co_await ticker.tick(); ... }`.
// The first tick fires at once (or at `start`).
class Ticker {
 public:
  explicit Ticker(Clock::duration period, MissedTick policy = MissedTick::Burst);
  Ticker(Clock::time_point start, Clock::duration period, MissedTick policy = MissedTick::Burst);
  // Waits for the next tick and returns its scheduled time.
  boost::asio::awaitable<Clock::time_point> tick();
  // The next tick comes one full period from now.
  void reset();
  Clock::duration period() const { return period_; }

 private:
  Clock::time_point next_;
  Clock::duration period_;
  MissedTick policy_;
};

template <typename T>
T Runtime::block_on(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(new_strand(), std::move(task), boost::asio::use_future).get();
}

template <typename T>
T Runtime::block_on(boost::asio::awaitable<T> task, Clock::duration limit) {
  auto fut = boost::asio::co_spawn(new_strand(), std::move(task), boost::asio::use_future);
  if (fut.wait_for(limit) != std::future_status::ready) {
    throw std::runtime_error("task did not finish in time");
  }
  return fut.get();
}

}  // namespace dalk
