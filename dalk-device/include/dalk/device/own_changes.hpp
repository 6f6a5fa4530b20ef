#pragma once
// The daemon's own reboots and factory resets (the reset button, the
// screen's restart, a set-up started again) are changes of the device like
// those the API asks for: they go through the change owner
// (dalk/shared/change_owner.hpp), one at a time with them, and run to
// their end whatever becomes of the task that asked. A change that never
// ran fails with the reason ("Replaced by a newer change", ...).
//
//   if (auto r = co_await device::reboot_change(manager); !r) log::warn(..., r.error().display());

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "dalk/shared/error.hpp"

namespace dalk::device {

class DeviceManager;

boost::asio::awaitable<Status> reboot_change(std::shared_ptr<DeviceManager> manager);
boost::asio::awaitable<Status> factory_reset_change(std::shared_ptr<DeviceManager> manager);

}  // namespace dalk::device
