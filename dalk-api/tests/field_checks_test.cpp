/*
 * Checks how request fields are turned into config values or into refusals a client can read. Most
 * parsers return a value together with a list of field violations, and the tests look at both,
 * since a missing value alone does not mean an error. Violations from several fields can be joined
 * into one InvalidArgument status. Other tests cover the plain time parser, which logs its reason,
 * and the texts of device setup errors.
 */
#include "dalk/api/field_checks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dalk/shared/log_setup.hpp"
#include "web/account_management.pb.h"
#include "web/alarm.pb.h"

namespace dalk::api {
namespace {

namespace pb = orvane::dalk::web;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Flattens the violations to field and description in their order, so that one comparison checks
// the number, order and texts together.
Pairs pairs(const FieldViolations& violations) {
  Pairs out;
  for (const auto& v : violations.items()) out.emplace_back(v.field, v.description);
  return out;
}

TEST(ApiFieldChecks, HourMinuteTexts) {
  struct Case {
    std::string text;
    int hour;  // -1: refused with `error`
    int minute;
    std::string error;
  };
  // Blanks are accepted before a number but not after it: " 07:30" and "07: 30" pass, while "07
  // :30" meets a blank where the colon belongs and "07:30 " has trailing input. Single digits are
  // fine, and the largest time is 23:59, so 24:00 is out of range. Text that stops early, such as
  // "07:", has an error of its own, apart from wrong characters.
  const std::vector<Case> cases = {
      {"07:30", 7, 30, ""},
      {"7:30", 7, 30, ""},
      {" 07:30", 7, 30, ""},
      {"\xE3\x80\x80"
       "07:30",
       7, 30, ""},  // ideographic space
      {"07: 30", 7, 30, ""},
      {"23:59", 23, 59, ""},
      {"0:0", 0, 0, ""},
      {"24:00", -1, 0, "input is out of range"},
      {"12:60", -1, 0, "input is out of range"},
      {"25:00", -1, 0, "input is out of range"},
      {"07:30:00", -1, 0, "trailing input"},
      {"07:30 ", -1, 0, "trailing input"},
      {"0730", -1, 0, "input contains invalid characters"},
      {"07 :30", -1, 0, "input contains invalid characters"},
      {"x7:30", -1, 0, "input contains invalid characters"},
      {"07:x0", -1, 0, "input contains invalid characters"},
      {"", -1, 0, "premature end of input"},
      {"07", -1, 0, "premature end of input"},
      {"07:", -1, 0, "premature end of input"},
  };
  // Runs each text through both parsers: parse_hour_minute gives the exact reason, while
  // parse_alarm_time replaces any of these reasons with the same "Invalid time!" on the field
  // time.
  for (const auto& c : cases) {
    auto parsed = parse_hour_minute(c.text);
    auto alarm = parse_alarm_time(c.text);
    if (c.hour >= 0) {
      // Has to stop the test on failure, because the next lines dereference the parsed value.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, config::TimeOfDay::hms(c.hour, c.minute)) << c.text;
      EXPECT_EQ(alarm.value, *parsed);
      EXPECT_TRUE(alarm.violations.empty());
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
      EXPECT_FALSE(alarm.value);
      EXPECT_EQ(pairs(alarm.violations), (Pairs{{"time", "Invalid time!"}})) << c.text;
    }
  }
}

TEST(ApiFieldChecks, SoundIds) {
  // A sound that was not given is allowed: there is no value and no violation either. Callers must
  // look at the violations, not at the missing value, to recognise a bad sound.
  EXPECT_FALSE(parse_sound_id(std::nullopt).value);
  EXPECT_TRUE(parse_sound_id(std::nullopt).violations.empty());
  EXPECT_EQ(parse_sound_id(std::string("GreenCandleMorning")).value,
            config::Sound::GreenCandleMorning);
  EXPECT_EQ(parse_sound_id(std::string("KeepCalmAndDcaV2")).value, config::Sound::KeepCalmAndDcaV2);
  EXPECT_EQ(parse_sound_id(std::string("ErrorSound")).value, config::Sound::ErrorSound);
  // Names must match exactly. The leading blank that the time parser would skip makes the text
  // invalid here.
  for (const char* bad : {"confirmation", "", " Confirmation"}) {
    auto checked = parse_sound_id(std::string(bad));
    EXPECT_FALSE(checked.value) << bad;
    EXPECT_EQ(pairs(checked.violations), (Pairs{{"sound_id", "Invalid sound!"}})) << bad;
  }
}

TEST(ApiFieldChecks, SnoozeOptions) {
  pb::SnoozeOptionsWrapper off;
  // Snooze switched off is a valid choice that yields no value, just like the sound that was not
  // given.
  off.mutable_off();
  EXPECT_FALSE(parse_snooze_options(off).value);
  EXPECT_TRUE(parse_snooze_options(off).violations.empty());

  pb::SnoozeOptionsWrapper both_unset;
  both_unset.mutable_snooze();
  // Both fields are reported in one go, limit first, so the check does not stop at the first
  // problem.
  EXPECT_EQ(pairs(parse_snooze_options(both_unset).violations),
            (Pairs{{"limit", "Unspecified snooze limit!"},
                   {"duration", "Unspecifield snooze duration!"}}));

  pb::SnoozeOptionsWrapper good;
  // The numbers are enum values on the wire and not amounts: 2 stands for a limit of three, and 4
  // for thirty minutes.
  good.mutable_snooze()->set_limit(static_cast<pb::SnoozeLimit>(2));
  good.mutable_snooze()->set_duration(static_cast<pb::SnoozeDuration>(4));
  auto checked = parse_snooze_options(good);
  ASSERT_TRUE(checked.value);
  EXPECT_EQ(*checked.value, (config::SnoozeOptions{config::SnoozeLimit::Three,
                                                   config::SnoozeDuration::ThirtyMinutes}));

  pb::SnoozeOptionsWrapper unknown = good;
  // 9 matches no known limit and is treated like an unset one. The duration copied from the good
  // message is still valid, so only limit is reported, but no value is returned at all.
  unknown.mutable_snooze()->set_limit(static_cast<pb::SnoozeLimit>(9));
  EXPECT_FALSE(parse_snooze_options(unknown).value);
  EXPECT_EQ(pairs(parse_snooze_options(unknown).violations),
            (Pairs{{"limit", "Unspecified snooze limit!"}}));
}

TEST(ApiFieldChecks, IdsNamesAndKeys) {
  // The blank is kept: identifiers are neither trimmed nor refused for it.
  EXPECT_EQ(validate_alarm_id(" a").value, " a");
  EXPECT_EQ(pairs(validate_alarm_id("").violations), (Pairs{{"id", "Invalid alarm ID!"}}));
  EXPECT_EQ(parse_account_id("x").value, "x");
  EXPECT_EQ(pairs(parse_account_id("").violations), (Pairs{{"account_id", "Invalid account ID"}}));

  // The limit is inclusive: 50 characters pass and 51 do not.
  EXPECT_EQ(validate_account_name(std::string(50, 'a')).value, std::string(50, 'a'));
  EXPECT_EQ(pairs(validate_account_name(std::string(51, 'a')).violations),
            (Pairs{{"account_name", "Input too long!"}}));
  std::string wide;
  // Shows that the limit counts bytes: 20 characters of 3 bytes each make 60, which is over 50
  // although the character count is far below it.
  for (int i = 0; i < 20; ++i) wide += "\xE6\x97\xA5";  // 20 characters, 60 bytes
  EXPECT_EQ(pairs(validate_account_name(wide).violations),
            (Pairs{{"account_name", "Input too long!"}}));
  EXPECT_EQ(pairs(validate_account_name("").violations),
            (Pairs{{"account_name", "Missing value!"}}));

  pb::Authentication unset;
  pb::Authentication empty_key;
  empty_key.set_api_key("");
  pb::Authentication key;
  key.set_api_key("k-1");
  // The reported field tells how far the check got: authentication when there is no message,
  // authentication.value when the message has nothing set, and api_key when a key was set but is
  // not usable.
  EXPECT_EQ(pairs(validate_authentication(nullptr).violations),
            (Pairs{{"authentication", "Missing value!"}}));
  EXPECT_EQ(pairs(validate_authentication(&unset).violations),
            (Pairs{{"authentication.value", "Missing value!"}}));
  EXPECT_EQ(pairs(validate_authentication(&empty_key).violations),
            (Pairs{{"api_key", "Missing value!"}}));
  EXPECT_EQ(validate_authentication(&key).value, "k-1");

  EXPECT_EQ(pairs(check_new_password("", "new_password")),
            (Pairs{{"new_password", "Missing value!"}}));
  // A single blank counts as a password, since this check does not trim its input.
  EXPECT_TRUE(check_new_password(" ", "new_password").empty());
}

TEST(ApiFieldChecks, JoinedViolationsBecomeOneBadRequest) {
  // EditAccount with an empty id, an empty name and no authentication.
  FieldViolations all;
  // The order of these calls is the order in which the violations appear in the status, which the
  // position checks below rely on.
  all.append(parse_account_id("").violations);
  all.append(validate_account_name("").violations);
  all.append(validate_authentication(nullptr).violations);
  const grpc::Status status = all.to_status();
  EXPECT_EQ(status.code, grpc::Code::InvalidArgument);
  EXPECT_EQ(status.message, "Some of the fields are invalid");
  // The details are a google.rpc.Status holding the BadRequest; the
  // violation texts appear in order.
  const auto id = status.details.find("Invalid account ID");
  // Searches for the field name because the name and the authentication violations share the text
  // "Missing value!".
  const auto name = status.details.find("account_name");
  const auto auth = status.details.find("authentication");
  // Without this stop a missing text would give npos, the largest position, and the order checks
  // would compare meaningless numbers.
  ASSERT_NE(id, std::string::npos);
  EXPECT_LT(id, name);
  EXPECT_LT(name, auth);
  // Uses Internal and not InvalidArgument, so it does not blame the client's input.
  EXPECT_EQ(unchecked_field_violations().code, grpc::Code::Internal);
  EXPECT_EQ(unchecked_field_violations().message, "Unchecked field violations");
}

TEST(ApiFieldChecks, TimeOfDayStatusAndWarning) {
  // The process id in the name keeps test processes that run at the same time from sharing a log
  // file.
  const auto file = std::filesystem::temp_directory_path() /
                    ("dalk-api-shared-" + std::to_string(::getpid()) + ".log");
  log::Options options;
  options.output = log::Options::Output::File;
  options.file = file;
  // The logger must write to the file before the first bad time is parsed, or the warnings
  // searched for below would not be in it.
  ASSERT_TRUE(log::init(options));
  EXPECT_EQ(*parse_time_of_day("22:30"), config::TimeOfDay::hms(22, 30));
  auto from = parse_time_of_day("25:00");
  ASSERT_FALSE(from);
  EXPECT_EQ(from.error().code, grpc::Code::InvalidArgument);
  // The client gets one general message without field details; the exact reason goes only to the
  // log.
  EXPECT_EQ(from.error().message, "Invalid time format");
  EXPECT_TRUE(from.error().details.empty());
  // This second failure produces the "trailing input" line looked for at the end.
  EXPECT_FALSE(parse_time_of_day("22:30:00"));
  log::flush();  // the logger writes in batches
  std::ifstream in(file);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text is already in memory, so the file can go before the checks, and a failed check still
  // prints the whole log.
  std::filesystem::remove(file);
  EXPECT_NE(log.find("dalk::web::grpc::shared: Failed to parse Time in format HH:MM, error: input "
                     "is out of range"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Failed to parse Time in format HH:MM, error: trailing input"),
            std::string::npos)
      << log;
}

// Most kinds append the given detail after "error:", but SetPassword leaves it out, as the text
// "ignored" shows, so the reason for a failed password change does not reach whoever reads the
// message. SetupInProgress is built without any detail.
TEST(ApiFieldChecks, SetupDeviceErrorTexts) {
  using K = SetupDeviceError::Kind;
  EXPECT_EQ(SetupDeviceError(K::SetupInProgress).display(), "Device setup is in progress");
  EXPECT_EQ(SetupDeviceError(K::SetTimezone, "no zone").display(),
            "Failed to set timezone, error: no zone");
  EXPECT_EQ(SetupDeviceError(K::SetPassword, "ignored").display(), "Failed to set password");
  EXPECT_EQ(SetupDeviceError(K::SaveConfig, "disk full").display(),
            "Failed to save data to config, error: disk full");
  EXPECT_EQ(SetupDeviceError(K::UpdateDeviceState, "x").display(),
            "Failed to update device state, error: x");
  EXPECT_EQ(SetupDeviceError(K::EnableAutoUpgrade, "y").display(),
            "Failed to enable AutoUpgrade, error: y");
}

}  // namespace
}  // namespace dalk::api
