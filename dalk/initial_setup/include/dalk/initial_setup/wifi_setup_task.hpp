#pragma once
// The background task behind the set-up's "join this network" request: it
// reports only through the set-up state watch and the log, falls back to
// the set-up access point when the network cannot be joined, and reboots
// the device when the platform fails unexpectedly.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <dalk/device/wifi.hpp>
#include <dalk/initial_setup/setup_state.hpp>
#include <memory>

namespace dalk::device {
class DeviceManager;
}

namespace dalk::initial_setup {

// How long the device shows the unexpected error before it reboots.
inline constexpr std::chrono::seconds kRebootDelay{10};

// Clears `in_progress` when it ends, on every path. The request handler
// sets the flag (compare-and-swap from false) before spawning it.
boost::asio::awaitable<void> wifi_initial_setup_task(
    device::WifiCredentials settings, SetupStateSender sender,
    std::shared_ptr<device::DeviceManager> manager, std::shared_ptr<std::atomic<bool>> in_progress,
    std::chrono::milliseconds reboot_delay = kRebootDelay);

// Publishes UnexpectedError, waits, then asks the change owner for a reboot
// (one at a time with the other resets and reboots; its outcome is
// dropped).
boost::asio::awaitable<void> fail_and_reboot(SetupStateSender sender,
                                             std::shared_ptr<device::DeviceManager> manager,
                                             std::chrono::milliseconds reboot_delay = kRebootDelay);

}  // namespace dalk::initial_setup
