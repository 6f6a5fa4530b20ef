#pragma once
// The background task behind the set-up's "join this network" request: it
// reports only through the set-up state watch and the log, falls back to
// the set-up access point when the network cannot be joined, and reboots
// the device when the platform fails unexpectedly. The join is a change of
// the network through the change owner (dalk/shared/change_owner.hpp):
// one at a time with the other network changes, never under a reset or
// reboot, waited for by the stop; the reboot after a failure is asked
// only once the join has let the network go.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <dalk/device/wifi.hpp>
#include <dalk/initial_setup/setup_state.hpp>
#include <dalk/shared/change_owner.hpp>
#include <memory>
#include <string>
#include <tl/expected.hpp>

namespace dalk::device {
class DeviceManager;
}

namespace dalk::initial_setup {

// How long the device shows the unexpected error before it reboots.
inline constexpr std::chrono::seconds kRebootDelay{10};

// Admits the join of `settings` for `client` (an address) and starts
// wifi_initial_setup_task, whose handle it returns (the request drops it:
// the page follows the state watch). Refused before anything is done when
// the owner will not take the join. The request handler sets `in_progress`
// (compare-and-swap from false) before; it is cleared on every path: at
// once on a refusal, otherwise when the task ends.
tl::expected<JoinHandle<void>, ChangeRefused> start_wifi_initial_setup(
    const Executor& ex, std::string client, device::WifiCredentials settings, SetupStateSender sender,
    std::shared_ptr<device::DeviceManager> manager, std::shared_ptr<std::atomic<bool>> in_progress,
    std::chrono::milliseconds reboot_delay = kRebootDelay);

// Publishes UnexpectedError, waits, then asks the change owner for a reboot
// (one at a time with the other resets and reboots; its outcome is
// dropped).
boost::asio::awaitable<void> fail_and_reboot(SetupStateSender sender,
                                             std::shared_ptr<device::DeviceManager> manager,
                                             std::chrono::milliseconds reboot_delay = kRebootDelay);

}  // namespace dalk::initial_setup
