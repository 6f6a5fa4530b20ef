/*
 * Turns LED events into commands for the strip. led_driver_task takes events one at a time,
 * apply_led_event updates the slots and picks the commands, and those present are sent on in the
 * order pass_through, flash, main. The slots live inside the task's coroutine, so they need no
 * lock, and the priorities are worked out afresh for each event, even one that changed no slot. A
 * LedDriver has to be started before its send has any effect.
 */
#include "dalk/led/engine.hpp"

#include "dalk/shared/log.hpp"

namespace dalk::led {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "dalk_led::led_driver";

constexpr Rgb kBlue{107, 80, 255};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kOrange{255, 122, 13};
constexpr Rgb kWhite{255, 255, 255};

LedCommand persistent(EffectKind kind, Rgb color, std::chrono::nanoseconds cycle) {
  return LedCommand::set_effect(LedEffect{kind, color}, LedEffectDuration::persistent(), cycle);
}
LedCommand flash(Rgb color) {
  return LedCommand::set_effect(LedEffect{EffectKind::Solid, color}, LedEffectDuration::temporary_for(2s), 0ns);
}

// Step 1: the slot change, or the pass-through command.
std::optional<LedCommand> change_slot(LedSlots& s, LedEvent event) {
  switch (event) {
    case LedEvent::DeviceInitializing: s.device_init = persistent(EffectKind::KnightRider, kBlue, 1s); break;
    case LedEvent::DeviceReady: s.device_init.reset(); break;
    case LedEvent::WifiConnecting: s.wifi_state = persistent(EffectKind::KnightRider, kBlue, 1s); break;
    case LedEvent::WifiConnected:
      // One-shot slot: apply_led_event empties it as it reads it, so the flash goes out with this
      // event alone.
      s.wifi_connected_flash = flash(kGreen);
      s.wifi_state.reset();
      break;
    case LedEvent::WifiNone:
    // The slot is filled with an off command, not emptied, so it still hides the lower slots: a
    // scan followed by WifiError turns the strip dark.
    case LedEvent::WifiError: s.wifi_state = off_command(); break;
    case LedEvent::WifiScan: s.wifi_scan = persistent(EffectKind::KnightRider, kBlue, 1s); break;
    case LedEvent::WifiScanEnded: s.wifi_scan.reset(); break;
    case LedEvent::PriceUp: s.price = persistent(EffectKind::Breathe, kGreen, 4s); break;
    case LedEvent::PriceDown: s.price = persistent(EffectKind::Breathe, kRed, 4s); break;
    case LedEvent::PriceUpEnded:
    case LedEvent::PriceDownEnded: s.price.reset(); break;
    case LedEvent::ClockAlarm: s.clock_alarm = persistent(EffectKind::Breathe, kOrange, 4s); break;
    case LedEvent::ClockAlarmEnded: s.clock_alarm.reset(); break;
    case LedEvent::DownloadOrUpgradeStarted: s.upgrade = persistent(EffectKind::KnightRider, kOrange, 1s); break;
    // A finished upgrade leaves its flash in the slot until the next upgrade event replaces it, so
    // later events that reach this slot send the flash again.
    case LedEvent::DownloadOrUpgradeSuccess: s.upgrade = flash(kGreen); break;
    case LedEvent::DownloadOrUpgradeError: s.upgrade = flash(kRed); break;
    // The slots stay as they are; apply_led_event still adds the current main command behind this
    // one.
    case LedEvent::Disable: return LedCommand::disable();
    case LedEvent::Enable: return LedCommand::enable();
    case LedEvent::PreviewScene: s.scene_preview = persistent(EffectKind::Solid, kWhite, 1s); break;
    case LedEvent::PreviewSceneEnded: s.scene_preview.reset(); break;
  }
  return std::nullopt;
}

}  // namespace

LedCommand off_command() { return persistent(EffectKind::None, Rgb{}, 0ns); }

LedCommands apply_led_event(LedSlots& slots, LedEvent event) {
  LedCommands out;
  out.pass_through = change_slot(slots, event);
  out.flash = std::exchange(slots.wifi_connected_flash, std::nullopt);

  // The two slots that outrank the flash, then the rest by priority.
  for (const auto* slot : {&slots.device_init, &slots.clock_alarm}) {
    if (*slot) {
      // Goes out even beside a flash: the strip stores a persistent effect underneath a running
      // temporary one and shows it when that ends.
      out.main = *slot;
      return out;
    }
  }
  for (const auto* slot : {&slots.wifi_state, &slots.upgrade, &slots.scene_preview, &slots.wifi_scan, &slots.price}) {
    if (*slot) {
      // A flash is not covered by a lower effect: the strip returns to its
      // persistent one once the flash is over.
      if (!out.flash) out.main = *slot;
      return out;
    }
  }
  // With no slot set an explicit off is needed, since the strip otherwise keeps its last
  // persistent effect.
  out.main = off_command();
  return out;
}

boost::asio::awaitable<void> led_driver_task(mpsc::Receiver<LedEvent> events, LedCommandSender commands) {
  LedSlots slots;
  while (auto event = co_await events.recv()) {
    log::debug(kTarget, "Received LED event: " + std::string(to_string(*event)));
    const LedCommands out = apply_led_event(slots, *event);
    for (const auto* command : {&out.pass_through, &out.flash, &out.main}) {
      if (!*command) continue;
      const LedCommand next = **command;
      // A closed channel loses this command only; the loop goes on, so the slots keep following
      // the events.
      if (!co_await commands.send(next)) {
        log::error(kTarget, "Failed to send LED command " + to_string(next) + ": channel closed");
      }
    }
  }
}

LedEventSender LedDriver::start(const Executor& ex, LedCommandSender commands) {
  auto [tx, rx] = mpsc::channel<LedEvent>(kLedEventCapacity);
  // The driver keeps a sender of its own, so the event channel stays open while the driver holds
  // it, even if the caller drops the returned one.
  events_ = tx;
  spawn(ex, "led driver", led_driver_task(std::move(rx), std::move(commands)));
  return tx;
}

void LedDriver::send(LedEvent event) const {
  // Doesn't wait: an event that finds the channel full is dropped, and the result is ignored.
  if (events_) events_->try_send(event);
}

}  // namespace dalk::led
