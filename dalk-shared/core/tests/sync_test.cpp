#include "dalk/shared/sync.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "dalk/test_support/async.hpp"

namespace dalk::testing {
namespace {

class SyncTest : public AsyncTest {};

// ---------------------------------------------------------------- watch
TEST_F(SyncTest, WatchLateSubscriberSeesLatestValueAndWaitsForNext) {
  run([]() -> awaitable<void> {
    auto [tx, first] = watch::channel<int>(0);
    tx.send(1);
    tx.send(2);
    auto late = tx.subscribe();
    EXPECT_EQ(late.borrow(), 2);
    EXPECT_FALSE(late.has_changed());
    EXPECT_FALSE(co_await finishes_soon(late.changed()));

    // The receiver made with the channel saw only the initial value.
    EXPECT_TRUE(first.has_changed());
    EXPECT_TRUE(co_await first.changed());
    EXPECT_EQ(first.borrow(), 2);

    tx.send(3);
    EXPECT_TRUE(co_await late.changed());
    EXPECT_EQ(late.borrow_and_update(), 3);
  }());
}

TEST_F(SyncTest, WatchClosesWhenLastSenderGoesButDeliversPendingChange) {
  run([]() -> awaitable<void> {
    auto [tx, rx] = watch::channel<std::string>("a");
    auto copy = std::make_optional(tx);
    tx.send("b");
    { auto gone = std::move(tx); }
    EXPECT_TRUE(co_await rx.changed());  // "b" is still news
    EXPECT_EQ(rx.borrow(), std::string("b"));
    copy.reset();
    EXPECT_FALSE(co_await rx.changed());
  }());
}

constexpr int kLast = 2000;

TEST_F(SyncTest, WatchWakesWaitingReceiversOnSeveralThreads) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx0] = watch::channel<int>(0);
    std::vector<JoinHandle<int>> readers;
    for (int i = 0; i < 6; ++i) {
      readers.push_back(spawn(ex, "reader", [](watch::Receiver<int> rx) -> awaitable<int> {
        int last = 0;
        while (co_await rx.changed()) {
          int v = rx.borrow_and_update();
          EXPECT_GE(v, last);  // never goes back
          last = v;
        }
        co_return last;
      }(tx.subscribe())));
    }
    for (int v = 1; v <= kLast; ++v) tx.send(v);
    { auto gone = std::move(tx); }
    for (auto& r : readers) EXPECT_EQ(co_await r.join(), kLast);
  }());
}

// ------------------------------------------------------------- broadcast
TEST_F(SyncTest, BroadcastLaggingReceiverGetsLagThenOldestKept) {
  run([]() -> awaitable<void> {
    auto [tx, rx] = broadcast::channel<int>(2);
    for (int v = 1; v <= 5; ++v) tx.send(v);
    auto r = co_await rx.recv();
    EXPECT_FALSE(r.has_value());
    if (r) co_return;
    EXPECT_EQ(r.error().kind, broadcast::RecvError::Kind::Lagged);
    EXPECT_EQ(r.error().skipped, 3u);
    EXPECT_EQ(co_await rx.recv(), 4);
    EXPECT_EQ(co_await rx.recv(), 5);

    auto late = tx.subscribe();  // sees only later messages
    tx.send(6);
    EXPECT_EQ(co_await late.recv(), 6);
    EXPECT_EQ(co_await rx.recv(), 6);

    { auto gone = std::move(tx); }
    auto closed = co_await rx.recv();
    EXPECT_FALSE(closed.has_value());
    if (closed) co_return;
    EXPECT_EQ(closed.error().kind, broadcast::RecvError::Kind::Closed);
  }());
}

TEST_F(SyncTest, BroadcastWithoutReceiversDropsTheMessage) {
  auto [tx, rx] = broadcast::channel<int>(4);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.send(1), 0u);
  auto rx2 = tx.subscribe();
  EXPECT_EQ(tx.send(2), 1u);
  EXPECT_EQ(rx2.try_recv(), std::make_optional(tl::expected<int, broadcast::RecvError>(2)));
}

constexpr int kCount = 3000;

TEST_F(SyncTest, BroadcastDeliversEveryMessageInOrderToEveryReceiver) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = broadcast::channel<int>(kCount);
    std::vector<JoinHandle<int>> readers;
    for (int i = 0; i < 5; ++i) {
      readers.push_back(spawn(ex, "reader", [](broadcast::Receiver<int> rx) -> awaitable<int> {
        int expected = 0;
        for (;;) {
          auto r = co_await rx.recv();
          if (!r) co_return r.error().kind == broadcast::RecvError::Kind::Closed ? expected : -1;
          EXPECT_EQ(*r, expected);
          ++expected;
        }
      }(tx.subscribe())));
    }
    for (int v = 0; v < kCount; ++v) tx.send(v);
    { auto gone = std::move(tx); }
    for (auto& r : readers) EXPECT_EQ(co_await r.join(), kCount);
  }());
}

// ---------------------------------------------------------------- notify
TEST_F(SyncTest, NotifyKeepsOnePermitAndNotifyWaitersKeepsNone) {
  run([]() -> awaitable<void> {
    Notify n;
    n.notify_one();
    n.notify_one();
    co_await n.notified();                               // the stored permit
    EXPECT_FALSE(co_await finishes_soon(n.notified()));  // only one was kept

    n.notify_waiters();  // nobody waits: nothing stored
    EXPECT_FALSE(co_await finishes_soon(n.notified()));

    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<JoinHandle<void>> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.push_back(
          spawn(ex, "waiter", [](Notify& n) -> awaitable<void> { co_await n.notified(); }(n)));
    co_await sleep_for(20ms);  // let them start waiting
    n.notify_waiters();
    for (auto& w : waiters) co_await w.join();
  }());
}

// ----------------------------------------------------------------- locks
TEST_F(SyncTest, RwLockServesInArrivalOrderAndWritersAreNotStarved) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    RwLock<std::vector<std::string>> lock;
    auto first_read = co_await lock.read();

    auto writer = spawn(ex, "writer", [](RwLock<std::vector<std::string>>& l) -> awaitable<void> {
      auto w = co_await l.write();
      w->push_back("writer");
    }(lock));
    co_await sleep_for(20ms);  // the writer is now queued behind the reader
    EXPECT_FALSE(lock.try_read().has_value()) << "a reader may not overtake a waiting writer";

    auto late_reader =
        spawn(ex, "reader", [](RwLock<std::vector<std::string>>& l) -> awaitable<size_t> {
          auto r = co_await l.read();
          co_return r->size();
        }(lock));
    co_await sleep_for(20ms);
    { auto done = std::move(first_read); }
    co_await writer.join();
    EXPECT_EQ(co_await late_reader.join(), 1u) << "the late reader ran after the writer";
  }());
}

TEST_F(SyncTest, RwLockCancelledWriterLetsQueuedReadersIn) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    RwLock<int> lock(7);
    auto held = co_await lock.read();
    auto writer = spawn(
        ex, "writer", [](RwLock<int>& l) -> awaitable<void> { auto w = co_await l.write(); }(lock));
    co_await sleep_for(20ms);
    auto reader = spawn(
        ex, "reader", [](RwLock<int>& l) -> awaitable<int> { co_return *co_await l.read(); }(lock));
    co_await sleep_for(20ms);
    writer.abort();
    EXPECT_EQ(co_await reader.join(), 7);
    EXPECT_THROW(co_await writer.join(), TaskAborted);
  }());
}

constexpr int kTasks = 16;
constexpr int kRounds = 200;

TEST_F(SyncTest, MutexExcludesAcrossThreadsAndTryLockReportsBusy) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    struct Counter {
      int value = 0;
      bool inside = false;
    };
    Mutex<Counter> m;
    {
      auto g = co_await m.lock();
      EXPECT_FALSE(m.try_lock().has_value());
    }
    EXPECT_TRUE(m.try_lock().has_value());

    std::vector<JoinHandle<void>> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back(spawn(ex, "adder", [](Mutex<Counter>& m) -> awaitable<void> {
        for (int i = 0; i < kRounds; ++i) {
          auto g = co_await m.lock();
          EXPECT_FALSE(g->inside);
          g->inside = true;
          int v = g->value;
          co_await sleep_for(0ms);  // give other threads a chance to break in
          g->value = v + 1;
          g->inside = false;
        }
      }(m)));
    }
    for (auto& t : tasks) co_await t.join();
    EXPECT_EQ((*co_await m.lock()).value, kTasks * kRounds);
  }());
}

TEST_F(SyncTest, LockWaitDroppedByATimeoutDoesNotKeepTheLock) {
  run([]() -> awaitable<void> {
    Mutex<int> m(0);
    auto held = m.try_lock();
    auto r = co_await (m.lock() || sleep_for(20ms));
    EXPECT_EQ(r.index(), 1u);
    held.reset();
    EXPECT_TRUE(m.try_lock().has_value());
  }());
}

// ------------------------------------------------------------------ mpsc
TEST_F(SyncTest, BoundedChannelSendWaitsWhileFull) {
  run([]() -> awaitable<void> {
    auto [tx, rx] = mpsc::channel<int>(1);
    EXPECT_TRUE(co_await tx.send(1));
    EXPECT_EQ(tx.try_send(2), mpsc::TrySend::Full);
    EXPECT_FALSE(co_await finishes_soon(tx.send(2)));
    EXPECT_EQ(co_await rx.recv(), 1);
    EXPECT_TRUE(co_await tx.send(3));
    EXPECT_EQ(co_await rx.recv(), 3);
  }());
}

TEST_F(SyncTest, ClosedChannelWakesWaitersOnBothSides) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    {
      // Receiver gone while a sender waits for space.
      auto [tx, rx] = mpsc::channel<int>(1);
      co_await tx.send(1);
      auto blocked = spawn(ex, "sender", [](mpsc::Sender<int> tx) -> awaitable<bool> {
        co_return co_await tx.send(2);
      }(tx));
      co_await sleep_for(20ms);
      { auto gone = std::move(rx); }
      EXPECT_FALSE(co_await blocked.join());
      EXPECT_EQ(tx.try_send(3), mpsc::TrySend::Closed);
    }
    {
      // Every sender gone while the receiver waits; queued items still come.
      auto [tx, rx] = mpsc::unbounded_channel<int>();
      tx.send(5);
      auto receiver =
          spawn(ex, "receiver", [](mpsc::Receiver<int> rx) -> awaitable<std::vector<int>> {
            std::vector<int> got;
            while (auto v = co_await rx.recv()) got.push_back(*v);
            co_return got;
          }(std::move(rx)));
      co_await sleep_for(20ms);
      { auto gone = std::move(tx); }
      const std::vector<int> only_five(1, 5);
      EXPECT_EQ(co_await receiver.join(), only_five);
    }
  }());
}

constexpr int kProducers = 8;
constexpr int kEach = 1000;

TEST_F(SyncTest, ManyProducersOneConsumerLosesNothingAndKeepsEachProducersOrder) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = mpsc::channel<std::pair<int, int>>(4);
    for (int p = 0; p < kProducers; ++p) {
      spawn(ex, "producer", [](mpsc::Sender<std::pair<int, int>> tx, int p) -> awaitable<void> {
        for (int i = 0; i < kEach; ++i) co_await tx.send({p, i});
      }(tx, p));
    }
    { auto gone = std::move(tx); }
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto m = co_await rx.recv()) {
      EXPECT_EQ(m->second, next[m->first]);
      next[m->first] = m->second + 1;
      ++total;
    }
    EXPECT_EQ(total, kProducers * kEach);
  }());
}

TEST_F(SyncTest, ReceiveAbandonedByATimeoutLosesNoMessage) {
  run([]() -> awaitable<void> {
    auto [tx, rx] = mpsc::unbounded_channel<int>();
    auto r = co_await (rx.recv() || sleep_for(10ms));
    EXPECT_EQ(r.index(), 1u);
    tx.send(9);
    EXPECT_EQ(co_await rx.recv(), 9);
  }());
}

// --------------------------------------------------------------- oneshot
TEST_F(SyncTest, OneShotDeliversOnceOrReportsTheSenderGone) {
  run([]() -> awaitable<void> {
    auto [tx, rx] = oneshot::channel<std::string>();
    EXPECT_TRUE(tx.send("handle"));
    EXPECT_FALSE(tx.send("again"));
    EXPECT_EQ(co_await rx.recv(), std::string("handle"));

    auto [tx2, rx2] = oneshot::channel<int>();
    { auto gone = std::move(tx2); }
    EXPECT_EQ(co_await rx2.recv(), std::nullopt);
  }());
}

// ------------------------------------------------------------ cancellation
TEST_F(SyncTest, CancellationTokenWakesWaitersAndCascadesToChildren) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    CancellationToken parent;
    auto child = parent.child_token();
    auto waiter = spawn(ex, "waiter", [](CancellationToken t) -> awaitable<void> {
      co_await t.cancelled();
    }(child));
    co_await sleep_for(20ms);
    child.child_token();  // an unused grandchild is harmless
    EXPECT_FALSE(child.is_cancelled());
    parent.cancel();
    co_await waiter.join();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(parent.child_token().is_cancelled());

    CancellationToken other;
    other.child_token().cancel();
    EXPECT_FALSE(other.is_cancelled());
  }());
}

// ------------------------------------------- waking a task that is gone
// When the runtime shuts down, tasks parked on its timers are destroyed; a
// channel end dropped that way wakes tasks parked on the channel, and since
// their executors are already shut down, waking destroys them on the spot,
// running their own channel ends' destructors.

// Runs `body` on its own thread; false when it did not end within `limit`
// (the stuck thread is then left behind).
bool ends_within(std::function<void()> body, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([body = std::move(body), done] {
    body();
    done->set_value();
  }).detach();
  return ended.wait_for(limit) == std::future_status::ready;
}

// Parks `waiter` on a primitive and `holder` on a long sleep, then drops the
// runtime with both still parked.
void park_both_then_shut_down(awaitable<void> waiter, awaitable<void> holder) {
  Runtime rt(2);
  rt.block_on(
      [](awaitable<void> w, awaitable<void> h) -> awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        spawn(ex, "waiter", std::move(w));
        spawn(ex, "holder", std::move(h));
        co_await sleep_for(50ms);  // time for both to park
      }(std::move(waiter), std::move(holder)),
      std::chrono::seconds(10));
}

template <typename T>
awaitable<void> hold(T held) {
  co_await sleep_for(std::chrono::hours(1));
}

TEST(SyncShutdownTest, WakingDestroyedWaitersDoesNotDeadlock) {
  std::vector<std::pair<std::string, std::function<void()>>> cases;
  cases.emplace_back("broadcast receiver, sender dropped", [] {
    auto [tx, rx] = broadcast::channel<int>(4);
    park_both_then_shut_down([](broadcast::Receiver<int> rx) -> awaitable<void> {
      (void)co_await rx.recv();
    }(std::move(rx)), hold(std::move(tx)));
  });
  cases.emplace_back("mpsc receiver, sender dropped", [] {
    auto [tx, rx] = mpsc::channel<int>(1);
    park_both_then_shut_down([](mpsc::Receiver<int> rx) -> awaitable<void> {
      (void)co_await rx.recv();
    }(std::move(rx)), hold(std::move(tx)));
  });
  cases.emplace_back("mpsc sender waiting for space, receiver dropped", [] {
    auto [tx, rx] = mpsc::channel<int>(1);
    EXPECT_EQ(tx.try_send(1), mpsc::TrySend::Sent);
    park_both_then_shut_down([](mpsc::Sender<int> tx) -> awaitable<void> {
      (void)co_await tx.send(2);
    }(std::move(tx)), hold(std::move(rx)));
  });
  cases.emplace_back("semaphore waiter holding a permit, other permit dropped", [] {
    auto sem = std::make_shared<Semaphore>(3);
    auto held = sem->try_acquire(1);
    park_both_then_shut_down([](std::shared_ptr<Semaphore> sem) -> awaitable<void> {
      auto first = co_await sem->acquire(1);
      (void)co_await sem->acquire(2);  // waits for the holder's permit
    }(sem), hold(std::move(*held)));
  });
  for (auto& [name, body] : cases) {
    EXPECT_TRUE(ends_within(body, std::chrono::seconds(10))) << name << ": shutdown hangs";
  }
}

}  // namespace
}  // namespace dalk::testing
