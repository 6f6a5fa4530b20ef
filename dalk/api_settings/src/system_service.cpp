/*
 * Implements the API's system service: the device password, the time zone, factory reset and
 * reboot. Reads answer directly; each write is a static coroutine that owned_change runs under a
 * key for its kind: Password, Timezone or Power. Password calls first do what needs the request
 * itself, such as finding the session and getting a password check admitted, then pass the results
 * into the change by value. The change verifies the present situation, writes, and reports to the
 * PasswordCheck whether the current password was right. Device errors are logged in detail and
 * answered with a fixed text.
 */
#include <optional>
#include <string>
#include <utility>

#include "dalk/api/field_checks.hpp"
#include "dalk/api/owned_change.hpp"
#include "dalk/api/session_layers.hpp"
#include "dalk/api/system_service.hpp"
#include "dalk/api_settings/settings_services.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/device/password_change.hpp"
#include "dalk/device/session_store.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/time/timezone.hpp"
#include "timezones.hpp"

namespace dalk::api_settings {
namespace {

using api::Call;
using api::CallRequest;
using api::Code;
using api::Empty;
namespace pb = orvane::dalk::web;

constexpr std::string_view kSystemServiceTarget = "dalk::api::system";

class SystemServiceImpl final : public api::SystemService {
 public:
  SystemServiceImpl(std::shared_ptr<device::DeviceManager> device, std::shared_ptr<session::SessionStore> sessions)
      : device_(std::move(device)), sessions_(std::move(sessions)) {}

  Call<bool> has_password(CallRequest<Empty>) override {
    auto present = co_await device_->has_password();
    if (!present) co_return presence_failed(present.error());
    co_return api::reply(*present);
  }

  // Whether a password exists already is not asked here but inside the change. Asked here, two
  // simultaneous calls could both see "none" and both go on to write.
  Call<Empty> create_password(CallRequest<pb::CreatePasswordRequest> request) override {
    // The session is needed later, to spare the caller's own session when the others are ended.
    // Without one the call stops before anything else is looked at.
    auto session = api::session_from_request(request.extensions);
    if (!session) co_return api::fail(session.error());
    if (auto bad = api::check_new_password(request.message.password(), "password"); !bad.empty()) {
      co_return api::fail(bad.to_status());
    }
    auto change = create_password_change(device_, sessions_, request.message.password(), *session,
                                         api::client_from_request(request.extensions));
    co_return co_await api::owned_change(ChangeOf::Password, request.extensions, "create password",
                                         std::move(change));
  }

  Call<Empty> change_password(CallRequest<pb::ChangePasswordRequest> request) override {
    auto session = api::session_from_request(request.extensions);
    if (!session) co_return api::fail(session.error());
    // The new password's form is checked before the password check is admitted, so a request
    // refused for its form uses up no attempt and waits for no penalty.
    if (auto bad = api::check_new_password(request.message.new_password(), "new_password"); !bad.empty()) {
      co_return api::fail(bad.to_status());
    }
    const session::Client client = api::client_from_request(request.extensions);
    // This can wait, so it happens before owned_change is called: a caller serving out a penalty
    // does not hold up other password changes.
    auto check = co_await sessions_->admit_password_check(client);
    if (!check) co_return check_refused(check.error());
    // The admitted check moves into the change and lives in its frame, so it is still there to be
    // told the outcome if the caller has gone.
    auto change = change_password_change(device_, sessions_, std::move(*check), request.message.current_password(),
                                         request.message.new_password(), *session, client);
    co_return co_await api::owned_change(ChangeOf::Password, request.extensions, "change password",
                                         std::move(change));
  }

  // Takes no session, unlike the two calls above, because removing the password ends no sessions.
  // The client is still needed, to account for the password attempt.
  Call<Empty> remove_password(CallRequest<pb::RemovePasswordRequest> request) override {
    const session::Client client = api::client_from_request(request.extensions);
    auto check = co_await sessions_->admit_password_check(client);
    if (!check) co_return check_refused(check.error());
    auto change = remove_password_change(device_, std::move(*check), request.message.password());
    co_return co_await api::owned_change(ChangeOf::Password, request.extensions, "remove password",
                                         std::move(change));
  }

  Call<pb::GetTimezoneResponse> get_timezone(CallRequest<Empty>) override {
    pb::GetTimezoneResponse reply;
    *reply.mutable_timezone() = to_proto_timezone(device_->timezone());
    co_return api::reply(std::move(reply));
  }

  Call<Empty> set_timezone(CallRequest<pb::SetTimezoneRequest> request) override {
    // The id is a zone name, the same text that get_timezone and get_timezone_list hand out as id.
    // An unknown name is a field violation and never reaches the device.
    auto zone = time::Timezone::from_name(request.message.id());
    if (!zone) co_return api::fail(api::FieldViolations("timezone", "invalid timezone variant").to_status());
    co_return co_await api::owned_change(ChangeOf::Timezone, request.extensions, "set timezone",
                                         apply_timezone(device_, *zone));
  }

  Call<pb::GetTimezoneListResponse> get_timezone_list(CallRequest<Empty>) override {
    pb::GetTimezoneListResponse reply;
    add_all_timezones(*reply.mutable_timezones());
    co_return api::reply(std::move(reply));
  }

  Call<Empty> factory_reset(CallRequest<Empty> request) override {
    // Factory reset and reboot share the Power key, so one cannot start while the other is still
    // running.
    co_return co_await api::owned_change(ChangeOf::Power, request.extensions, "factory reset",
                                         apply_factory_reset(device_));
  }

  Call<Empty> reboot(CallRequest<Empty> request) override {
    co_return co_await api::owned_change(ChangeOf::Power, request.extensions, "reboot", apply_reboot(device_));
  }

 private:
  // Returning tl::unexpected rather than a full result lets callers with different reply types
  // share this: has_password answers a bool, create_password_change an Empty.
  static tl::unexpected<api::Status> presence_failed(const device::ManagerError& e) {
    log::error(kSystemServiceTarget, "Failed to check password presence", {log::str("err", e.display())});
    return api::fail(Code::Internal, "Failed to check password presence");
  }
  static tl::unexpected<api::Status> check_failed(const device::ManagerError& e) {
    log::error(kSystemServiceTarget, "Failed to check current password", {log::str("err", e.display())});
    return api::fail(Code::Internal, "Failed to check current password");
  }
  // A current password is checked as a login's password is: one at a time
  // per address, after the penalty its failures earned, or refused before
  // it is looked at (and before the change is asked for).
  static tl::unexpected<api::Status> check_refused(const session::SessionError& e) {
    return api::fail(api::session_failure_status(e, Code::Unavailable));
  }
  // Whether the current password is right, told to the address's account.
  static Call<bool> checked(device::DeviceManager& device, session::PasswordCheck& check, std::string current) {
    // There are three outcomes: right, wrong, or the device could not tell. In the last case
    // neither succeeded() nor failed() is called, as nothing was learned about the password.
    auto right = co_await device.check_password(std::move(current));
    if (!right) co_return check_failed(right.error());
    if (*right) {
      check.succeeded();
    } else {
      check.failed();
    }
    // A wrong password is a successful reply holding false. Callers must test the result first and
    // its message second; testing the result alone would accept a wrong password.
    co_return api::reply(*right);
  }
  static tl::unexpected<api::Status> set_failed(const device::ManagerError& e) {
    log::error(kSystemServiceTarget, "Failed to set password", {log::str("err", e.display())});
    return api::fail(Code::Internal, "Failed to set password");
  }

  // The changes below are handed to the change owner: they run one at a
  // time with the other changes of their thing and to their end in a task
  // of their own, so they take what they need by value, as their caller may
  // be gone. A password change checks before it changes ("is a password
  // set?", "is the current one right?"): as one change, two calls never
  // interleave between the check and the write.

  static Call<Empty> create_password_change(std::shared_ptr<device::DeviceManager> device,
                                            std::shared_ptr<session::SessionStore> sessions, std::string password,
                                            session::Handle session, session::Client client) {
    // Runs inside the change, so the answer still holds when the password is written below: no
    // other Password change can come in between.
    auto present = co_await device->has_password();
    if (!present) co_return presence_failed(present.error());
    if (*present) {
      co_return api::fail(Code::FailedPrecondition,
                          "System already has password. You can change it using `change_password` call");
    }
    // There is no current password to verify at this point, so no PasswordCheck is involved; the
    // session and client go along for ending the other sessions.
    co_return co_await replace_password(device, sessions, std::move(password), std::move(session),
                                        std::move(client));
  }

  static Call<Empty> change_password_change(std::shared_ptr<device::DeviceManager> device,
                                            std::shared_ptr<session::SessionStore> sessions,
                                            std::unique_ptr<session::PasswordCheck> check, std::string current,
                                            std::string password, session::Handle session, session::Client client) {
    auto right = co_await checked(*device, *check, std::move(current));
    // The error is wrapped anew because `right` is a result of bool while this coroutine returns a
    // result of Empty; the status inside is passed on unchanged.
    if (!right) co_return tl::unexpected(std::move(right.error()));
    if (!right->message) {
      // The violation names the field as the request does: "current_password" here, "password" in
      // remove_password_change. Clients can match it to their input.
      co_return api::fail(api::FieldViolations("current_password", "Incorrect current password").to_status());
    }
    // Reached only after the current password proved right. `password` is the new one; `current`
    // was moved away above and must not be used again.
    co_return co_await replace_password(device, sessions, std::move(password), std::move(session),
                                        std::move(client));
  }

  static Call<Empty> remove_password_change(std::shared_ptr<device::DeviceManager> device,
                                            std::unique_ptr<session::PasswordCheck> check, std::string current) {
    auto right = co_await checked(*device, *check, std::move(current));
    if (!right) co_return tl::unexpected(std::move(right.error()));
    if (!right->message) {
      co_return api::fail(api::FieldViolations("password", "Incorrect current password").to_status());
    }
    // nullopt means "no password", which is different from setting an empty text. The device is
    // called directly, since the session handling of replace_password is not wanted here.
    auto set = co_await device->set_password(std::nullopt);
    if (!set) co_return set_failed(set.error());
    co_return api::empty_reply();
  }

  // Sets the root password and ends the user's other sessions, the
  // caller's own kept (dalk/device/password_change.hpp). The caller's
  // address stays vouched for: it is where the password was just given.
  static Call<Empty> replace_password(std::shared_ptr<device::DeviceManager> device,
                                      std::shared_ptr<session::SessionStore> sessions, std::string password,
                                      session::Handle session, session::Client client) {
    // The `device::` prefix is required: a bare replace_password would find this very member. The
    // parameter that is also called `device` does not interfere, because lookup of a name before
    // `::` considers just namespaces, types and templates.
    auto set = co_await device::replace_password(std::move(device), std::move(sessions), std::move(password),
                                                 std::move(session), std::move(client));
    if (!set) {
      // This error is of another kind than ManagerError and is printed with chain(), so set_failed
      // cannot be used, though the client gets the same text.
      log::error(kSystemServiceTarget, "Failed to set password", {log::str("err", set.error().chain())});
      co_return api::fail(Code::Internal, "Failed to set password");
    }
    co_return api::empty_reply();
  }

  static Call<Empty> apply_timezone(std::shared_ptr<device::DeviceManager> device, time::Timezone zone) {
    // The zone was already resolved from its name by set_timezone, so a failure here comes from
    // the device and is answered as Internal, not as a field violation.
    if (auto set = co_await device->set_timezone(zone); !set) {
      log::warn(kSystemServiceTarget, "Failed to set timezone: " + set.error().display());
      co_return api::fail(Code::Internal, "Unexpected error occured when settign timezone");
    }
    co_return api::empty_reply();
  }

  static Call<Empty> apply_factory_reset(std::shared_ptr<device::DeviceManager> device) {
    if (auto reset = co_await device->factory_reset(false); !reset) {
      log::warn(kSystemServiceTarget, "Failed to apply factory settings", {log::str("err", reset.error().display())});
      co_return api::fail(Code::Internal, "Failed to apply factory settings");
    }
    co_return api::empty_reply();
  }

  static Call<Empty> apply_reboot(std::shared_ptr<device::DeviceManager> device) {
    // A failure can be reported only when the device manager returns an error; on success the
    // empty reply is produced after reboot() has completed.
    if (auto done = co_await device->reboot(); !done) {
      log::warn(kSystemServiceTarget, "Failed to reboot device", {log::str("err", done.error().display())});
      co_return api::fail(Code::Internal, "Failed to reboot device");
    }
    co_return api::empty_reply();
  }

  // Both pointers are copied into the changes, which run in tasks of their own and may still need
  // them when the call that started them has ended.
  std::shared_ptr<device::DeviceManager> device_;
  std::shared_ptr<session::SessionStore> sessions_;
};

}  // namespace

std::shared_ptr<api::SystemService> system_service(std::shared_ptr<device::DeviceManager> device,
                                                   std::shared_ptr<session::SessionStore> sessions) {
  return std::make_shared<SystemServiceImpl>(std::move(device), std::move(sessions));
}

}  // namespace dalk::api_settings
