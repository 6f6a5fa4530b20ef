#pragma once
// Setting root's password ends the user's other sessions: whoever held one
// before may not have known the password now in force. Every path that
// sets a password (one created or changed, the set-up's) takes these steps
// as one change of the password (ChangeOf::Password), so two of them never
// interleave and a session handed out before is refused from the answer on.
//
//   // Inside a change of the password the handler asked for itself:
//   auto set = co_await device::replace_password(device, sessions, password, caller, client);
//   // From a change of another thing that sets a password (the set-up):
//   auto set = co_await device::password_change(device, sessions, password, caller, client);

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "dalk/device/session_store.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::device {

class DeviceManager;

// Sets `password` as root's, then ends every session of the user but
// `caller`'s (a handle without a session: all of them). The store refuses
// them from the answer on, also after a stop between the steps, and ends
// them at the platform in the background; a failure of that ending is only
// logged, the new password holds. A failure: the password was not set.
boost::asio::awaitable<Status> replace_password(std::shared_ptr<DeviceManager> device,
                                                std::shared_ptr<session::SessionStore> sessions, std::string password,
                                                session::Handle caller, session::Client client);

// The same as a change of the password of its own, for `client`'s address:
// one at a time with the other changes of the password, to its end whatever
// becomes of the caller. A change that never ran fails with the reason
// ("Replaced by a newer change", ...), nothing of it done.
boost::asio::awaitable<Status> password_change(std::shared_ptr<DeviceManager> device,
                                               std::shared_ptr<session::SessionStore> sessions, std::string password,
                                               session::Handle caller, session::Client client);

}  // namespace dalk::device
