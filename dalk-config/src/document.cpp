// Reading and writing the configuration document.

#include <fmt/format.h>

#include <array>
#include <optional>

#include "codecs.hpp"
#include "dalk/json/writer.hpp"

namespace dalk::config {
namespace codec {
namespace {

using json::Emit;
using json::Presence;
using json::field;
using json::Optional;

// --------------------------------------------------------- widget params

// A clock's own zone: an exact IANA name of the zone table.
struct TimezoneCodec {
  using type = std::optional<time::Timezone>;
  // A null clears the zone. A string has to be a name that from_name accepts; otherwise the
  // lookup's own error text becomes the reader's error.
  static void read(Reader& r, type& v) {
    if (r.consume_null()) {
      v.reset();
      return;
    }
    auto zone = time::Timezone::from_name(r.read_string());
    if (!zone) r.fail(std::string(time::to_string(zone.error())));
    v = *zone;
  }
  // Dereferences v unchecked. That holds because the timezone field below is declared
  // Emit::WhenSet, so an unset zone is not written. A field without it would need a null branch
  // such as the one in CronCodec.
  static void write(Writer& w, const type& v) { w.string(v->name()); }
};

constexpr auto kClock = json::record<ClockWidget>(
    "ClockWidget", field<&ClockWidget::clock_style, ClockStyleCodec>("clock_style"),
    field<&ClockWidget::numbers_font_style, FontStyleCodec>("numbers_font_style"),
    field<&ClockWidget::show_date, json::Bool>("show_date"),
    field<&ClockWidget::show_seconds, json::Bool>("show_seconds"),
    field<&ClockWidget::show_timezone, json::Bool>("show_timezone"),
    field<&ClockWidget::timezone, TimezoneCodec>("timezone", Presence::Optional, Emit::WhenSet));

constexpr auto kTicker = json::record<TickerBtcWidget>(
    "TickerBtcWidget", field<&TickerBtcWidget::time_frame, TimeFrameCodec>("time_frame"));

constexpr auto kBlockHeight = json::record<BlockHeightWidget>(
    "BlockHeightWidget", field<&BlockHeightWidget::show_timestamp, json::Bool>("show_timestamp"),
    field<&BlockHeightWidget::numbers_font_style, FontStyleCodec>("numbers_font_style"));

// An account_id may be missing on reading, but the field lacks the Emit::WhenSet that leaves out
// an unset clock timezone.
constexpr auto kPool = json::record<OrvanePoolWidget>(
    "OrvanePoolWidget", field<&OrvanePoolWidget::pool_style, PoolStyleCodec>("pool_style"),
    field<&OrvanePoolWidget::chart_frame, ChartFrameCodec>("chart_frame"),
    field<&OrvanePoolWidget::account_id, Optional<json::String>>("account_id", Presence::Optional));

constexpr auto kRemoteImage = json::record<RemoteImageWidget>(
    "RemoteImageWidget", field<&RemoteImageWidget::url, json::String>("url"),
    field<&RemoteImageWidget::refresh_duration, DurationCodec>("refresh_duration"));

// The params pass through AnyValue: no record describes them here, in contrast to the parameters
// of the built-in kinds.
constexpr auto kRemote = json::record<RemoteWidget>(
    "RemoteWidget", field<&RemoteWidget::name, json::String>("name"),
    field<&RemoteWidget::description, json::String>("description"),
    field<&RemoteWidget::widget_url, json::String>("widget_url"),
    field<&RemoteWidget::icon_url, json::String>("icon_url"),
    field<&RemoteWidget::params, json::AnyValue>("params"));

// ----------------------------------------------------------------- widget

// Reads the kind's parameters into the chosen alternative.
template <std::size_t I, const auto& Spec>
void read_params(Reader& r, WidgetKind& kind) {
  json::read_record(r, kind.emplace<I>(), Spec);
}

// A widget object: "id" and "size" are read where they stand; "row", "col",
// "kind" and "params" are noted and read once the whole object is known,
// because the parameters' record depends on the kind, which may come later.
struct WidgetCodec {
  using type = Widget;

  // The place of a value and the nesting depth there, which is what Reader::at needs to read it
  // later. The array of these follows kNoted: 0 row, 1 col, 2 kind, 3 params. The present flag
  // serves to catch a repeated key as well as a missing one.
  struct Noted {
    std::size_t offset = 0;
    int depth = 0;
    bool present = false;
  };

  // Goes over the object once and then back to the noted values. If "params" comes before "kind":
  // "clock", the loop notes and skips both; afterwards the kind gives tag 0, and only then are the
  // params read as a ClockWidget. A bad row or kind value is therefore reported after the loop has
  // passed the whole object.
  static void read(Reader& r, Widget& w) {
    if (r.peek() != '{') r.invalid_type("struct Widget");
    r.begin_object();
    bool has_id = false;
    bool has_size = false;
    constexpr std::array<std::string_view, 4> kNoted = {"row", "col", "kind", "params"};
    std::array<Noted, 4> noted{};
    std::string_view key;
    while (r.next_key(key)) {
      if (key == "id" || key == "size") {
        bool& seen = key == "id" ? has_id : has_size;
        if (seen) r.fail(fmt::format("duplicate field `{}`", key));
        seen = true;
        // Taken before the reader moves on: key is a view handed out by the reader, and nothing
        // below uses it after colon().
        const bool is_id = key == "id";
        r.colon();
        if (is_id) w.id = std::string(r.read_string());
        else WidgetSizeCodec::read(r, w.size);
        // The value is consumed already; falling through to skip_value() would skip once too
        // often.
        continue;
      }
      // The size, 4, stands for a key that is not in kNoted.
      std::size_t index = kNoted.size();
      for (std::size_t k = 0; k < kNoted.size(); ++k) {
        if (kNoted[k] == key) index = k;
      }
      if (index < kNoted.size()) {
        if (noted[index].present) r.fail(fmt::format("duplicate field `{}`", key));
        r.colon();
        // The result is dropped. The call brings the reader up to the value, so that the offset
        // taken next is where the value starts.
        r.peek();
        noted[index] = Noted{r.offset(), r.depth(), true};
      } else {
        // An unknown key is no error: its value is skipped below. Nothing keeps it, so it is gone
        // when the widget is written again.
        r.colon();
      }
      r.skip_value();
    }
    // Opens a second reader on a noted value while r stays behind the object. A missing field is
    // reported at the first call that needs it, so a widget lacking both "row" and "kind" is told
    // of "row".
    auto at = [&](std::size_t index) {
      if (!noted[index].present) r.fail(fmt::format("missing field `{}`", kNoted[index]));
      return r.at(noted[index].offset, noted[index].depth);
    };
    {
      Reader row = at(0);
      json::U8::read(row, w.row);
      Reader col = at(1);
      json::U8::read(col, w.col);
    }
    Reader kind_reader = at(2);
    // The position in the text table, which is also the index of the variant's alternative.
    const std::size_t tag = json::read_enum_index(kind_reader, kWidgetKindTexts.name, kWidgetKindTexts.texts);
    // This kind may leave "params" out, which is how write() stores it. If the key is there, its
    // value has to be null.
    if (tag == 5) {  // blockchain_data: no parameters
      if (noted[3].present) {
        Reader params = at(3);
        params.read_null("unit");
      }
      w.kind.emplace<BlockchainDataWidget>();
    } else {
      Reader params = at(3);
      // Tag 5 is dealt with above, which leaves the other six positions of the table. A kind added
      // to the table without a case here would leave w.kind at its former alternative, with the
      // params unread.
      switch (tag) {
        case 0: read_params<0, kClock>(params, w.kind); break;
        case 1: read_params<1, kTicker>(params, w.kind); break;
        case 2: read_params<2, kBlockHeight>(params, w.kind); break;
        case 3: read_params<3, kPool>(params, w.kind); break;
        case 4: read_params<4, kRemoteImage>(params, w.kind); break;
        case 6: read_params<6, kRemote>(params, w.kind); break;
      }
    }
    // Checked last, so a missing row, col or kind is reported before a missing id or size.
    if (!has_id) r.fail("missing field `id`");
    if (!has_size) r.fail("missing field `size`");
  }

  static void write(Writer& w, const Widget& v) {
    w.begin_object();
    w.key("id");
    w.string(v.id);
    w.key("row");
    w.unsigned_integer(v.row);
    w.key("col");
    w.unsigned_integer(v.col);
    w.key("size");
    WidgetSizeCodec::write(w, v.size);
    w.key("kind");
    w.string(kWidgetKindTexts.texts[v.kind.index()]);
    std::visit(
        [&](const auto& params) {
          using P = std::decay_t<decltype(params)>;
          // Chosen by type, not by index. BlockchainDataWidget matches no branch and gets no
          // "params" key, a form that read() accepts.
          if constexpr (std::is_same_v<P, ClockWidget>) {
            w.key("params");
            json::write_record(w, params, kClock);
          } else if constexpr (std::is_same_v<P, TickerBtcWidget>) {
            w.key("params");
            json::write_record(w, params, kTicker);
          } else if constexpr (std::is_same_v<P, BlockHeightWidget>) {
            w.key("params");
            json::write_record(w, params, kBlockHeight);
          } else if constexpr (std::is_same_v<P, OrvanePoolWidget>) {
            w.key("params");
            json::write_record(w, params, kPool);
          } else if constexpr (std::is_same_v<P, RemoteImageWidget>) {
            w.key("params");
            json::write_record(w, params, kRemoteImage);
          } else if constexpr (std::is_same_v<P, RemoteWidget>) {
            w.key("params");
            json::write_record(w, params, kRemote);
          }
        },
        v.kind);
    w.end_object();
  }
};

// An array of records read into an insertion-ordered map by their ids; a
// repeated id replaces the earlier record's contents at its position.
template <typename Codec, auto IdMember>
struct IdMapCodec {
  using Value = typename Codec::type;
  using type = OrderedMap<Value>;
  // Replaces the map's former contents. Elements with the ids a, b, a give two entries in the
  // order a, b, where a holds the contents of the third element.
  static void read(Reader& r, type& map) {
    if (r.peek() != '[') r.invalid_type("a sequence");
    r.begin_array();
    map.clear();
    while (r.next_element()) {
      // A new value for each element, so an optional field that one element leaves out does not
      // keep the value of the element before.
      Value v{};
      Codec::read(r, v);
      // Copied, not moved out of the record: the record keeps its own id, and write() depends on
      // that, because it emits the record without the map's key.
      std::string id = v.*IdMember;
      map.insert_or_assign(std::move(id), std::move(v));
    }
  }
  // The map's key is not written. It has to equal the record's id, or the next read files the
  // record under another key.
  static void write(Writer& w, const type& map) {
    w.begin_array();
    for (const auto& [id, v] : map) Codec::write(w, v);
    w.end_array();
  }
};

// ------------------------------------------------------------------ scene

constexpr auto kScene = json::record<Scene>(
    "Scene", field<&Scene::id, json::String>("id"), field<&Scene::enabled, json::Bool>("enabled"),
    field<&Scene::cycle_duration, Optional<DurationCodec>>("cycle_duration", Presence::Optional, Emit::WhenSet),
    field<&Scene::kind, SceneKindCodec>("kind"),
    field<&Scene::widgets, IdMapCodec<WidgetCodec, &Widget::id>>("widgets"));

constexpr auto kSceneCycling = json::record<SceneCycling>(
    "SceneCycling", field<&SceneCycling::automatic_cycling_enabled, json::Bool>("automatic_cycling_enabled"),
    field<&SceneCycling::automatic_cycling_default_duration, DurationCodec>("automatic_cycling_default_duration"),
    field<&SceneCycling::transition, TransitionCodec>("transition"));

// --------------------------------------------------------------- settings

constexpr auto kLocalization = json::record<LocalizationConfig>(
    "LocalizationConfig", field<&LocalizationConfig::time_system, TimeFormatCodec>("time_system"),
    field<&LocalizationConfig::number_format, NumberFormatCodec>("number_format"),
    field<&LocalizationConfig::date_format, DateFormatCodec>("date_format"),
    field<&LocalizationConfig::first_day_of_week, WeekdayCodec>("first_day_of_week"),
    field<&LocalizationConfig::show_seconds_in_status_bar, json::Bool>("show_seconds_in_status_bar"),
    field<&LocalizationConfig::temperature_unit, TemperatureUnitCodec>("temperature_unit"));

// An unset level leaves its key out, so it is still absent after a save and a reload, and
// night_levels() goes on giving the default night level instead of a stored number.
constexpr auto kNightMode = json::record<NightModeConfigData>(
    "NightModeConfigData", field<&NightModeConfigData::enabled, json::Bool>("enabled"),
    field<&NightModeConfigData::from, TimeOfDayCodec>("from"),
    field<&NightModeConfigData::to, TimeOfDayCodec>("to"),
    field<&NightModeConfigData::brightness_pct, Optional<json::U8>>("brightness_pct", Presence::Optional,
                                                                    Emit::WhenSet),
    field<&NightModeConfigData::sound_volume_pct, Optional<json::U8>>("sound_volume_pct", Presence::Optional,
                                                                      Emit::WhenSet));

// A cron schedule, kept as the parser's normalised text; null when absent.
struct CronCodec {
  using type = std::optional<scheduler::CronSchedule>;
  static void read(Reader& r, type& v) {
    if (r.consume_null()) {
      v.reset();
      return;
    }
    auto parsed = scheduler::CronSchedule::parse(r.read_string("a cron expression"));
    if (!parsed) r.fail(parsed.error().chain());
    v = std::move(*parsed);
  }
  // Has to handle an unset schedule, unlike TimezoneCodec::write, because the cron field is not
  // declared Emit::WhenSet.
  static void write(Writer& w, const type& v) {
    if (v) w.string(v->text());
    else w.null();
  }
};

// The two fields are read independently: no rule across them is applied here, so enabled may be
// true while cron is null.
constexpr auto kAutoUpgrade = json::record<AutoUpgradeConfig>(
    "AutoUpgradeConfig", field<&AutoUpgradeConfig::enabled, json::Bool>("enabled"),
    field<&AutoUpgradeConfig::cron, CronCodec>("cron", Presence::Optional));

// {"api_key": "<key>"}. Strings met inside are never quoted in an error:
// they may be the key itself, and reader errors end up in logs.
struct AuthenticationCodec {
  using type = Authentication;
  static constexpr std::string_view kRedacted = "<redacted>";
  static constexpr std::array<std::string_view, 1> kVariants = {"api_key"};

  // Accepts an object with exactly one member, "api_key". An empty object, another name or a
  // second member is an error.
  static void read(Reader& r, Authentication& v) {
    const int c = r.peek();
    // Handled ahead of the general type check, so that the message is built here with the
    // placeholder. The string is read first, to get past it, and its text is dropped.
    if (c == '"') {
      r.read_string();
      r.fail(fmt::format("invalid type: string \"{}\", expected enum Authentication", kRedacted));
    }
    if (c != '{') r.invalid_type("enum Authentication");
    r.begin_object();
    std::string_view key;
    if (!r.next_key(key)) r.fail("expected enum Authentication as one member");
    // The name that was met stays out of the message too: an API key put in the place of the
    // member name shows up as the placeholder.
    if (key != kVariants[0]) r.fail(json::unknown_variant(kRedacted, kVariants));
    r.colon();
    v.api_key = std::string(r.read_string());
    // Also finishes the object: next_key() gives false at its end, as in the loop of
    // WidgetCodec::read. Without this call the reader would still stand inside the object.
    if (r.next_key(key)) r.fail("expected enum Authentication as one member");
  }
  // Writes the key in full, for to_json() as well as for the saved file. The placeholder covers
  // read errors only, so serialized text does not belong in a log.
  static void write(Writer& w, const Authentication& v) {
    w.begin_object();
    w.key("api_key");
    w.string(v.api_key);
    w.end_object();
  }
};

constexpr auto kAccount = json::record<Account>(
    "Account", field<&Account::id, json::String>("id"), field<&Account::type, AccountTypeCodec>("type"),
    field<&Account::name, json::String>("name"),
    field<&Account::authentication, AuthenticationCodec>("authentication"),
    field<&Account::created_at, DateTimeCodec>("created_at"));

// ------------------------------------------------------------------ alarms

// A set of weekdays: names in any order, repeats collapse; written Monday
// first.
struct WeekdaySetCodec {
  using type = std::set<Weekday>;
  // Sunday, Monday, Sunday is read as a set of two days. An empty array is accepted and gives an
  // empty set.
  static void read(Reader& r, type& v) {
    if (r.peek() != '[') r.invalid_type("a sequence");
    r.begin_array();
    v.clear();
    while (r.next_element()) {
      Weekday d{};
      WeekdayCodec::read(r, d);
      v.insert(d);
    }
  }
  // The set iterates by enumerator value, Monday being 0 and Sunday 6, and that alone gives the
  // order. The order in which the days were read is not kept.
  static void write(Writer& w, const type& v) {
    w.begin_array();
    for (Weekday d : v) WeekdayCodec::write(w, d);
    w.end_array();
  }
};

constexpr auto kSnooze = json::record<SnoozeOptions>(
    "SnoozeOptions", field<&SnoozeOptions::limit, SnoozeLimitCodec>("limit"),
    field<&SnoozeOptions::duration, SnoozeDurationCodec>("duration"));

// The sound and snooze_options may be missing. The repeat field carries no such mark: an alarm
// without weekdays has an empty array there.
constexpr auto kAlarm = json::record<AlarmData>(
    "AlarmData", field<&AlarmData::id, json::String>("id"), field<&AlarmData::enabled, json::Bool>("enabled"),
    field<&AlarmData::name, json::String>("name"), field<&AlarmData::time, TimeOfDayCodec>("time"),
    field<&AlarmData::repeat, WeekdaySetCodec>("repeat"),
    field<&AlarmData::sound, Optional<SoundCodec>>("sound", Presence::Optional),
    field<&AlarmData::snooze_options, Optional<json::Nested<kSnooze>>>("snooze_options", Presence::Optional));

// ----------------------------------------------------------------- config

template <auto Member, typename Codec>
constexpr auto optional_root_field(std::string_view key) {
  // A missing key reads as an absent value, and an absent value is not written, so loading and
  // saving does not add settings nobody chose. Code such as day_levels() needs that difference to
  // fall back to its defaults.
  return field<Member, Optional<Codec>>(key, Presence::Optional, Emit::WhenSet);
}

// The scenes and accounts are plain maps with no absent state, hence Defaulted instead of the
// optional form: a document may lack either key. The alarms are a list, not an IdMapCodec map, so
// alarms with the same id are not merged here.
constexpr auto kConfig = json::record<Config>(
    "Config",
    field<&Config::scenes, IdMapCodec<json::Nested<kScene>, &Scene::id>>("scenes", Presence::Defaulted),
    optional_root_field<&Config::scene_cycling, json::Nested<kSceneCycling>>("scene_cycling"),
    optional_root_field<&Config::localization, json::Nested<kLocalization>>("localization"),
    optional_root_field<&Config::data_collection, json::Bool>("data_collection"),
    optional_root_field<&Config::brightness_pct, json::U8>("brightness_pct"),
    optional_root_field<&Config::night_mode, json::Nested<kNightMode>>("night_mode"),
    optional_root_field<&Config::sound_volume_pct, json::U8>("sound_volume_pct"),
    optional_root_field<&Config::alarms, json::List<json::Nested<kAlarm>>>("alarms"),
    optional_root_field<&Config::led_enabled, json::Bool>("led_enabled"),
    optional_root_field<&Config::autoupgrade, json::Nested<kAutoUpgrade>>("autoupgrade"),
    field<&Config::accounts, IdMapCodec<json::Nested<kAccount>, &Account::id>>("accounts", Presence::Defaulted));

// ------------------------------------------------------ widget metadata

constexpr auto kAssets = json::record<RemoteWidgetAssets>(
    "RemoteWidgetAssets", field<&RemoteWidgetAssets::icon, json::String>("icon"));

// Describes a fetched reply, not a part of the configuration document. The icon sits one level
// down in "assets", where the stored RemoteWidget has a flat "icon_url".
constexpr auto kMetadata = json::record<RemoteWidgetMetadata>(
    "RemoteWidgetMetadata", field<&RemoteWidgetMetadata::name, json::String>("name"),
    field<&RemoteWidgetMetadata::description, json::String>("description"),
    field<&RemoteWidgetMetadata::assets, json::Nested<kAssets>>("assets"),
    field<&RemoteWidgetMetadata::params, json::AnyValue>("params"));

}  // namespace

void ConfigCodec::read(Reader& r, Config& v) { json::read_record(r, v, kConfig); }
void ConfigCodec::write(Writer& w, const Config& v) { json::write_record(w, v, kConfig); }

}  // namespace codec

// Checks form only: syntax, types and the fields' own notations. load_config_sync() calls
// validate() on the result before handing it out; a caller that comes here directly has to do so
// itself.
Result<Config> Config::deserialize(std::string_view text) {
  return json::read_document<codec::ConfigCodec>(text);
}

// Appends to the caller's writer. The codec's write returns nothing, so the status given here is a
// plain success; serialize_config() checks it all the same before it touches the file.
Status Config::serialize(json::Writer& writer) const {
  codec::ConfigCodec::write(writer, *this);
  return {};
}

std::string Config::to_json() const { return json::write_document<codec::ConfigCodec>(*this); }

// Nested turns the record table into a codec, which is the form read_document takes, so the
// metadata needs no codec struct of its own.
Result<RemoteWidgetMetadata> RemoteWidgetMetadata::parse(std::string_view body) {
  return json::read_document<json::Nested<codec::kMetadata>>(body);
}

// ---------------------------------------------------------------- texts

std::string_view text_of(SceneKind v) { return codec::SceneKindCodec::text(v); }
std::string_view text_of(WidgetSize v) { return codec::WidgetSizeCodec::text(v); }
std::string_view text_of(ClockStyle v) { return codec::ClockStyleCodec::text(v); }
std::string_view text_of(FontStyle v) { return codec::FontStyleCodec::text(v); }
std::string_view text_of(TimeFrame v) { return codec::TimeFrameCodec::text(v); }
std::string_view text_of(OrvanePoolStyle v) { return codec::PoolStyleCodec::text(v); }
std::string_view text_of(ChartFrame v) { return codec::ChartFrameCodec::text(v); }
std::string_view text_of(SceneCyclingTransition v) { return codec::TransitionCodec::text(v); }
// WidgetKind is a variant, so the text is found by the alternative's index: a ClockWidget, at 0,
// gives "clock". The variant has to hold a value; a valueless one has the index variant_npos, far
// past the table's end.
std::string_view kind_text(const WidgetKind& kind) { return codec::kWidgetKindTexts.texts[kind.index()]; }
std::string_view text_of(TimeFormat v) { return codec::TimeFormatCodec::text(v); }
std::string_view text_of(NumberFormat v) { return codec::NumberFormatCodec::text(v); }
std::string_view text_of(DateFormat v) { return codec::DateFormatCodec::text(v); }
std::string_view text_of(TemperatureUnit v) { return codec::TemperatureUnitCodec::text(v); }
std::string_view text_of(Weekday v) { return codec::WeekdayCodec::text(v); }
std::string_view text_of(SnoozeLimit v) { return codec::SnoozeLimitCodec::text(v); }
std::string_view text_of(SnoozeDuration v) { return codec::SnoozeDurationCodec::text(v); }
// The same text that an alarm's "sound" field holds in the document, since both go through
// SoundCodec.
std::string_view text_of(Sound v) { return codec::SoundCodec::text(v); }

}  // namespace dalk::config
