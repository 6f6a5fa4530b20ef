#include <dalk/openwrt/login_penalties.hpp>

#include "fake_platform.hpp"

#include <dalk/shared/runtime.hpp>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalk::openwrt {
namespace {

using namespace std::chrono_literals;
using Clock = LoginPenalties::Clock;
using Standing = LoginPenalties::Standing;

TEST(LoginPenaltiesTest, TheWaitDoublesWithEachFailureUpToTheLongest) {
  const LoginPenalties::Limits limits;
  const struct {
    unsigned failures;
    Clock::duration wait;
  } cases[] = {{0, 0s}, {1, 1s}, {2, 2s}, {3, 4s}, {9, 256s}, {10, 5min}, {1000, 5min}};
  for (const auto& test : cases) {
    EXPECT_EQ(LoginPenalties::penalty(test.failures, limits), test.wait) << test.failures << " failures";
  }
}

// What a login from an address meets, one after another: checked at once
// ("clean" for an address without failures lately, "failed" else), checked
// after a wait it sits out ("failed after 500ms"), or refused with the text
// the client sees; a login that is checked then fails or succeeds (or
// others of its address crowd its gate meanwhile).
enum class Then { Fails, Succeeds, Crowds };

struct Step {
  Clock::duration at;
  std::string address;
  Then then;
};

std::vector<std::string> walk(LoginPenalties& penalties, const std::vector<Step>& steps) {
  const Clock::time_point start = Clock::now();
  std::vector<std::string> seen;
  for (const Step& step : steps) {
    Clock::time_point now = start + step.at;
    const LoginPenalties::Verdict verdict = penalties.verdict(step.address, now);
    if (verdict.refusal) {
      seen.push_back(*verdict.refusal);
      continue;
    }
    std::string note = verdict.standing == Standing::Clean ? "clean" : "failed";
    if (verdict.wait > 0s) {
      note += " after " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(verdict.wait).count()) + "ms";
      now += verdict.wait;
    }
    seen.push_back(note);
    if (step.then == Then::Fails) {
      penalties.record_failure(step.address, now);
    } else if (step.then == Then::Crowds) {
      penalties.record_crowding(step.address, now);
    } else {
      penalties.clear(step.address);
    }
  }
  return seen;
}

TEST(LoginPenaltiesTest, AnAddressPaysForItsOwnFailuresOnly) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> seen;
  } cases[] = {
      {"a person who mistyped once waits a second, then is checked and logs in",
       {{0s, "A", Then::Fails}, {200ms, "A", Then::Succeeds}, {2s, "A", Then::Succeeds}},
       {"clean", "failed after 800ms", "clean"}},
      {"each failure doubles the wait; a wait beyond 2 s is refused and costs nothing",
       {{0s, "A", Then::Fails},
        {1s, "A", Then::Fails},
        {1500ms, "A", Then::Fails},
        {3s, "A", Then::Fails},
        {3500ms, "A", Then::Fails},
        {5500ms, "A", Then::Fails},
        {7s, "A", Then::Fails},
        {9s, "A", Then::Fails}},
       {"clean", "failed", "failed after 1500ms", "Too many failed logins from this address, please try again in 4 s",
        "Too many failed logins from this address, please try again in 4 s", "failed after 1500ms",
        "Too many failed logins from this address, please try again in 8 s",
        "Too many failed logins from this address, please try again in 6 s"}},
      {"another address is not held back by one that fails",
       {{0s, "A", Then::Fails}, {1s, "A", Then::Fails}, {1s, "B", Then::Succeeds}, {1100ms, "A", Then::Fails}},
       {"clean", "failed", "clean", "failed after 1900ms"}},
      {"an address that crowded its gate waits after the others, and sits out no penalty",
       {{0s, "C", Then::Crowds}, {0s, "C", Then::Fails}, {500ms, "C", Then::Succeeds}, {1s, "C", Then::Succeeds},
        {1s, "C", Then::Succeeds}},
       {"clean", "failed", "Too many failed logins from this address, please try again in 1 s", "failed", "clean"}},
      {"failures are forgotten a while after the last one",
       {{0s, "A", Then::Fails}, {1s, "A", Then::Fails}, {16min, "A", Then::Succeeds}},
       {"clean", "failed", "clean"}},
  };
  for (const auto& test : cases) {
    auto penalties = LoginPenalties::make();
    EXPECT_EQ(walk(*penalties, test.steps), test.seen) << test.name;
  }
}

// A flood of failing addresses beyond what is remembered gives up the ones
// whose last failure is oldest: the recent failures keep their penalties,
// and memory stays bounded.
TEST(LoginPenaltiesTest, TheOldestFailuresAreGivenUpWhenFull) {
  auto penalties = LoginPenalties::make(LoginPenalties::Limits{.max_kept = 3});
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 5; ++i) penalties->record_failure("A" + std::to_string(i), start + i * 1s);
  EXPECT_EQ(penalties->remembered(), 3u);
  const Clock::time_point later = start + 5s;
  EXPECT_EQ(penalties->failures("A0", later), 0u);
  EXPECT_EQ(penalties->failures("A1", later), 0u);
  for (const char* kept : {"A2", "A3", "A4"}) EXPECT_EQ(penalties->failures(kept, later), 1u) << kept;
}

class LoginGateTest : public ::testing::Test, public testing::RuntimeFixture {};

// The logins of one address are checked one at a time, in the order they
// came, at most `queued` waiting (one more is refused, and its address
// counts as flooding, which its first login learns); one given up while it
// waits leaves its place; other addresses pass meanwhile; nothing is left
// once all ended.
TEST_F(LoginGateTest, AnAddresssLoginsGoOneAtATime) {
  auto scenario = [](std::shared_ptr<LoginPenalties> penalties) -> boost::asio::awaitable<std::vector<std::string>> {
    const auto ex = co_await boost::asio::this_coro::executor;
    std::vector<std::string> seen;
    auto first = co_await penalties->admit("A");
    seen.push_back(first.attempt ? "A checked" : first.refusal);
    // Two wait behind it (the second given up), the third finds the queue full.
    auto second = spawn(ex, "second", penalties->admit("A"));
    auto given_up = spawn(ex, "given up", penalties->admit("A"));
    for (int i = 0; i < 3000 && penalties->logins_at("A") < 3; ++i) co_await sleep_for(1ms);
    auto third = co_await penalties->admit("A");
    seen.push_back(third.attempt ? "A checked" : third.refusal);
    auto other = co_await penalties->admit("B");
    seen.push_back(other.attempt ? "B checked" : other.refusal);
    // The first login, admitted clean, learns its address floods.
    seen.push_back(penalties->flooding("A") && !penalties->flooding("B") ? "A flooding" : "no flood seen");
    given_up.abort();
    try {
      (void)co_await given_up.join();
    } catch (const std::exception&) {
      // Given up: what it would have been told does not matter.
    }
    // The first fails: the second, of an address that has crowded its
    // gate meanwhile, is refused for the penalty rather than sit it out.
    first.attempt->failed();
    first.attempt.reset();
    auto next = co_await second.join();
    seen.push_back(next.attempt && next.attempt->standing() == Standing::Failed ? "A checked after failures"
                                                                                : next.refusal);
    next.attempt.reset();
    other.attempt.reset();
    seen.push_back(std::to_string(penalties->logins_at("A") + penalties->logins_at("B")) + " left");
    co_return seen;
  };
  EXPECT_EQ(run(scenario(LoginPenalties::make(LoginPenalties::Limits{.queued = 2}))),
            (std::vector<std::string>{"A checked", "Another login from this address is being checked, please try again",
                                      "B checked", "A flooding",
                                      "Too many failed logins from this address, please try again in 1 s", "0 left"}));
}

}  // namespace
}  // namespace dalk::openwrt
