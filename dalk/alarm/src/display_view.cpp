// The daemon's start: the next alarm goes to the display's alarm screen.
#include "dalk/alarm/startup.hpp"
#include "dalk/display/display_controller.hpp"

namespace dalk::alarm {

boost::asio::awaitable<StartedAlarms> start_alarms(display::DisplayController display, AlarmBus bus,
                                                   watch::Receiver<time::Timezone> timezone, SharedConfig config,
                                                   scheduler::Scheduler scheduler,
                                                   std::shared_ptr<AlarmSoundPlayer> sound_player) {
  NextAlarmView view = [display](std::optional<time::LocalDateTime> next) { display.set_next_alarm(std::move(next)); };
  co_return co_await start_alarms(std::move(view), std::move(bus), std::move(timezone), std::move(config),
                                  std::move(scheduler), std::move(sound_player));
}

}  // namespace dalk::alarm
