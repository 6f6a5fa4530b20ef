#pragma once
// The LED step of the start-up: the engine on the strip driver's command
// channel, the LED tasks following the setting's watch, then DeviceReady.

#include "dalk/startup/startup.hpp"

namespace dalk::startup {

void start_led_chain(CoreHandles& core, LedCommandSender led_commands);

}  // namespace dalk::startup
