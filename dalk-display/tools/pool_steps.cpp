// Render-tool steps for the pool widget: one step per display-controller
// pool method, with made-up replies. Times are minutes or hours relative to
// the moment the step runs, since the controller reads the clock itself.
// `"failed": true` posts a fetch that failed (no record) in place of the
// reply.

#include "scene_steps.hpp"

#include "dalk/display/display_controller.hpp"
#include "dalk/display/format.hpp"
#include "dalk/display/pool_data.hpp"
#include "dalk/time/timezone.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace dalk::display {
namespace {

using nlohmann::json;
using std::chrono::minutes;

// The fields shared by the pool steps: which widget to update and how to write its numbers.
struct Target {
  std::string scene;
  std::string widget;
  Separators number_format;
};

// Scene and widget are required, and a missing one throws nlohmann's out_of_range. The number
// format falls back to 1.
Target target_of(const json& step) {
  return {step.at("scene").get<std::string>(), step.at("widget").get<std::string>(),
          separators_for(step.value("number_format", std::uint8_t{1}))};
}

// Takes fractions and negative counts: -1440 is 24 hours ago, 0.5 is 30 seconds ahead. The clock
// is read on each call, so two times made for one record are a tiny bit further apart than their
// counts say.
UtcTime minutes_from_now(double count) {
  return std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now() +
                                                         std::chrono::duration<double, std::ratio<60>>(count));
}

// A window of `hours` ending now with `values` spread evenly over it.
template <typename Slot, typename History, typename Value>
History history_of(const json& step, Value Slot::*value) {
  // Both window ends are set even when there are no values, so an empty history still covers its
  // hours.
  const double hours = step.value("hours", 24.0);
  const auto values = step.value("values", std::vector<double>{});
  History history;
  history.from_timestamp = minutes_from_now(-hours * 60);
  history.to_timestamp = minutes_from_now(0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    Slot slot{};
    // The first value falls on the window start and the last on now: five values over 24 hours are
    // 1440 / 4 = 360 minutes apart, at -1440, -1080, -720, -360 and 0. A single value takes step 0
    // and sits at the start, which avoids dividing by zero.
    const double step_minutes = values.size() > 1 ? hours * 60 / static_cast<double>(values.size() - 1) : 0;
    slot.slot_start = minutes_from_now(-hours * 60 + step_minutes * static_cast<double>(i));
    // The member pointer picks the field to fill, so one template serves hashrate and worker
    // slots; the cast takes the script's double to that field's type.
    slot.*value = static_cast<Value>(values[i]);
    history.slots.push_back(slot);
  }
  return history;
}

// Completed payouts `minutes_ago` before now, within a window of `hours`.
RecentUserPayouts payouts_of(const json& step) {
  RecentUserPayouts payouts;
  payouts.from_timestamp = minutes_from_now(-step.value("hours", 24.0) * 60);
  payouts.to_timestamp = minutes_from_now(0);
  // Payouts keep the script's order and are not checked against the window, so one older than
  // `hours` is still passed on. Each entry needs minutes_ago; the amount defaults to 0 and the
  // type to on-chain.
  for (const json& p : step.value("payouts", json::array())) {
    Payout payout;
    payout.occurred_at = minutes_from_now(-p.at("minutes_ago").get<double>());
    payout.amount_btc = p.value("btc", 0.0f);
    payout.status = PayoutStatus::Completed;
    payout.type = p.value("lightning", false) ? PayoutType::Lightning : PayoutType::Onchain;
    payouts.payouts.push_back(payout);
  }
  return payouts;
}

// The step's record, or none for a failed fetch.
template <typename Record, typename Make>
std::optional<Record> unless_failed(const json& step, Make make) {
  if (step.value("failed", false)) return std::nullopt;
  return make();
}

}  // namespace

// Returns false for a method outside the update_pool_ family, so the caller can try other
// handlers. A name that has the prefix but matches no branch throws instead. JSON errors from
// missing or mistyped keys pass through unchanged.
bool apply_pool_step(const DisplayController& display, const json& step) {
  const std::string method = step.at("method").get<std::string>();
  if (method.rfind("update_pool_", 0) != 0) return false;
  // Read before the method is matched, so every pool step needs a scene and a widget, failed ones
  // included.
  Target t = target_of(step);
  if (method == "update_pool_widget_settings") {
    display.update_pool_widget_settings(t.scene, t.widget, step.value("account_name", std::string()));
  } else if (method == "update_pool_hashrate") {
    display.update_pool_hashrate(t.scene, t.widget, t.number_format, unless_failed<CurrentUserHashrate>(step, [&] {
                                   return CurrentUserHashrate{step.at("hashrate_th_per_sec").get<float>()};
                                 }));
  } else if (method == "update_pool_rewards") {
    display.update_pool_rewards(t.scene, t.widget, t.number_format, unless_failed<LatestUserRewards>(step, [&] {
                                  return LatestUserRewards{step.at("btc").get<float>(), step.at("usd").get<float>()};
                                }));
  } else if (method == "update_pool_hashrate_history") {
    // Looked up outside unless_failed: the zone is an argument of its own, so a failed step with
    // an unknown zone still throws.
    auto zone = time::Timezone::from_name(step.value("zone", std::string("Etc/GMT")));
    if (!zone) throw SceneStepError("unknown time zone");
    display.update_pool_hashrate_history(
        t.scene, t.widget, std::move(*zone), step.value("is_24_hour", true), step.value("date_format", std::uint8_t{0}),
        unless_failed<UserHashrateHistory>(
            step, [&] { return history_of<HashrateSlot, UserHashrateHistory>(step, &HashrateSlot::hashrate_th_per_sec); }),
        t.number_format);
  } else if (method == "update_pool_workers") {
    // Missing counts read as 0, unlike the hashrate and rewards steps, where the figures are
    // required.
    display.update_pool_workers(t.scene, t.widget, unless_failed<CurrentUserWorkerStats>(step, [&] {
                                  return CurrentUserWorkerStats{step.value("active", 0u), step.value("low", 0u),
                                                                step.value("offline", 0u)};
                                }),
                                t.number_format);
  } else if (method == "update_pool_worker_history") {
    display.update_pool_worker_history(
        t.scene, t.widget,
        unless_failed<UserWorkerHistory>(
            step, [&] { return history_of<WorkerSlot, UserWorkerHistory>(step, &WorkerSlot::active_workers); }),
        t.number_format);
  } else if (method == "update_pool_financials") {
    auto financials = unless_failed<UserFinancials>(step, [&] {
      UserFinancials out;
      // A step without this key yields a record with no accounts, which differs from a failed
      // fetch with no record. The check is also needed because operator[] on a const json must not
      // be given a missing key.
      if (step.contains("next_payout_in_minutes")) {
        out.financial_accounts.push_back({minutes_from_now(step["next_payout_in_minutes"].get<double>())});
      }
      return out;
    });
    // Financials and payouts are two separate records, but one "failed" flag governs both, so a
    // step cannot fail just one of them.
    display.update_pool_financials(t.scene, t.widget, std::move(financials),
                                   unless_failed<RecentUserPayouts>(step, [&] { return payouts_of(step); }),
                                   t.number_format);
  } else if (method == "update_pool_payouts") {
    display.update_pool_payouts(t.scene, t.widget,
                                unless_failed<RecentUserPayouts>(step, [&] { return payouts_of(step); }));
  } else {
    throw SceneStepError("unknown pool method \"" + method + "\"");
  }
  return true;
}

}  // namespace dalk::display
