/*
 * Converts scene, widget and cycling records into their protobuf messages, and turns request
 * fields back into configuration values or a list of field violations. Outgoing data flows from
 * scene_message through widget_message to kind_message, which picks the message member from the
 * variant's type. Incoming data goes through the parse functions and widget_kind_from_update,
 * which give a value only when no violation was recorded. Enumerations are shifted by one in both
 * directions, and a remote widget's free-form parameters pass through a recursive JSON and Struct
 * conversion. The functions share no state, so they need no order of calls.
 */
#include "scene_messages.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "dalk/time/timezone.hpp"

namespace dalk::api_handlers {

namespace {

// The API numbers an enumeration from 1 in the configuration's order.
template <typename E>
int api_number(E value) {
  // Relies on enumerators that run from 0 without gaps: value 0 goes out as 1 and value 2 as 3, so
  // 0 on the wire stays free to mean that nothing was chosen.
  return static_cast<int>(value) + 1;
}

// The configuration's value of an API number, none for 0 and numbers past
// the last value.
template <typename E>
std::optional<E> from_api(int number, int count) {
  // The range is checked before the cast, so no number outside the enumeration becomes an E. With
  // count 3, number 1 gives value 0, number 3 gives value 2, and 0 or 4 give none. The count must
  // follow the enumeration when values are added.
  if (number < 1 || number > count) return std::nullopt;
  return static_cast<E>(number - 1);
}

// Declared ahead because members_of and value_of call each other for nested objects.
google::protobuf::Value value_of(const nlohmann::json& json);

google::protobuf::Struct members_of(const nlohmann::json& object) {
  google::protobuf::Struct out;
  auto& fields = *out.mutable_fields();
  for (const auto& [key, member] : object.items()) fields[key] = value_of(member);
  return out;
}

google::protobuf::Value value_of(const nlohmann::json& json) {
  google::protobuf::Value out;
  switch (json.type()) {
    case nlohmann::json::value_t::null:
    // A Value whose kind is never set is not the same as null, so null is set explicitly.
    case nlohmann::json::value_t::discarded:
      out.set_null_value(google::protobuf::NULL_VALUE);
      break;
    case nlohmann::json::value_t::boolean:
      out.set_bool_value(json.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Struct numbers are doubles, so an integer loses its type here: 5 comes back from json_of
      // as 5.0, and integers beyond 2^53 may be rounded.
      out.set_number_value(json.get<double>());
      break;
    case nlohmann::json::value_t::string:
      out.set_string_value(json.get<std::string>());
      break;
    case nlohmann::json::value_t::array: {
      // Taking the mutable list selects the list kind even when the loop adds nothing, so an empty
      // array stays an empty array.
      auto* list = out.mutable_list_value();
      for (const auto& item : json) *list->add_values() = value_of(item);
      break;
    }
    case nlohmann::json::value_t::object:
      *out.mutable_struct_value() = members_of(json);
      break;
    // Struct has no form for raw bytes, so they are sent as null.
    case nlohmann::json::value_t::binary:
      out.set_null_value(google::protobuf::NULL_VALUE);
      break;
  }
  return out;
}

nlohmann::json json_of_value(const google::protobuf::Value& value) {
  switch (value.kind_case()) {
    case google::protobuf::Value::kBoolValue:
      return value.bool_value();
    case google::protobuf::Value::kNumberValue: {
      const double n = value.number_value();
      // NaN and the infinities have no JSON form.
      if (!std::isfinite(n)) return nullptr;
      return n;
    }
    case google::protobuf::Value::kStringValue:
      return value.string_value();
    case google::protobuf::Value::kListValue: {
      // Starts as an explicit array, since a default json is null and an empty list would
      // otherwise come back as null.
      nlohmann::json list = nlohmann::json::array();
      for (const auto& item : value.list_value().values()) list.push_back(json_of_value(item));
      return list;
    }
    case google::protobuf::Value::kStructValue:
      return json_of(value.struct_value());
    // Covers both an explicit null and a Value with no kind set.
    default:
      return nullptr;
  }
}

// Visits the variant and fills the message member that matches the held type. The last branch
// hands whatever type is left to remote_widget_message, so a new kind needs its own branch before
// it.
pb::WidgetKind kind_message(const config::WidgetKind& kind) {
  pb::WidgetKind out;
  std::visit(
      [&out](const auto& params) {
        using T = std::decay_t<decltype(params)>;
        // The branches must be chosen at compile time, because each reads fields that the other
        // widget types do not have.
        if constexpr (std::is_same_v<T, config::ClockWidget>) {
          auto* m = out.mutable_clock();
          m->set_clock_style(static_cast<pb::ClockWidget::ClockStyle>(api_number(params.clock_style)));
          m->set_numbers_font_style(static_cast<pb::FontStyle>(api_number(params.numbers_font_style)));
          m->set_show_date(params.show_date);
          m->set_show_seconds(params.show_seconds);
          m->set_show_timezone(params.show_timezone);
          // Left unset when the clock has no timezone, which widget_kind_from_update tells apart
          // through has_timezone.
          if (params.timezone) m->set_timezone(std::string(params.timezone->name()));
        } else if constexpr (std::is_same_v<T, config::TickerBtcWidget>) {
          out.mutable_ticker_btc()->set_time_frame(
              static_cast<pb::TickerBtcWidget::TimeFrame>(api_number(params.time_frame)));
        } else if constexpr (std::is_same_v<T, config::BlockHeightWidget>) {
          auto* m = out.mutable_block_height();
          m->set_show_timestamp(params.show_timestamp);
          m->set_numbers_font_style(static_cast<pb::FontStyle>(api_number(params.numbers_font_style)));
        } else if constexpr (std::is_same_v<T, config::OrvanePoolWidget>) {
          auto* m = out.mutable_orvane_pool();
          m->set_orvane_pool_style(static_cast<pb::OrvanePoolWidget::OrvanePoolStyle>(api_number(params.pool_style)));
          m->set_time_frame(static_cast<pb::OrvanePoolWidget::TimeFrame>(api_number(params.chart_frame)));
          if (params.account_id) m->set_account_id(*params.account_id);
        } else if constexpr (std::is_same_v<T, config::RemoteImageWidget>) {
          auto* m = out.mutable_remote_image();
          m->set_url(params.url);
          m->set_refresh_duration_sec(static_cast<std::uint32_t>(params.refresh_duration.seconds));
        } else if constexpr (std::is_same_v<T, config::BlockchainDataWidget>) {
          // The call is needed although its result is dropped: it selects this member, and without
          // it the kind would look unset to the receiver.
          out.mutable_blockchain_data();
        } else {
          *out.mutable_remote_widget() = remote_widget_message(params);
        }
      },
      kind);
  return out;
}

}  // namespace

google::protobuf::Struct struct_of(const nlohmann::json& value) {
  // The guard matters for arrays, whose items() yields indexes as keys: [true] would otherwise
  // become a struct with the member "0".
  if (!value.is_object()) return {};
  return members_of(value);
}

nlohmann::json json_of(const google::protobuf::Struct& value) {
  // Starts as an explicit object so that a struct without fields gives {} and not null.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, member] : value.fields()) object[key] = json_of_value(member);
  return object;
}

// Copies the metadata as it is and passes the parameters through struct_of, so parameters that are
// not a JSON object arrive as an empty struct.
pb::RemoteWidget remote_widget_message(const config::RemoteWidget& widget) {
  pb::RemoteWidget out;
  out.set_name(widget.name);
  out.set_description(widget.description);
  out.set_widget_url(widget.widget_url);
  out.set_icon_url(widget.icon_url);
  *out.mutable_params() = struct_of(widget.params);
  return out;
}

pb::Widget widget_message(const config::Widget& widget) {
  pb::Widget out;
  out.set_id(widget.id);
  out.mutable_position()->set_row(widget.row);
  out.mutable_position()->set_col(widget.col);
  out.set_size(static_cast<pb::WidgetSize>(api_number(widget.size)));
  *out.mutable_kind() = kind_message(widget.kind);
  return out;
}

// The scene's kind decides the layout member: a fullscreen scene carries at most one widget, any
// other kind carries its whole widget list.
pb::Scene scene_message(const config::Scene& scene) {
  pb::Scene out;
  out.set_id(scene.id);
  out.set_enabled(scene.enabled);
  // Without a duration of its own the scene leaves the field unset instead of sending 0.
  if (scene.cycle_duration) out.set_cycle_duration_sec(static_cast<std::uint32_t>(scene.cycle_duration->seconds));
  if (scene.kind == config::SceneKind::Fullscreen) {
    // Selected before the check for widgets, so an empty fullscreen scene still tells the receiver
    // its layout.
    auto* fullscreen = out.mutable_fullscreen();
    // Takes the first widget in the container's order; further ones would not be sent.
    if (!scene.widgets.empty()) *fullscreen->mutable_widget() = widget_message(scene.widgets.begin()->second);
  } else {
    auto* combined = out.mutable_combined();
    for (const auto& [id, widget] : scene.widgets) *combined->add_widgets() = widget_message(widget);
  }
  return out;
}

pb::SceneCycling scene_cycling_message(const std::optional<config::SceneCycling>& cycling) {
  // A missing record is replaced by a default-constructed one, so the fields below are filled the
  // same way in both cases.
  const config::SceneCycling record = cycling.value_or(config::SceneCycling{});
  pb::SceneCycling out;
  out.set_automatic_cycling_enabled(record.automatic_cycling_enabled);
  out.set_automatic_cycling_default_duration_sec(
      static_cast<std::uint32_t>(record.automatic_cycling_default_duration.seconds));
  out.set_transition(static_cast<pb::SceneCyclingTransition>(api_number(record.transition)));
  return out;
}

// Rejects just the empty string; whether such a scene exists is left to the caller. The caller
// also names the field for the violation, while parse_widget_id has "id" fixed.
Checked<std::string> parse_scene_id(std::string_view field, const std::string& id) {
  if (id.empty()) return {std::nullopt, FieldViolations(std::string(field), "Invalid scene ID!")};
  return {id, {}};
}

Checked<std::string> parse_widget_id(const std::string& id) {
  if (id.empty()) return {std::nullopt, FieldViolations("id", "Invalid widget ID!")};
  return {id, {}};
}

Checked<config::WidgetSize> parse_widget_size(int size) {
  // Accepts 1 to 4. An unset size arrives as 0 and is reported like an unknown number such as 5.
  auto value = from_api<config::WidgetSize>(size, 4);
  if (!value) return {std::nullopt, FieldViolations("size", "Missing value!")};
  return {value, {}};
}

Checked<Position> parse_widget_position(const pb::WidgetPosition* position) {
  if (position == nullptr) return {std::nullopt, FieldViolations("position", "Missing value!")};
  // Both coordinates are checked before returning, so row 2 with column 4 yields two violations in
  // one reply.
  FieldViolations violations;
  // The upper bound in the text is exclusive: row 1 passes, row 2 does not. The same holds for
  // columns, where 3 is the last.
  if (position->row() >= 2) violations.add("position.row", "Out of range: 0..2");
  if (position->col() >= 4) violations.add("position.col", "Out of range: 0..4");
  if (!violations.empty()) return {std::nullopt, violations};
  // Narrowing must come after the range checks, as 256 would otherwise turn into 0 and pass for a
  // valid coordinate.
  return {Position{static_cast<std::uint8_t>(position->row()), static_cast<std::uint8_t>(position->col())}, {}};
}

namespace {

// Reads one enumerated parameter, recording ("path", "Missing value!") when
// the number names no value.
template <typename E>
E checked_enum(int number, int count, const char* path, FieldViolations& violations) {
  auto value = from_api<E>(number, count);
  if (!value) {
    violations.add(path, "Missing value!");
    // A placeholder that lets the caller go on and collect further violations. It must not be used
    // before the caller has seen that the violations are empty.
    return E{};
  }
  return *value;
}

}  // namespace

// Builds the record for the selected kind while gathering violations in v, and gives the record up
// at the end if there are any. A null kind is reported under "kind", a message with no member
// selected under "kind.value".
Checked<config::WidgetKind> widget_kind_from_update(const pb::WidgetKind* kind) {
  if (kind == nullptr) return {std::nullopt, FieldViolations("kind", "Missing value!")};
  FieldViolations v;
  config::WidgetKind out;
  switch (kind->value_case()) {
    case pb::WidgetKind::kClock: {
      const auto& m = kind->clock();
      config::ClockWidget c;
      // The count has to match the number of enumerators: with 3, a style numbered 4 is reported
      // as missing.
      c.clock_style = checked_enum<config::ClockStyle>(m.clock_style(), 3, "kind.clock.clock_style", v);
      c.numbers_font_style = checked_enum<config::FontStyle>(m.numbers_font_style(), 3, "kind.clock.numbers_font_style", v);
      c.show_date = m.show_date();
      c.show_seconds = m.show_seconds();
      c.show_timezone = m.show_timezone();
      // An absent timezone is accepted and leaves the default, but a name that from_name does not
      // know is a violation.
      if (m.has_timezone()) {
        auto zone = time::Timezone::from_name(m.timezone());
        if (zone) c.timezone = *zone;
        else v.add("kind.clock.timezone", "Invalid timezone!");
      }
      out = c;
      break;
    }
    case pb::WidgetKind::kTickerBtc:
      out = config::TickerBtcWidget{
          checked_enum<config::TimeFrame>(kind->ticker_btc().time_frame(), 10, "ticker_btc.time_frame", v)};
      break;
    case pb::WidgetKind::kBlockHeight: {
      config::BlockHeightWidget b;
      b.show_timestamp = kind->block_height().show_timestamp();
      b.numbers_font_style = checked_enum<config::FontStyle>(kind->block_height().numbers_font_style(), 3,
                                                             "block_height.numbers_font_style", v);
      out = b;
      break;
    }
    case pb::WidgetKind::kOrvanePool: {
      const auto& m = kind->orvane_pool();
      config::OrvanePoolWidget p;
      p.pool_style = checked_enum<config::OrvanePoolStyle>(m.orvane_pool_style(), 2, "orvane_pool.pool_style", v);
      p.chart_frame = checked_enum<config::ChartFrame>(m.time_frame(), 4, "orvane_pool.time_frame", v);
      // Absent and empty differ: no account id is allowed, while one that is present but empty is
      // a violation.
      if (m.has_account_id()) {
        if (m.account_id().empty()) v.add("orvane_pool.account_id", "Missing value!");
        else p.account_id = m.account_id();
      }
      out = p;
      break;
    }
    case pb::WidgetKind::kRemoteImage: {
      const auto& m = kind->remote_image();
      // The record is still built with the zero duration, but the check after the switch keeps it
      // from being returned.
      if (m.refresh_duration_sec() == 0) v.add("kind.remote_image.refresh_duration_sec", "Refresh duration cannot be zero!");
      out = config::RemoteImageWidget{m.url(), config::Duration::from_seconds(m.refresh_duration_sec())};
      break;
    }
    case pb::WidgetKind::kBlockchainData:
      out = config::BlockchainDataWidget{};
      break;
    case pb::WidgetKind::kRemoteWidget: {
      const auto& m = kind->remote_widget();
      // Absent parameters read as an empty struct, so the record then holds {} rather than null.
      out = config::RemoteWidget{m.name(), m.description(), m.widget_url(), m.icon_url(), json_of(m.params())};
      break;
    }
    default:
      return {std::nullopt, FieldViolations("kind.value", "Missing value!")};
  }
  // A record may contain placeholders from checked_enum, so it leaves this function only when v is
  // empty.
  if (!v.empty()) return {std::nullopt, v};
  return {std::move(out), {}};
}

// Reads just which member is selected; parameters sent along with it are ignored.
std::optional<config::WidgetKind> default_widget_kind(const pb::WidgetKind& kind) {
  switch (kind.value_case()) {
    case pb::WidgetKind::kClock: return config::ClockWidget{};
    case pb::WidgetKind::kTickerBtc: return config::TickerBtcWidget{};
    case pb::WidgetKind::kBlockHeight: return config::BlockHeightWidget{};
    case pb::WidgetKind::kOrvanePool: return config::OrvanePoolWidget{};
    case pb::WidgetKind::kRemoteImage:
      // 86'400 seconds is 24 × 60 × 60, one day. It must not be zero, a duration that
      // widget_kind_from_update refuses. The URL starts empty.
      return config::RemoteImageWidget{std::string(), config::Duration::from_seconds(86'400)};
    case pb::WidgetKind::kBlockchainData: return config::BlockchainDataWidget{};
    // Also reached when no member is selected, so none does not by itself mean a remote widget.
    default: return std::nullopt;
  }
}

}  // namespace dalk::api_handlers
