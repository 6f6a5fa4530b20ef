#pragma once
// Changes to the user's alarm list, as the alarm API and the one-off
// disabling make them. Each operation holds the configuration's write lock
// from start to end, changes a working copy, keeps the scheduler's jobs in
// step, saves the copy and only then puts it in place of the shared one:
// on every failure the shared configuration and its file stay as they were.

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dalk/alarm/runtime.hpp"
#include "dalk/config/config_file.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::alarm {

// The daemon's one configuration document behind its lock.
using config::SharedConfig;

enum class AlarmError : std::uint8_t { DuplicateAlarm, SyncToStorage, NotFound, ScheduleAlarm, RemoveAlarm };

// "DuplicateAlarm", "NotFound", ... (the text of an `error` log field).
std::string_view variant_name(AlarmError error);
// The display text: "An alarm with the same time already exists.",
// "Alarm not found"; the others are their variant names.
std::string_view to_string(AlarmError error);

// How an API call answers the error: a gRPC status code and message.
struct AlarmErrorStatus {
  int code;  // RESOURCE_EXHAUSTED 8, INTERNAL 13, NOT_FOUND 5
  std::string_view message;
};
AlarmErrorStatus status_of(AlarmError error);

using AlarmResult = tl::expected<void, AlarmError>;

// `alarm` carries its id already.
boost::asio::awaitable<AlarmResult> add_alarm(AlarmManager manager, SharedConfig config, config::AlarmData alarm);
// Replaces the alarm with the same id.
boost::asio::awaitable<AlarmResult> update_alarm(AlarmManager manager, SharedConfig config, config::AlarmData alarm);
boost::asio::awaitable<AlarmResult> remove_alarm(AlarmManager manager, SharedConfig config, std::string alarm_id);
boost::asio::awaitable<AlarmResult> set_alarm_enabled(AlarmManager manager, SharedConfig config,
                                                      std::string alarm_id, bool enabled);

// The list operations on a configuration (no lock, no save).
// Appends, creating the list when absent.
void add_alarm_to_list(config::Config& config, config::AlarmData alarm);
// Replaces the first alarm with the same id in place; no match: no change.
void update_alarm_in_list(config::Config& config, config::AlarmData alarm);
// Removes the first alarm with the id, keeping the others' order.
void remove_alarm_from_list(config::Config& config, std::string_view alarm_id);

}  // namespace dalk::alarm
