/*
 * Sets a new device password and then logs out the related sessions, all as one change run by the
 * process-wide ChangeOwner. A failure before or while setting the password ends the change with an
 * error; a failed logout afterwards is only logged.
 */
#include "dalk/device/password_change.hpp"

#include <optional>
#include <utility>

#include "change_outcome.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/shared/change_owner.hpp"
#include "dalk/shared/log.hpp"

namespace dalk::device {
namespace {

constexpr const char* kPasswordTarget = "dalk::device";

}  // namespace

boost::asio::awaitable<Status> replace_password(std::shared_ptr<DeviceManager> device,
                                                std::shared_ptr<session::SessionStore> sessions, std::string password,
                                                session::Handle caller, session::Client client) {
  // Without the store the sessions from before would outlive the password.
  if (!sessions) co_return fail("No session store to end the other sessions");
  // Must come before set_password: if the store refuses, the change stops while the old password
  // is still in place.
  if (auto begun = co_await sessions->begin_password_change(); !begun) co_return fail(begun.error().display());
  auto set = co_await device->set_password(std::optional<std::string>(std::move(password)));
  if (!set) co_return fail(set.error().display());
  auto out = co_await sessions->logout_all(std::move(caller), std::move(client));
  // The new password is already set at this point, so returning an error would wrongly tell the
  // caller that the change had not happened.
  if (!out) log::warn(kPasswordTarget, "Failed to logout all related sessions: " + out.error().display());
  co_return Status();
}

boost::asio::awaitable<Status> password_change(std::shared_ptr<DeviceManager> device,
                                               std::shared_ptr<session::SessionStore> sessions, std::string password,
                                               session::Handle caller, session::Client client) {
  // Copied first because client is moved into the change below, and its address is still needed
  // for the owner's run call.
  std::string address = client.address;
  // This only creates the coroutine; its body starts when it is awaited, and its by-value
  // parameters live in its own frame until then.
  auto change = replace_password(std::move(device), std::move(sessions), std::move(password), std::move(caller),
                                 std::move(client));
  auto done = co_await ChangeOwner::process().run(ChangeOf::Password, std::move(address), "set password",
                                                  std::move(change));
  co_return detail::change_outcome(std::move(done));
}

}  // namespace dalk::device
