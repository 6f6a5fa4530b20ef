/*
 * Turns single values of the configuration into JSON and back: durations, times of day, instants
 * and the enumerations. Each codec names its value type and offers a static read and write, the
 * shape the record tables in document.cpp take as a template argument. Reading hands the string to
 * the notation's parser and reports a refusal through the Reader; writing formats the value again.
 * An enumeration needs only a table of texts, tied to its enumerators by position. ConfigCodec has
 * the same shape for the whole document.
 */
#pragma once
// JSON codecs of the configuration's records and notations (private to the
// library). Each record's fields are declared once, in document order.

#include <fmt/format.h>

#include "dalk/config/config.hpp"
#include "dalk/json/record.hpp"

namespace dalk::config::codec {

using json::Reader;
using json::Writer;

// ------------------------------------------------------------ notations

struct DurationCodec {
  using type = Duration;
  static void read(Reader& r, Duration& v) {
    const std::string_view text = r.read_string("a duration");
    auto parsed = parse_duration(text);
    if (!parsed) r.fail(fmt::format("invalid duration {}: {}", json::quote_for_error(text), parsed.error().message()));
    // Reached only with a parsed value: the code counts on fail() not returning, since there is
    // nothing to dereference after a failed parse. The two codecs below rest on the same rule.
    v = *parsed;
  }
  static void write(Writer& w, Duration v) { w.string(format_duration(v)); }
};

// Unlike for a duration, the error is the parser's message alone; the refused text is not added
// here.
struct TimeOfDayCodec {
  using type = TimeOfDay;
  static void read(Reader& r, TimeOfDay& v) {
    auto parsed = parse_time_of_day(r.read_string("a time of day as HH:MM:SS"));
    if (!parsed) r.fail(parsed.error().message());
    v = *parsed;
  }
  static void write(Writer& w, TimeOfDay v) { w.string(format_time_of_day(v)); }
};

struct DateTimeCodec {
  using type = UtcDateTime;
  static void read(Reader& r, UtcDateTime& v) {
    auto parsed = parse_rfc3339(r.read_string("an RFC 3339 date and time"));
    if (!parsed) r.fail(parsed.error().message());
    v = *parsed;
  }
  static void write(Writer& w, UtcDateTime v) { w.string(format_rfc3339(v)); }
};

// ---------------------------------------------------------- enumerations

inline constexpr auto kSceneKindTexts = json::enum_texts("SceneKind", "fullscreen", "combined");
inline constexpr auto kWidgetSizeTexts = json::enum_texts("WidgetSize", "small", "medium", "large", "full");
// The order is that of WidgetKind's alternatives: document.cpp writes texts[kind.index()] and
// picks the parameters' record by the position found on reading. "clock" is 0, "blockchain_data" 5
// and "remote_widget" 6. A new kind goes to the same place in both and needs a case in
// WidgetCodec::read.
inline constexpr auto kWidgetKindTexts =
    json::enum_texts("WidgetKind", "clock", "ticker_btc", "block_height", "orvane_pool", "remote_image",
                     "blockchain_data", "remote_widget");
inline constexpr auto kClockStyleTexts = json::enum_texts("ClockStyle", "analog_round", "analog_rect", "digital");
inline constexpr auto kFontStyleTexts = json::enum_texts("FontStyle", "light", "medium", "bold");
inline constexpr auto kTimeFrameTexts = json::enum_texts("TimeFrame", "day1", "week1", "week2", "month1", "month3",
                                                         "month6", "year1", "year2", "year5", "all");
inline constexpr auto kPoolStyleTexts = json::enum_texts("OrvanePoolStyle", "overview", "big_chart");
inline constexpr auto kChartFrameTexts = json::enum_texts("ChartFrame", "hours4", "hours12", "hours24", "days7");
inline constexpr auto kTransitionTexts = json::enum_texts("SceneCyclingTransition", "slide", "fade");
inline constexpr auto kTimeFormatTexts = json::enum_texts("TimeFormat", "Hour12", "Hour24");
inline constexpr auto kNumberFormatTexts =
    json::enum_texts("NumberFormat", "SpaceGroupCommaDecimal", "CommaGroupDotDecimal", "DotGroupCommaDecimal",
                     "SpaceGroupDotDecimal");
// The table holds no enumerator, only positions: DateFormat::MDYyyySlash has the value 3 and is
// the fourth text. An entry inserted in the enum or here alone would shift the meaning of those
// after it.
inline constexpr auto kDateFormatTexts =
    json::enum_texts("DateFormat", "DdMmYyyyDot", "DdMmYyyySlash", "DMYyyySlash", "MDYyyySlash", "DdMmYyyyDash",
                     "YyyyMDSlash", "YyyyMmDdDot", "YyyyMmDdDash");
inline constexpr auto kTemperatureUnitTexts = json::enum_texts("TemperatureUnit", "Celsius", "Fahrenheit");
// Monday is at position 0, as in the enum. weekday_number() counts from 1, so its result is no
// index into this table.
inline constexpr auto kWeekdayTexts = json::enum_texts("Weekday", "Monday", "Tuesday", "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday");
// The stored text differs from the enumerator's name here: OrvanePool is kept as "orvane_pool".
inline constexpr auto kAccountTypeTexts = json::enum_texts("AccountType", "orvane_pool");
inline constexpr auto kSnoozeLimitTexts = json::enum_texts("SnoozeLimit", "Forever", "Three", "Five");
inline constexpr auto kSnoozeDurationTexts =
    json::enum_texts("SnoozeDuration", "FiveMinutes", "TenMinutes", "FifteenMinutes", "ThirtyMinutes");
// Twelve texts, matching kSoundCount. Saved alarms hold these texts, so renaming one changes what
// existing documents have to contain.
inline constexpr auto kSoundTexts = json::enum_texts(
    "Sound", "GreenCandleMorning", "KeepCalmAndDca", "KeepCalmAndDcaV2", "HashrateMelody", "TickTockNextBlock",
    "OgStyleWakingUp", "SonarPriceAlert", "SubtlePriceAlert", "PriceUp", "PriceDown", "Confirmation", "ErrorSound");

using SceneKindCodec = json::Enum<SceneKind, kSceneKindTexts>;
using WidgetSizeCodec = json::Enum<WidgetSize, kWidgetSizeTexts>;
using ClockStyleCodec = json::Enum<ClockStyle, kClockStyleTexts>;
using FontStyleCodec = json::Enum<FontStyle, kFontStyleTexts>;
using TimeFrameCodec = json::Enum<TimeFrame, kTimeFrameTexts>;
using PoolStyleCodec = json::Enum<OrvanePoolStyle, kPoolStyleTexts>;
using ChartFrameCodec = json::Enum<ChartFrame, kChartFrameTexts>;
using TransitionCodec = json::Enum<SceneCyclingTransition, kTransitionTexts>;
using TimeFormatCodec = json::Enum<TimeFormat, kTimeFormatTexts>;
using NumberFormatCodec = json::Enum<NumberFormat, kNumberFormatTexts>;
using DateFormatCodec = json::Enum<DateFormat, kDateFormatTexts>;
using TemperatureUnitCodec = json::Enum<TemperatureUnit, kTemperatureUnitTexts>;
using WeekdayCodec = json::Enum<Weekday, kWeekdayTexts>;
using AccountTypeCodec = json::Enum<AccountType, kAccountTypeTexts>;
using SnoozeLimitCodec = json::Enum<SnoozeLimit, kSnoozeLimitTexts>;
using SnoozeDurationCodec = json::Enum<SnoozeDuration, kSnoozeDurationTexts>;
using SoundCodec = json::Enum<Sound, kSoundTexts>;

// The document's codec (defined in document.cpp).
struct ConfigCodec {
  using type = Config;
  // Both functions need the record table of Config, which is local to document.cpp, so only their
  // declarations can stand here.
  static void read(Reader& r, Config& v);
  static void write(Writer& w, const Config& v);
};

}  // namespace dalk::config::codec
