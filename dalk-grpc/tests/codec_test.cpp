// The strict request decoder and the reply encoding, on raw bytes.
#include "dalk/grpc/codec.hpp"

#include "web/configuration.pb.h"
#include "web/initial_setup.pb.h"
#include "web/metadata.pb.h"
#include "web/network.pb.h"
#include "web/scene_management.pb.h"
#include "web/system.pb.h"
#include "web/upgrade.pb.h"

#include <google/protobuf/empty.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace dalk::grpc {
namespace {

namespace api = orvane::dalk::web;
namespace pb = google::protobuf;

// Varints carry seven bits a byte, lowest group first, with the high bit set on each byte except
// the last; 300 becomes AC 02. The last byte is appended outside the loop, so 0 still yields one
// 0x00 byte. key() and ld() build on this, which lets the tests compose wire bytes without the
// protobuf serializer.
std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}
// The shift binds tighter than the bar, so this is (field << 3) | wire_type: key(1, 0) is 0x08 and
// key(9, 3) is 0x4B. From field 16 on, the key takes two bytes or more.
std::string key(int field, int wire_type) { return varint(static_cast<std::uint64_t>(field) << 3 | wire_type); }
// Wire type 2: key, byte count, payload. ld(1, "x") is 0A 01 78. Calls nest from the inside out,
// so each outer length covers the complete inner field.
std::string ld(int field, const std::string& payload) { return key(field, 2) + varint(payload.size()) + payload; }
// Takes ints and casts them one by one, since byte values above 0x7F in a braced list of char
// could be rejected as narrowing.
std::string b(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}
// 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so the pair is invalid in any
// string field.
const std::string kBadUtf8 = b({0xC3, 0x28});

template <typename M>
std::string encode(const M& message) {
  std::string out;
  append_encoded(message, out);
  return out;
}

// Success comes back as a marker text, so input that is accepted by mistake shows up as a plain
// mismatch instead of a call to error() on a result that holds none.
std::string decode_error(pb::Message& message, const std::string& bytes) {
  auto result = decode_message(bytes, message);
  return result ? std::string("<decoded>") : result.error().text();
}

struct ErrorCase {
  std::string name;
  // A factory rather than a message: the table mixes message types, and each case decodes into a
  // new object held through the common base class.
  std::function<std::unique_ptr<pb::Message>()> make;
  std::string bytes;
  std::string expected;
};

template <typename M>
std::function<std::unique_ptr<pb::Message>()> type() {
  return [] { return std::make_unique<M>(); };
}

TEST(GrpcDecodeErrors, TextsNameTheFieldPathAndTheFault) {
  const std::string p = "failed to decode Protobuf message: ";
  std::string deep_group;
  // 101 start-group keys with no end, each opening a group inside the one before: one more than
  // the budget of 100. The depth error is expected, not one about the missing ends.
  for (int i = 0; i < 101; ++i) deep_group += key(9, 3);
  // Hand-written keys split as field << 3 | type: 0x0E is field 1 with type 6, 0x0C ends group 1,
  // and 0x0B 0x14 opens group 1 but ends group 2. Nine varint bytes hold 63 bits, so a tenth may
  // add only 1. In 0A 05 08 the nested message claims five bytes where one follows; in 0A 01 08 01
  // its single byte is the key, and the value lies past its end. Field paths run from the
  // innermost message outwards.
  const std::vector<ErrorCase> cases = {
      {"non-UTF-8 password", type<api::ChangePasswordRequest>(), ld(1, kBadUtf8),
       p + "ChangePasswordRequest.current_password: invalid string value: data is not UTF-8 encoded"},
      {"enum sent length-delimited", type<api::SetFirstDayOfWeekRequest>(), ld(1, "x"),
       p + "SetFirstDayOfWeekRequest.first_day_of_week: invalid wire type: LengthDelimited (expected Varint)"},
      {"bare wrapper names no field", type<pb::BoolValue>(), ld(1, ""),
       p + "invalid wire type: LengthDelimited (expected Varint)"},
      {"key above 32 bits", type<api::GetMetadataRequest>(), varint(1ull << 32), p + "invalid key value: 4294967296"},
      {"wire type 6", type<api::GetMetadataRequest>(), b({0x0E}), p + "invalid wire type value: 6"},
      {"wire type 7", type<api::SettingsRequest>(), b({0x0F}), p + "invalid wire type value: 7"},
      {"field number 0", type<api::GetMetadataRequest>(), b({0x00, 0x01}), p + "invalid tag value: 0"},
      {"varint of eleven bytes", type<api::SetTimeFormatRequest>(),
       b({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       p + "SetTimeFormatRequest.time_format: invalid varint"},
      {"tenth varint byte above 1", type<api::SetTimeFormatRequest>(),
       b({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),
       p + "SetTimeFormatRequest.time_format: invalid varint"},
      {"varint cut off", type<api::SetTimeFormatRequest>(), b({0x08, 0x80}),
       p + "SetTimeFormatRequest.time_format: invalid varint"},
      {"string past the end", type<api::PlaySoundRequest>(), b({0x0A, 0x05, 'a'}),
       p + "PlaySoundRequest.sound_id: buffer underflow"},
      {"empty nested message longer than the buffer", type<api::NetworkConfig>(), b({0x0A, 0x05, 0x08}),
       p + "NetworkConfig.protocol: buffer underflow"},
      {"field crossing the nested end", type<api::NetworkConfig>(), b({0x0A, 0x01, 0x08, 0x01}),
       p + "NetworkConfig.protocol: delimited length exceeded"},
      {"skipped fixed64 past the end", type<api::GetMetadataRequest>(), b({0x09, 1, 2, 3}), p + "buffer underflow"},
      {"end group without a start", type<api::GetMetadataRequest>(), b({0x0C}), p + "unexpected end group tag"},
      {"end group of another field", type<api::GetMetadataRequest>(), b({0x0B, 0x14}),
       p + "unexpected end group tag"},
      {"groups deeper than the budget", type<api::GetMetadataRequest>(), deep_group,
       p + "recursion limit reached"},
      {"failure deep in a widget kind", type<api::AddWidgetRequest>(), ld(4, ld(1, ld(6, kBadUtf8))),
       p + "ClockWidget.timezone: WidgetKind.value: AddWidgetRequest.kind: invalid string value: data is "
           "not UTF-8 encoded"},
      {"timezone id", type<api::SetTimezoneRequest>(), ld(1, kBadUtf8),
       p + "SetTimezoneRequest.id: invalid string value: data is not UTF-8 encoded"},
      {"time interval", type<api::TimeInterval>(), ld(2, kBadUtf8),
       p + "TimeInterval.to: invalid string value: data is not UTF-8 encoded"},
      {"optional enum wrong wire type", type<api::SetAutoUpgradeRequest>(), ld(2, ""),
       p + "SetAutoUpgradeRequest.frequency: invalid wire type: LengthDelimited (expected Varint)"},
      {"overlong UTF-8", type<api::PlaySoundRequest>(), ld(1, b({0xC0, 0x80})),
       p + "PlaySoundRequest.sound_id: invalid string value: data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    auto message = c.make();
    EXPECT_EQ(decode_error(*message, c.bytes), c.expected) << c.name;
  }
}

TEST(GrpcDecode, EmptyMessagesAcceptAnyWellFormedContent) {
  api::GetMetadataRequest request;
  EXPECT_TRUE(decode_message("", request));
  // A varint field 5, a string field 7 and a shallow group are skipped.
  EXPECT_TRUE(decode_message(key(5, 0) + varint(42) + ld(7, "text") + key(9, 3) + key(9, 4), request));
  // The unknown field 3 holds bytes that look like a message; it is stepped over by its length.
  pb::Empty empty;
  EXPECT_TRUE(decode_message(ld(3, ld(1, "nested")), empty));
}

TEST(GrpcDecode, EnumNumbersStayAsSent) {
  api::SetTimeFormatRequest request;
  ASSERT_TRUE(decode_message(key(1, 0) + varint(9), request));
  EXPECT_EQ(request.time_format(), 9);
  // -1 arrives as the ten-byte varint of its 64-bit sign extension.
  const std::string minus_one = key(1, 0) + varint(static_cast<std::uint64_t>(-1));
  // One key byte and ten varint bytes, because 64 bits at seven a byte need ten.
  ASSERT_EQ(minus_one.size(), 11u);
  ASSERT_TRUE(decode_message(minus_one, request));
  EXPECT_EQ(request.time_format(), -1);
  // Encoding sign-extends the 32-bit number again, so the bytes match the request exactly.
  EXPECT_EQ(encode(request), minus_one);

  api::SetAutoUpgradeRequest upgrade;
  ASSERT_TRUE(decode_message(key(2, 0) + varint(7), upgrade));
  // An enum number is kept as sent in an optional field too, and it sets presence.
  EXPECT_TRUE(upgrade.has_frequency());
  EXPECT_EQ(upgrade.frequency(), 7);
}

TEST(GrpcDecode, ScalarsKeepTheLowBitsAndTheLastOccurrence) {
  pb::UInt32Value value;
  // 2^32 + 100 does not fit 32 bits; the upper half is cut off and 100 remains, with no error.
  ASSERT_TRUE(decode_message(key(1, 0) + varint((1ull << 32) + 100), value));
  EXPECT_EQ(value.value(), 100u);

  api::PlaySoundRequest sound;
  // A repeated occurrence of a singular string replaces the earlier one; nothing is appended.
  ASSERT_TRUE(decode_message(ld(1, "first") + ld(1, "second"), sound));
  EXPECT_EQ(sound.sound_id(), "second");

  api::UpdateSceneRequest update;
  ASSERT_TRUE(decode_message("", update));
  EXPECT_EQ(update.id(), "");
  EXPECT_FALSE(update.enabled());
  // With no bytes at all, plain fields read as their defaults, while an optional field also
  // reports that it was absent.
  EXPECT_FALSE(update.has_cycle_duration_sec());
}

TEST(GrpcDecode, PresenceOfOptionalFields) {
  api::SettingsRequest settings;
  // Field 5 with length zero: sent but empty, which must stay distinct from not sent.
  ASSERT_TRUE(decode_message(ld(5, ""), settings));
  EXPECT_TRUE(settings.has_password());
  EXPECT_EQ(settings.password(), "");
  ASSERT_TRUE(decode_message(ld(2, "Europe/Prague"), settings));
  // The same object is decoded into again, and the password from the first call is gone:
  // decode_message starts from a cleared message and does not merge into the old content.
  EXPECT_FALSE(settings.has_password());

  api::SetAutoUpgradeRequest upgrade;
  // An explicit zero counts as present; the empty input below then resets it.
  ASSERT_TRUE(decode_message(key(3, 0) + varint(0), upgrade));
  EXPECT_TRUE(upgrade.has_hour());
  ASSERT_TRUE(decode_message("", upgrade));
  EXPECT_FALSE(upgrade.has_hour());
}

TEST(GrpcDecode, OneofLastMemberWinsAndTheSameMemberMerges) {
  api::AddWidgetRequest request;
  // clock, then ticker_btc: the ticker replaces the clock.
  ASSERT_TRUE(decode_message(ld(4, ld(1, key(1, 0) + varint(2))) + ld(4, ld(2, key(1, 0) + varint(3))), request));
  // Field 4 occurs twice, so both payloads go into one WidgetKind. Inside it the second oneof
  // member displaces the first, and only the ticker's time frame is left.
  ASSERT_EQ(request.kind().value_case(), api::WidgetKind::kTickerBtc);
  EXPECT_EQ(request.kind().ticker_btc().time_frame(), 3);

  // The clock twice: both occurrences' fields survive.
  ASSERT_TRUE(decode_message(ld(4, ld(1, key(1, 0) + varint(2))) + ld(4, ld(1, key(3, 0) + varint(1))), request));
  ASSERT_EQ(request.kind().value_case(), api::WidgetKind::kClock);
  // Style 2 comes from the first occurrence and the date flag from the second, so the second clock
  // did not start from a blank message.
  EXPECT_EQ(request.kind().clock().clock_style(), 2);
  EXPECT_TRUE(request.kind().clock().show_date());

  // A field beyond the kinds leaves the kind present and unset.
  ASSERT_TRUE(decode_message(ld(4, key(8, 0) + varint(1)), request));
  EXPECT_TRUE(request.has_kind());
  EXPECT_EQ(request.kind().value_case(), api::WidgetKind::VALUE_NOT_SET);

  api::NetworkConfig config;
  // An empty payload is enough to select a oneof member. Both orders are tried, so the outcome has
  // to depend on position and not on field number or content.
  ASSERT_TRUE(decode_message(ld(2, ld(1, "10.0.0.2")) + ld(1, ""), config));
  EXPECT_EQ(config.protocol_case(), api::NetworkConfig::kDhcp);
  ASSERT_TRUE(decode_message(ld(1, "") + ld(2, ld(1, "10.0.0.2")), config));
  EXPECT_EQ(config.protocol_case(), api::NetworkConfig::kStatic);
}

TEST(GrpcDecode, UnknownFieldsAreDroppedEverywhere) {
  api::AddWidgetRequest plain;
  api::AddWidgetRequest noisy;
  const std::string position = key(1, 0) + varint(2) + key(2, 0) + varint(1);
  ASSERT_TRUE(decode_message(ld(1, "scene") + ld(2, position) + key(3, 0) + varint(1), plain));
  // Adds an unknown fixed32 in front, an unknown fixed64 inside the nested position and an unknown
  // length-delimited field at the end, whose number 99 needs a two-byte key.
  ASSERT_TRUE(decode_message(key(15, 5) + "abcd" + ld(1, "scene") + ld(2, position + key(9, 1) + "12345678") +
                                 key(3, 0) + varint(1) + ld(99, "junk"),
                             noisy));
  // The protobuf serializer writes out unknown fields that a message has retained, so equal bytes
  // show that the decoder kept none, at the top or nested.
  EXPECT_EQ(noisy.SerializeAsString(), plain.SerializeAsString());
  EXPECT_EQ(encode(noisy), encode(plain));
}

// Struct nesting: every Struct, map entry and Value is one level below the
// request; `levels` counts the nested messages under AddWidgetRequest.
std::string widget_with_nesting(int levels) {
  // WidgetKind (1), RemoteWidget (2), then Struct, entry, Value, Struct, ...
  std::function<std::string(int, int)> build = [&](int level, int kind) -> std::string {
    // kind 0: Struct, 1: entry, 2: Value
    if (level == levels) {
      // The innermost message is given content that fits its kind, so the input stays well formed
      // and depth alone decides the result.
      if (kind == 1) return ld(1, "k");           // entry with a key only
      if (kind == 2) return key(1, 0) + varint(0);  // Value null_value
      return "";                                  // empty Struct
    }
    if (kind == 0) return ld(1, build(level + 1, 1));
    if (kind == 1) return ld(1, "k") + ld(2, build(level + 1, 2));
    // Field 5 of Value holds a nested Struct, which closes the cycle Struct, entry, Value.
    return ld(5, build(level + 1, 0));
  };
  // WidgetKind and RemoteWidget use up levels 1 and 2, so the first Struct is level 3. The
  // recursion stops only when level meets levels, so the argument must be at least 3.
  std::string params = build(3, 0);
  return ld(4, ld(7, ld(5, params)));
}

TEST(GrpcDecode, NestingBudgetIsOneHundredLevelsThroughStruct) {
  api::AddWidgetRequest request;
  // The innermost message is a Struct at 99, a map entry at 100 and a Value at 101, so the limit
  // is tried on different kinds of message.
  for (int levels : {99, 100}) {
    EXPECT_TRUE(decode_message(widget_with_nesting(levels), request)) << levels;
  }
  auto deep = decode_message(widget_with_nesting(101), request);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().description, "recursion limit reached");
  // The Value at level 101 sits in an entry of the Struct at 99, which itself hangs below a Value.
  // The entry adds no name of its own to the path.
  EXPECT_TRUE(deep.error().text().starts_with("failed to decode Protobuf message: Struct.fields: Value.kind: "))
      << deep.error().text();
  // The outermost names come last, after the repeated Struct and Value pairs.
  EXPECT_TRUE(deep.error().text().find("RemoteWidget.params: WidgetKind.value: AddWidgetRequest.kind: ") !=
              std::string::npos);
}

TEST(GrpcDecode, StructKeyGivenTwiceKeepsTheLastAndKeysAreWrittenInOrder) {
  // Builds one map entry: field 1 is the key, field 2 a Value whose number is a fixed64. The eight
  // bytes are copied in host order, which equals the wire order on a little-endian machine.
  auto entry = [](const std::string& k, double v) {
    std::string number = key(2, 1);
    number.append(reinterpret_cast<const char*>(&v), 8);
    return ld(1, ld(1, k) + ld(2, number));
  };
  api::AddWidgetRequest request;
  ASSERT_TRUE(decode_message(ld(4, ld(7, ld(5, entry("zeta", 1) + entry("alpha", 2) + entry("zeta", 3)))), request));
  const auto& params = request.kind().remote_widget().params();
  // Three entries with two distinct keys; the later "zeta" overwrites the value 1 with 3.
  ASSERT_EQ(params.fields().size(), 2u);
  EXPECT_EQ(params.fields().at("zeta").number_value(), 3);
  api::RemoteWidgetParamsResponse reply;
  *reply.mutable_remote_widget_params() = params;
  // "alpha" is written first although "zeta" arrived first, so the output follows key order and
  // not arrival.
  EXPECT_EQ(encode(reply), ld(1, entry("alpha", 2) + entry("zeta", 3)));
}

TEST(GrpcEncode, PresenceAndDefaultsFollowTheWriteRules) {
  api::GeneralSettingsDataResponse general;
  general.mutable_data_collection()->set_value(false);
  // 0x22 is field 4, length-delimited. The wrapper is present and therefore written, while the
  // false inside it is a default and left out, giving length 0.
  EXPECT_EQ(encode(general), b({0x22, 0x00}));
  general.mutable_data_collection()->set_value(true);
  EXPECT_EQ(encode(general), b({0x22, 0x02, 0x08, 0x01}));

  api::DisplaySettingsResponse display;
  // Merely calling the mutable accessor makes the submessage present, which is enough for it to be
  // written as empty.
  display.mutable_brightness();
  EXPECT_EQ(encode(display), b({0x0A, 0x00}));

  api::GetTimezoneResponse zone;
  zone.mutable_timezone();
  EXPECT_EQ(encode(zone), b({0x0A, 0x00}));
  zone.mutable_timezone()->set_id("UTC");
  zone.mutable_timezone()->set_label("UTC");
  EXPECT_EQ(encode(zone), ld(1, ld(1, "UTC") + ld(2, "UTC")));

  pb::BoolValue flag;
  // At the top level there is no enclosing key to show presence, so a false wrapper encodes to no
  // bytes at all.
  EXPECT_EQ(encode(flag), "");
  flag.set_value(true);
  EXPECT_EQ(encode(flag), b({0x08, 0x01}));

  api::ListSoundsResponse sounds;
  EXPECT_EQ(encode(sounds), "");
  sounds.add_sounds()->set_id("Beep");
  EXPECT_EQ(encode(sounds), ld(1, ld(1, "Beep")));

  api::Scene scene;
  scene.set_cycle_duration_sec(0);
  scene.mutable_fullscreen();
  // 18 00 is the optional duration, written although it is zero because it was set; 22 00 is the
  // empty fullscreen message.
  EXPECT_EQ(encode(scene), b({0x18, 0x00, 0x22, 0x00}));

  api::GetAutoUpgradeResponse upgrade;
  EXPECT_EQ(encode(upgrade), "");
  upgrade.set_enabled(true);
  upgrade.set_frequency(api::AUTO_UPGRADE_FREQUENCY_WEEKLY);
  upgrade.set_hour(3);
  upgrade.set_minute(0);
  // The pairs are fields 1 to 4 in order. The final 20 00 is the minute: set to zero, yet still
  // written because the field has presence.
  EXPECT_EQ(encode(upgrade), b({0x08, 0x01, 0x10, 0x02, 0x18, 0x03, 0x20, 0x00}));
}

TEST(GrpcEncode, NegativeZeroFloatsAreLeftOutLikeZero) {
  api::DownloadFirmwareResponse item;
  item.mutable_download_progress()->set_downloaded_mb(1.5f);
  item.mutable_download_progress()->set_total_mb(10.0f);
  // The outer 0A 0A is field 1 with ten bytes. Inside, 0D and 15 are fields 1 and 2 as fixed32,
  // followed by 1.5 (3FC00000) and 10 (41200000) in little-endian order.
  EXPECT_EQ(encode(item), b({0x0A, 0x0A, 0x0D, 0x00, 0x00, 0xC0, 0x3F, 0x15, 0x00, 0x00, 0x20, 0x41}));

  item.mutable_download_progress()->set_downloaded_mb(-0.0f);
  item.mutable_download_progress()->set_total_mb(-0.0f);
  // -0.0 equals zero but has its sign bit set, so a test on the bits sees a non-zero value. This
  // pass edits the message in place and must run before encoding; the progress message itself
  // stays present, hence 0A 00.
  clear_negative_zeros(item);
  EXPECT_EQ(encode(item), b({0x0A, 0x00}));
}

}  // namespace
}  // namespace dalk::grpc
