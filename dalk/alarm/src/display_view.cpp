// The daemon's start: the next alarm goes to the display's alarm screen and
// the sound comes from the daemon's sound player.
#include "dalk/alarm/startup.hpp"
#include "dalk/audio/sound_player.hpp"
#include "dalk/display/screen.hpp"

namespace dalk::alarm {

boost::asio::awaitable<StartedAlarms> start_alarms(std::shared_ptr<const display::Screen> display, AlarmBus bus,
                                                   watch::Receiver<time::Timezone> timezone, SharedConfig config,
                                                   scheduler::Scheduler scheduler, audio::SoundPlayer sound_player) {
  NextAlarmView view = [display](std::optional<time::LocalDateTime> next) { display->set_next_alarm(std::move(next)); };
  co_return co_await start_alarms(std::move(view), std::move(bus), std::move(timezone), std::move(config),
                                  std::move(scheduler), alarm_sound_player(std::move(sound_player)));
}

}  // namespace dalk::alarm
