#pragma once
// Request-field checks that several API handlers share. Each check yields
// the field's value in the form the rest of the daemon uses, or nothing,
// plus what is wrong with the field as field violations. Handlers run all
// their checks, join the violations and answer INVALID_ARGUMENT "Some of the
// fields are invalid" when there are any.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "dalk/config/alarm.hpp"
#include "dalk/config/notation.hpp"
#include "dalk/grpc/status.hpp"

namespace orvane::dalk::web {
class Authentication;
class SnoozeOptionsWrapper;
}  // namespace orvane::dalk::web

namespace dalk::api {

using grpc::FieldViolation;

class FieldViolations {
 public:
  FieldViolations() = default;
  FieldViolations(std::string field, std::string description) {
    add(std::move(field), std::move(description));
  }

  void add(std::string field, std::string description) {
    items_.push_back(FieldViolation{std::move(field), std::move(description)});
  }
  void append(const FieldViolations& other) {
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
  }
  bool empty() const { return items_.empty(); }
  const std::vector<FieldViolation>& items() const { return items_; }

  // INVALID_ARGUMENT "Some of the fields are invalid" with a BadRequest
  // detail listing the violations in order.
  grpc::Status to_status() const;

 private:
  std::vector<FieldViolation> items_;
};

// A check's value (nothing where the field is bad, or legally empty) and
// its violations.
template <typename T>
struct Checked {
  std::optional<T> value;
  FieldViolations violations;
};

// INTERNAL "Unchecked field violations": a required value is missing
// although no check reported it.
grpc::Status unchecked_field_violations();

// "HH:MM" as strftime's "%H:%M" reads it: optional leading white space, one
// or two hour digits, a colon, optional white space, one or two minute
// digits, nothing after. Error texts: "input is out of range", "input
// contains invalid characters", "premature end of input", "trailing input".
tl::expected<config::TimeOfDay, std::string> parse_hour_minute(std::string_view text);

// ("time", "Invalid time!")
Checked<config::TimeOfDay> parse_alarm_time(std::string_view text);
// Absent: no sound, no violation. Otherwise one of the twelve sound names,
// exactly, or ("sound_id", "Invalid sound!").
Checked<config::Sound> parse_sound_id(const std::optional<std::string>& sound_id);
// `off`: no options, no violation. `snooze`: both numbers mapped, else
// ("limit", "Unspecified snooze limit!") and/or
// ("duration", "Unspecifield snooze duration!"). A wrapper without a kind
// yields nothing without a violation: callers answer it before.
Checked<config::SnoozeOptions> parse_snooze_options(
    const orvane::dalk::web::SnoozeOptionsWrapper& wrapper);
// ("id", "Invalid alarm ID!") for the empty text.
Checked<std::string> validate_alarm_id(std::string_view id);
// ("account_name", "Missing value!") or, above 50 bytes,
// ("account_name", "Input too long!").
Checked<std::string> validate_account_name(std::string_view name);
// The API key; ("authentication", "Missing value!") when absent,
// ("authentication.value", "Missing value!") with no value set,
// ("api_key", "Missing value!") for an empty key.
Checked<std::string> validate_authentication(
    const orvane::dalk::web::Authentication* authentication);
// ("account_id", "Invalid account ID") for the empty text.
Checked<std::string> parse_account_id(std::string_view id);
// A new root password may not be empty: (`field`, "Missing value!").
FieldViolations check_new_password(std::string_view password, std::string field);

// The time of day, or INVALID_ARGUMENT "Invalid time format" after a WARN
// "Failed to parse Time in format HH:MM, error: <reason>".
tl::expected<config::TimeOfDay, grpc::Status> parse_time_of_day(std::string_view text);

// The failure of the device set-up procedure.
class SetupDeviceError {
 public:
  enum class Kind {
    SetupInProgress,
    SetTimezone,
    SetPassword,
    SaveConfig,
    UpdateDeviceState,
    EnableAutoUpgrade
  };

  explicit SetupDeviceError(Kind kind, std::string cause = {})
      : kind_(kind), cause_(std::move(cause)) {}
  Kind kind() const { return kind_; }
  // "Device setup is in progress", "Failed to set timezone, error: <cause>", ...
  std::string display() const;

 private:
  Kind kind_;
  std::string cause_;  // the outermost message of the underlying error
};

}  // namespace dalk::api
