/*
 * Checks values from requests and turns them into config types or into errors for the caller. Most
 * checks return a Checked, which pairs an optional value with the violations found, each tied to a
 * field name. parse_hour_minute does the work for both time parsers: parse_alarm_time reports a
 * failure as a field violation, and parse_time_of_day logs the cause and returns a status.
 * SetupDeviceError::display words the failures of device setup. The functions share constant
 * tables and no changing state.
 */
#include "dalk/api/field_checks.hpp"

#include <array>
#include <cstdint>

#include "dalk/shared/log.hpp"
#include "web/account_management.pb.h"
#include "web/alarm.pb.h"

namespace dalk::api {

namespace {

constexpr std::string_view kSharedTarget = "dalk::web::grpc::shared";
constexpr std::size_t kMaxAccountNameBytes = 50;

// The position in this table is the numeric value of config::Sound, as parse_sound_id casts the
// index. Keep the order in step with that enum: "PriceUp" stands at index 8 and becomes Sound 8.
constexpr std::array<std::string_view, 12> kSoundNames = {
    "GreenCandleMorning", "KeepCalmAndDca",    "KeepCalmAndDcaV2",
    "HashrateMelody",     "TickTockNextBlock", "OgStyleWakingUp",
    "SonarPriceAlert",    "SubtlePriceAlert",  "PriceUp",
    "PriceDown",          "Confirmation",      "ErrorSound",
};

bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Skips white space (any Unicode white space, UTF-8 encoded) at `at`.
void skip_space(std::string_view text, std::size_t& at) {
  while (at < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    std::uint32_t c = b0;
    std::size_t len = 1;
    // Decodes two-byte and three-byte sequences far enough to test the code point: C2 A0 gives
    // 0xA0 and E3 80 80 gives 0x3000, both white space.
    if (b0 >= 0xC0 && b0 < 0xE0 && at + 1 < text.size()) {
      c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu);
      len = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0 && at + 2 < text.size()) {
      c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(text[at + 2]) & 0x3Fu);
      len = 3;
    } else if (b0 >= 0x80) {
      // Four-byte leads, stray continuation bytes and sequences cut short end the skipping. `at`
      // stays on that byte, so the number reader then rejects it as an invalid character.
      return;
    }
    if (!is_unicode_space(c)) return;
    at += len;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or two digits at `at`; the error text when there are none.
tl::expected<int, std::string> read_number(std::string_view text, std::size_t& at, int max) {
  if (at >= text.size()) return tl::unexpected(std::string("premature end of input"));
  if (!is_digit(text[at])) return tl::unexpected(std::string("input contains invalid characters"));
  int value = text[at++] - '0';
  // Reads two digits at most, so the value cannot pass 99 or overflow. A third digit is left for
  // the caller: "123:00" reads 12 and then fails where ':' is expected.
  if (at < text.size() && is_digit(text[at])) value = value * 10 + (text[at++] - '0');
  if (value > max) return tl::unexpected(std::string("input is out of range"));
  return value;
}

}  // namespace

// Sends the collected violations along as details, so one reply can name several fields.
grpc::Status FieldViolations::to_status() const {
  return grpc::invalid_argument("Some of the fields are invalid", items_);
}

grpc::Status unchecked_field_violations() {
  return grpc::Status(grpc::Code::Internal, "Unchecked field violations");
}

// Accepts one or two digits on each side and white space before either number: "7:5" is 07:05 and
// " 7: 30" is 07:30. Space before the colon fails, as do "24:00" for its range and "07:300" for
// trailing input.
tl::expected<config::TimeOfDay, std::string> parse_hour_minute(std::string_view text) {
  std::size_t at = 0;
  skip_space(text, at);
  auto hour = read_number(text, at, 23);
  if (!hour) return tl::unexpected(hour.error());
  // Tells text that stops after the hour, such as "12", from text with a wrong separator, such as
  // "12x".
  if (at >= text.size()) return tl::unexpected(std::string("premature end of input"));
  if (text[at] != ':') return tl::unexpected(std::string("input contains invalid characters"));
  ++at;
  skip_space(text, at);
  auto minute = read_number(text, at, 59);
  if (!minute) return tl::unexpected(minute.error());
  if (at != text.size()) return tl::unexpected(std::string("trailing input"));
  // The casts lose nothing, since the hour is within 0 to 23 and the minute within 0 to 59 by now.
  return config::TimeOfDay::hms(static_cast<std::uint8_t>(*hour),
                                static_cast<std::uint8_t>(*minute));
}

Checked<config::TimeOfDay> parse_alarm_time(std::string_view text) {
  auto time = parse_hour_minute(text);
  if (time) return {*time, {}};
  // The parser's reason is dropped here; the client sees one fixed message.
  return {std::nullopt, FieldViolations("time", "Invalid time!")};
}

Checked<config::Sound> parse_sound_id(const std::optional<std::string>& sound_id) {
  // An absent id gives neither a value nor a violation, so callers can tell "not given" from
  // "invalid". An id that is present but empty matches no name and is a violation.
  if (!sound_id) return {};
  for (std::size_t i = 0; i < kSoundNames.size(); ++i) {
    if (*sound_id == kSoundNames[i]) return {static_cast<config::Sound>(i), {}};
  }
  return {std::nullopt, FieldViolations("sound_id", "Invalid sound!")};
}

// Both fields are checked before returning, so a request with a bad limit and a bad duration gets
// two violations. A wrapper without a snooze gives no value and no violation.
Checked<config::SnoozeOptions> parse_snooze_options(
    const orvane::dalk::web::SnoozeOptionsWrapper& wrapper) {
  if (!wrapper.has_snooze()) return {};
  const auto& snooze = wrapper.snooze();
  Checked<config::SnoozeOptions> out;
  std::optional<config::SnoozeLimit> limit;
  switch (snooze.limit()) {
    case 1:
      limit = config::SnoozeLimit::Forever;
      break;
    case 2:
      limit = config::SnoozeLimit::Three;
      break;
    case 3:
      limit = config::SnoozeLimit::Five;
      break;
    // Any other number, 0 included, counts as unspecified and is not replaced by a default.
    default:
      out.violations.add("limit", "Unspecified snooze limit!");
  }
  std::optional<config::SnoozeDuration> duration;
  switch (snooze.duration()) {
    case 1:
      duration = config::SnoozeDuration::FiveMinutes;
      break;
    case 2:
      duration = config::SnoozeDuration::TenMinutes;
      break;
    case 3:
      duration = config::SnoozeDuration::FifteenMinutes;
      break;
    case 4:
      duration = config::SnoozeDuration::ThirtyMinutes;
      break;
    default:
      out.violations.add("duration", "Unspecifield snooze duration!");
  }
  // A value is set when both parts were recognised, so it never comes together with a violation.
  if (limit && duration) out.value = config::SnoozeOptions{*limit, *duration};
  return out;
}

namespace {
Checked<std::string> non_empty(std::string_view text, const char* field, const char* description) {
  if (text.empty()) return {std::nullopt, FieldViolations(field, description)};
  return {std::string(text), {}};
}
}  // namespace

Checked<std::string> validate_alarm_id(std::string_view id) {
  return non_empty(id, "id", "Invalid alarm ID!");
}

Checked<std::string> parse_account_id(std::string_view id) {
  return non_empty(id, "account_id", "Invalid account ID");
}

Checked<std::string> validate_account_name(std::string_view name) {
  if (name.empty()) return {std::nullopt, FieldViolations("account_name", "Missing value!")};
  // The limit counts bytes and not characters: 25 two-byte letters make exactly 50 and pass, 26
  // make 52 and fail.
  if (name.size() > kMaxAccountNameBytes)
    return {std::nullopt, FieldViolations("account_name", "Input too long!")};
  return {std::string(name), {}};
}

Checked<std::string> validate_authentication(
    const orvane::dalk::web::Authentication* authentication) {
  if (authentication == nullptr)
    return {std::nullopt, FieldViolations("authentication", "Missing value!")};
  // Must come before the test for an empty key: an unset api_key also reads as an empty string and
  // would be reported under the wrong field.
  if (!authentication->has_api_key()) {
    return {std::nullopt, FieldViolations("authentication.value", "Missing value!")};
  }
  if (authentication->api_key().empty())
    return {std::nullopt, FieldViolations("api_key", "Missing value!")};
  return {authentication->api_key(), {}};
}

// The caller names the field, so the violation can match whatever the request calls its password.
// An empty result means the password was accepted.
FieldViolations check_new_password(std::string_view password, std::string field) {
  if (!password.empty()) return {};
  return FieldViolations(std::move(field), "Missing value!");
}

tl::expected<config::TimeOfDay, grpc::Status> parse_time_of_day(std::string_view text) {
  auto time = parse_hour_minute(text);
  if (time) return *time;
  // The exact cause goes to the log, while the client gets the general text below.
  log::warn(kSharedTarget, "Failed to parse Time in format HH:MM, error: " + time.error());
  return tl::unexpected(grpc::Status(grpc::Code::InvalidArgument, "Invalid time format"));
}

std::string SetupDeviceError::display() const {
  switch (kind_) {
    case Kind::SetupInProgress:
      return "Device setup is in progress";
    case Kind::SetTimezone:
      return "Failed to set timezone, error: " + cause_;
    // Leaves out cause_, unlike the other failed steps, so the text shows just that the password
    // step failed.
    case Kind::SetPassword:
      return "Failed to set password";
    case Kind::SaveConfig:
      return "Failed to save data to config, error: " + cause_;
    case Kind::UpdateDeviceState:
      return "Failed to update device state, error: " + cause_;
    case Kind::EnableAutoUpgrade:
      return "Failed to enable AutoUpgrade, error: " + cause_;
  }
  // Reached when kind_ holds none of the listed values. The switch has no default, so compilers
  // can warn when a new kind is not handled.
  return {};
}

}  // namespace dalk::api
