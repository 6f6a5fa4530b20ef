#include "dalk/shared/change_owner.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dalk/test_support/async.hpp"

namespace dalk::testing {
namespace {

// What the changes of a test did, in order: "start NAME", "end NAME".
struct Steps {
  std::mutex mutex;
  std::vector<std::string> seen;
  void add(std::string step) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(step));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
  bool has(const std::string& step) {
    std::lock_guard lock(mutex);
    return std::find(seen.begin(), seen.end(), step) != seen.end();
  }
};

// A change that notes its start, waits for its gate, notes its end and
// answers `value`; `in_change` tells whether it saw itself as a running change.
awaitable<int> gated_change(std::shared_ptr<Steps> steps, std::string name, oneshot::Receiver<int> gate, int value,
                            ChangeOwner* owner, std::shared_ptr<bool> in_change) {
  steps->add("start " + name);
  const Executor ex = co_await boost::asio::this_coro::executor;
  *in_change = owner->is_running_change(ex);
  co_await gate.recv();
  steps->add("end " + name);
  co_return value;
}

class ChangeOwnerTest : public AsyncTest {
 protected:
  // Outlives the runtime's tasks: never destroyed.
  ChangeOwner* owner = new ChangeOwner();
  std::shared_ptr<Steps> steps = std::make_shared<Steps>();

  struct Asked {
    JoinHandle<ChangeOwner::Outcome<int>> caller;
    oneshot::Sender<int> gate;
    std::shared_ptr<bool> in_change = std::make_shared<bool>(false);
  };

  // Asks for a change of `thing` from `client` in a caller task of its own;
  // resumes once it was admitted or refused and, when `starts`, has begun.
  awaitable<Asked> ask(ChangeOf thing, std::string client, std::string name, int value, bool starts = false) {
    const Executor ex = co_await boost::asio::this_coro::executor;
    auto [gate_tx, gate_rx] = oneshot::channel<int>();
    auto in_change = std::make_shared<bool>(false);
    const std::uint64_t before = owner->asked();
    auto change = gated_change(steps, name, std::move(gate_rx), value, owner, in_change);
    auto caller = spawn(ex, "caller",
                        [](ChangeOwner* owner, ChangeOf thing, std::string client,
                           awaitable<int> change) -> awaitable<ChangeOwner::Outcome<int>> {
                          co_return co_await owner->run(thing, std::move(client), "change", std::move(change));
                        }(owner, thing, std::move(client), std::move(change)));
    // Admitted or refused before the next is asked.
    while (owner->asked() == before) co_await sleep_for(1ms);
    while (starts && !steps->has("start " + name)) co_await sleep_for(1ms);
    co_return Asked{std::move(caller), std::move(gate_tx), std::move(in_change)};
  }
};

// Two changes of the time zone from one caller run one after the other in
// the order asked; a change of another thing runs meanwhile.
TEST_F(ChangeOwnerTest, ChangesOfOneThingRunOneAtATimeInOrder) {
  run([this]() -> awaitable<void> {
    auto first = co_await ask(ChangeOf::Timezone, "10.0.0.2", "berlin", 1, true);
    auto second = co_await ask(ChangeOf::Timezone, "10.0.0.2", "tokyo", 2);
    auto other = co_await ask(ChangeOf::Network, "10.0.0.2", "network", 3, true);
    EXPECT_EQ(steps->all(), (std::vector<std::string>{"start berlin", "start network"}));
    EXPECT_EQ(owner->running(), 2u);
    EXPECT_EQ(owner->waiting(), 1u);
    first.gate.send(0);
    EXPECT_EQ((co_await first.caller.join()).value_or(-1), 1);
    second.gate.send(0);
    EXPECT_EQ((co_await second.caller.join()).value_or(-1), 2);
    other.gate.send(0);
    EXPECT_EQ((co_await other.caller.join()).value_or(-1), 3);
    EXPECT_TRUE(*first.in_change);
    EXPECT_TRUE(*second.in_change);
    const auto seen = steps->all();
    const auto berlin_end = std::find(seen.begin(), seen.end(), std::string("end berlin"));
    const auto tokyo_start = std::find(seen.begin(), seen.end(), std::string("start tokyo"));
    EXPECT_LT(berlin_end, tokyo_start);
    EXPECT_FALSE(owner->is_running_change(co_await boost::asio::this_coro::executor));
    EXPECT_EQ(owner->running(), 0u);
  }());
}

// A newer change replaces the one waiting: the replaced one never starts
// and its caller hears why; the newest runs once the running one ended.
// A caller whose own change runs cannot push another caller's waiting
// change aside.
TEST_F(ChangeOwnerTest, WaitingChangesCollapseIntoTheNewestWithinACallersShare) {
  run([this]() -> awaitable<void> {
    auto running = co_await ask(ChangeOf::Timezone, "10.0.0.9", "flood 1", 1, true);
    auto waiting = co_await ask(ChangeOf::Timezone, "10.0.0.9", "flood 2", 2);
    auto owners = co_await ask(ChangeOf::Timezone, "10.0.0.2", "owner", 3);
    auto replaced = co_await waiting.caller.join();
    EXPECT_EQ(replaced.error(), ChangeRefused::Replaced);
    auto pushy = co_await ask(ChangeOf::Timezone, "10.0.0.9", "flood 3", 4);
    auto refused = co_await pushy.caller.join();
    EXPECT_EQ(refused.error(), ChangeRefused::Busy);
    running.gate.send(0);
    owners.gate.send(0);
    EXPECT_EQ((co_await owners.caller.join()).value_or(-1), 3);
    EXPECT_EQ((co_await running.caller.join()).value_or(-1), 1);
    EXPECT_EQ(steps->all(), (std::vector<std::string>{"start flood 1", "end flood 1", "start owner", "end owner"}));
  }());
}

// A caller that leaves loses only its answer: its change, still waiting
// when it left, runs when its turn comes.
TEST_F(ChangeOwnerTest, AChangeWhoseCallerLeftStillRuns) {
  run([this]() -> awaitable<void> {
    auto running = co_await ask(ChangeOf::Password, "10.0.0.2", "first", 1, true);
    auto left = co_await ask(ChangeOf::Password, "10.0.0.2", "second", 2);
    left.caller.abort();
    EXPECT_THROW(co_await left.caller.join(), TaskAborted);
    running.gate.send(0);
    left.gate.send(0);
    co_await running.caller.join();
    while (owner->running() > 0) co_await sleep_for(10ms);
    EXPECT_EQ(steps->all(), (std::vector<std::string>{"start first", "end first", "start second", "end second"}));
  }());
}

// A reset or reboot changes the whole device: it begins once the changes
// of other things asked before it have ended (a waiting one included), and
// while it waits or runs a change of another thing is refused before its
// first step. A change asked after it ended runs again.
TEST_F(ChangeOwnerTest, AResetWaitsForTheOtherChangesAndHoldsThemOff) {
  run([this]() -> awaitable<void> {
    auto joining = co_await ask(ChangeOf::Network, "10.0.0.2", "join", 1, true);
    auto next_join = co_await ask(ChangeOf::Network, "10.0.0.3", "next join", 2);
    auto reset = co_await ask(ChangeOf::Power, "10.0.0.4", "reset", 3);
    auto zone = co_await ask(ChangeOf::Timezone, "10.0.0.5", "zone", 4);
    EXPECT_EQ((co_await zone.caller.join()).error(), ChangeRefused::Busy);
    joining.gate.send(0);
    EXPECT_EQ((co_await joining.caller.join()).value_or(-1), 1);
    while (!steps->has("start next join")) co_await sleep_for(1ms);
    EXPECT_FALSE(steps->has("start reset"));
    next_join.gate.send(0);
    EXPECT_EQ((co_await next_join.caller.join()).value_or(-1), 2);
    while (!steps->has("start reset")) co_await sleep_for(1ms);
    auto password = co_await ask(ChangeOf::Password, "10.0.0.2", "password", 5);
    EXPECT_EQ((co_await password.caller.join()).error(), ChangeRefused::Busy);
    reset.gate.send(0);
    EXPECT_EQ((co_await reset.caller.join()).value_or(-1), 3);
    auto later = co_await ask(ChangeOf::Timezone, "10.0.0.5", "later", 6, true);
    later.gate.send(0);
    EXPECT_EQ((co_await later.caller.join()).value_or(-1), 6);
    EXPECT_EQ(steps->all(), (std::vector<std::string>{"start join", "end join", "start next join", "end next join",
                                                      "start reset", "end reset", "start later", "end later"}));
  }());
}

// The stop drops the waiting changes, waits for the running ones within
// its bound, names those it cuts and refuses any change after.
TEST_F(ChangeOwnerTest, TheStopWaitsForRunningChangesWithinItsBound) {
  run([this]() -> awaitable<void> {
    auto ending = co_await ask(ChangeOf::Timezone, "10.0.0.2", "ending", 1, true);
    auto hanging = co_await ask(ChangeOf::Upgrade, "10.0.0.2", "hanging", 2, true);
    auto waiting = co_await ask(ChangeOf::Timezone, "10.0.0.2", "waiting", 3);
    const Executor ex = co_await boost::asio::this_coro::executor;
    auto stop = spawn(ex, "stop", owner->stop(2s));
    EXPECT_EQ((co_await waiting.caller.join()).error(), ChangeRefused::Stopping);
    ending.gate.send(0);
    EXPECT_EQ((co_await ending.caller.join()).value_or(-1), 1);
    const std::vector<std::string> cut = co_await stop.join();
    EXPECT_EQ(cut, (std::vector<std::string>{"change"}));
    auto late = co_await ask(ChangeOf::Network, "10.0.0.2", "late", 4);
    EXPECT_EQ((co_await late.caller.join()).error(), ChangeRefused::Stopping);
    hanging.gate.send(0);
    EXPECT_EQ((co_await hanging.caller.join()).value_or(-1), 2);
    EXPECT_EQ(steps->all(), (std::vector<std::string>{"start ending", "start hanging", "end ending", "end hanging"}));
  }());
}

}  // namespace
}  // namespace dalk::testing
