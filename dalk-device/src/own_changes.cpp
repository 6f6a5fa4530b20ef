/*
 * Runs reboot and factory reset as changes of the process-wide ChangeOwner rather than awaiting
 * the manager directly. Both go in under ChangeOf::Power, and change_outcome folds the owner's own
 * error and the change's result into one status.
 */
#include "dalk/device/own_changes.hpp"

#include <string>
#include <utility>

#include "change_outcome.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/shared/change_owner.hpp"

namespace dalk::device {
namespace {

// The shared pointer is taken by value, so the coroutine frame keeps the manager alive until the
// reboot call has finished.
boost::asio::awaitable<Status> rebooting(std::shared_ptr<DeviceManager> manager) {
  co_return co_await manager->reboot();
}

boost::asio::awaitable<Status> resetting(std::shared_ptr<DeviceManager> manager) {
  auto reset = co_await manager->factory_reset(false);
  // The manager's error type is flattened to its display text here, as the owner's changes end in
  // a plain Status.
  if (!reset) co_return fail(reset.error().display());
  co_return Status();
}

}  // namespace

boost::asio::awaitable<Status> reboot_change(std::shared_ptr<DeviceManager> manager) {
  auto change = rebooting(std::move(manager));
  auto done = co_await ChangeOwner::process().run(ChangeOf::Power, std::string(), "reboot", std::move(change));
  co_return detail::change_outcome(std::move(done));
}

boost::asio::awaitable<Status> factory_reset_change(std::shared_ptr<DeviceManager> manager) {
  auto change = resetting(std::move(manager));
  auto done = co_await ChangeOwner::process().run(ChangeOf::Power, std::string(), "factory reset", std::move(change));
  co_return detail::change_outcome(std::move(done));
}

}  // namespace dalk::device
