/*
 * Applies the user's choices as a chain of awaited steps, each ending the coroutine with its own
 * failure kind. The platform's changes (time zone, then password) come before the save, and the
 * followers of the formats are told after it. The success state is published only once the set-up
 * flags are cleared. The upgrade schedule is computed once, stored with the other settings and
 * then given to the scheduler, so the saved document and the job start from the same values.
 */
#include <fmt/format.h>

#include <dalk/device/device_manager.hpp>
#include <dalk/device/password_change.hpp>
#include <dalk/initial_setup/setup_device.hpp>
#include <dalk/config/shared_config.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/upgrade/schedule.hpp>
#include <dalk/upgrade/service.hpp>

namespace dalk::initial_setup {

namespace {

constexpr const char* kTarget = "dalk::initial_setup";
constexpr std::int64_t kDay = 24 * 3600;
// The first automatic upgrade check comes shortly after the set-up.
constexpr std::int64_t kFirstCheckDelaySeconds = 15;

using Failure = SetupDeviceFailure;
using Kind = SetupDeviceFailure::Kind;

tl::unexpected<Failure> failed(Kind kind, std::string cause = {}) {
  return tl::unexpected(Failure{kind, std::move(cause)});
}

}  // namespace

boost::asio::awaitable<tl::expected<void, SetupDeviceFailure>> setup_device(SetupSettings settings,
                                                                            SetupHandles handles, SetupCaller caller) {
  // A busy lock is answered at once, before the device or the document has been touched.
  auto lock = handles.config->try_write();
  if (!lock) co_return failed(Kind::InProgress);

  auto zoned = co_await handles.manager->set_timezone(settings.timezone);
  if (!zoned) co_return failed(Kind::TimezoneFailed, zoned.error().display());
  log::info(kTarget, "Device timezone configured",
            {log::str("timezone", settings.timezone.name())});

  // An empty password keeps the device without one, as no password does:
  // the automatic login goes on handing out sessions, so none is ended.
  if (settings.password && !settings.password->empty()) {
    auto password = co_await device::password_change(handles.manager, handles.sessions, std::move(*settings.password),
                                                     std::move(caller.session), std::move(caller.client));
    if (!password) {
      // The reason goes to the log only; the caller gets PasswordFailed without a cause.
      log::warn(kTarget, "Failed to set the device system password", {log::str("err", password.error().chain())});
      co_return failed(Kind::PasswordFailed);
    }
    log::info(kTarget, "Device system password configured");
  }

  // Read once, so the first check and the zone's offset are worked out for the same instant.
  const time::SysTime now = handles.clock();
  const auto since_midnight =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() % kDay;
  // The remainder wraps past midnight UTC: at 23:59:50 the sum is 86390 + 15 = 86405, which
  // becomes 5, or 00:00:05.
  const auto first_check =
      static_cast<std::uint32_t>((since_midnight + kFirstCheckDelaySeconds) % kDay);
  config::AutoUpgradeConfig auto_upgrade =
      upgrade::next_auto_upgrade_schedule(true, upgrade::UpgradeFrequency::Weekly, first_check,
                                          settings.timezone.utc_offset_at(now), now);

  // Capturing by reference holds because both objects live in this coroutine's frame and the save
  // is awaited before they go.
  std::function<void(config::Config&)> change = [&settings, &auto_upgrade](config::Config& c) {
    c.set_date_format(settings.date_format);
    c.set_number_format(settings.number_format);
    c.set_time_system(settings.time_system);
    c.data_collection = settings.data_collection;
    upgrade::store_autoupgrade_schedule(c, auto_upgrade);
  };
  auto saved = co_await config::change_and_save(*lock, change);
  if (!saved) co_return failed(Kind::SaveFailed, saved.error().chain());
  log::info(kTarget, "Device configuration saved",
            {log::disp("date_format", config::text_of(settings.date_format)),
             log::disp("number_format", config::text_of(settings.number_format)),
             log::disp("time_system", config::text_of(settings.time_system)),
             log::dbg("data_collection", settings.data_collection ? "true" : "false")});
  // The feeds read the formats once the set-up lets go of the lock.
  if (handles.formats) config::tell_formats_changed(*handles.formats);

  // Comes after the save, so a failed save leaves the set-up stage in place.
  auto stage = co_await handles.manager->clear_setup_flags();
  if (!stage) co_return failed(Kind::DeviceStateFailed, stage.error().display());
  send_initial_setup_state(handles.state,
                           InitialSetupState::of(InitialSetupState::Kind::DeviceSetupSuccess));

  auto scheduled = co_await upgrade::reschedule_auto_upgrade(
      handles.scheduler, handles.auto_upgrade_job, auto_upgrade);
  if (!scheduled) co_return failed(Kind::AutoUpgradeFailed, scheduled.error().display());
  log::info(kTarget, "Device setup completed successfully");
  co_return tl::expected<void, SetupDeviceFailure>();
}

}  // namespace dalk::initial_setup
