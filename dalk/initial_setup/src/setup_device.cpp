#include <fmt/format.h>

#include <dalk/device/device_manager.hpp>
#include <dalk/initial_setup/setup_device.hpp>
#include <dalk/shared/log.hpp>

namespace dalk::initial_setup {

namespace {

constexpr const char* kTarget = "dalk::initial_setup";
constexpr const char* kAutoUpgradeSource = "autoupgrade";
constexpr std::int64_t kDay = 24 * 3600;
// The first automatic upgrade check comes shortly after the set-up.
constexpr std::int64_t kFirstCheckDelaySeconds = 15;

using Failure = SetupDeviceFailure;
using Kind = SetupDeviceFailure::Kind;

tl::unexpected<Failure> failed(Kind kind, std::string cause = {}) {
  return tl::unexpected(Failure{kind, std::move(cause)});
}

int cron_weekday(cctz::civil_day day) {
  // cctz counts Monday first; cron counts Monday 1 ... Sunday 7.
  return static_cast<int>(cctz::get_weekday(day)) + 1;
}

}  // namespace

config::AutoUpgradeConfig weekly_auto_upgrade(std::uint32_t utc_seconds_of_day,
                                              const time::Timezone& zone, time::SysTime now) {
  const std::int64_t shifted =
      static_cast<std::int64_t>(utc_seconds_of_day) + zone.utc_offset_at(now).count();
  const cctz::civil_day today(zone.local_time_at(now).civil);
  const cctz::civil_second when = cctz::civil_second(today) + shifted;
  const std::int64_t local = ((shifted % kDay) + kDay) % kDay;
  const std::string pattern = fmt::format("{} {} {} * * {}", local % 60, local / 60 % 60,
                                          local / 3600, cron_weekday(cctz::civil_day(when)));
  config::AutoUpgradeConfig settings;
  settings.enabled = true;
  if (auto cron = scheduler::CronSchedule::parse(pattern)) settings.cron = std::move(*cron);
  return settings;
}

boost::asio::awaitable<tl::expected<void, SetupDeviceFailure>> setup_device(SetupSettings settings,
                                                                            SetupHandles handles) {
  auto lock = handles.config->try_write();
  if (!lock) co_return failed(Kind::InProgress);
  config::ConfigFile& file = **lock;

  auto zoned = co_await handles.manager->set_timezone(settings.timezone);
  if (!zoned) co_return failed(Kind::TimezoneFailed, zoned.error().display());
  log::info(kTarget, "Device timezone configured",
            {log::str("timezone", settings.timezone.name())});

  // An empty password keeps the device without one, as no password does.
  if (settings.password && !settings.password->empty()) {
    auto password = co_await handles.manager->set_password(settings.password);
    if (!password) co_return failed(Kind::PasswordFailed);
    log::info(kTarget, "Device system password configured");
  }

  const time::SysTime now = handles.clock();
  const auto since_midnight =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() % kDay;
  const auto first_check =
      static_cast<std::uint32_t>((since_midnight + kFirstCheckDelaySeconds) % kDay);
  config::AutoUpgradeConfig auto_upgrade = weekly_auto_upgrade(first_check, settings.timezone, now);

  // Changed on a copy; the running configuration takes it only once saved.
  config::ConfigFile changed = file;
  changed.config.set_date_format(settings.date_format);
  changed.config.set_number_format(settings.number_format);
  changed.config.set_time_system(settings.time_system);
  changed.config.data_collection = settings.data_collection;
  changed.config.autoupgrade = auto_upgrade;
  auto saved = co_await config::save_config(changed);
  if (!saved) co_return failed(Kind::SaveFailed, saved.error().chain());
  file = std::move(changed);
  log::info(kTarget, "Device configuration saved",
            {log::disp("date_format", config::text_of(settings.date_format)),
             log::disp("number_format", config::text_of(settings.number_format)),
             log::disp("time_system", config::text_of(settings.time_system)),
             log::dbg("data_collection", settings.data_collection ? "true" : "false")});

  auto stage = co_await handles.manager->clear_setup_flags();
  if (!stage) co_return failed(Kind::DeviceStateFailed, stage.error().display());
  send_initial_setup_state(handles.state,
                           InitialSetupState::of(InitialSetupState::Kind::DeviceSetupSuccess));

  co_await handles.scheduler.cancel_jobs_by_source(kAutoUpgradeSource);
  if (auto_upgrade.enabled) {
    if (!auto_upgrade.cron)
      co_return failed(Kind::AutoUpgradeFailed, "Missing Cron in AutoUpgrade config");
    auto source = scheduler::JobSource::from_text(kAutoUpgradeSource);
    scheduler::JobSchedule schedule(*auto_upgrade.cron);
    scheduler::JobAction action(handles.auto_upgrade_job);
    auto scheduled = co_await handles.scheduler.schedule_job(std::move(source), std::move(schedule),
                                                             std::move(action));
    if (!scheduled) co_return failed(Kind::AutoUpgradeFailed, scheduled.error().display());
  }
  log::info(kTarget, "Device setup completed successfully");
  co_return tl::expected<void, SetupDeviceFailure>();
}

}  // namespace dalk::initial_setup
