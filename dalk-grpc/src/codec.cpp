/*
 * Decodes Protobuf messages from their wire bytes by hand and encodes them through the Protobuf
 * library. decode_message clears the target and runs a Decoder over the bytes, which sets fields
 * by reflection and goes back into read_message for nested messages with a smaller budget. An
 * error is thrown as a Failure that gathers message and field names on its way up, and
 * decode_message returns it as a DecodeError. Before encoding, clear_negative_zeros has to run on
 * its own, because append_encoded takes a const message and changes no values.
 */
#include "dalk/grpc/codec.hpp"

#include "dalk/shared/utf8.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace dalk::grpc {

namespace pb = google::protobuf;

// Context is printed in the order it was added, innermost first. If field id of Inner fails inside
// field inner of Outer, the text holds "Inner.id: Outer.inner: " before the description.
std::string DecodeError::text() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : context) {
    out += message;
    out += '.';
    out += field;
    out += ": ";
  }
  out += description;
  return out;
}

namespace {

enum WireType : std::uint32_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

const char* wire_type_name(std::uint32_t wire_type) {
  switch (wire_type) {
    case kVarint: return "Varint";
    case kSixtyFourBit: return "SixtyFourBit";
    case kLengthDelimited: return "LengthDelimited";
    case kStartGroup: return "StartGroup";
    case kEndGroup: return "EndGroup";
    // read_key has refused wire types above 5, so 5 is the one value left here.
    default: return "ThirtyTwoBit";
  }
}

// Thrown inside the decoder only; each level adds its context on the way out.
struct Failure {
  DecodeError error;
};

// Starts with an empty context. Being noreturn, it may stand at the end of a function that has to
// return a value.
[[noreturn]] void fail(std::string description) { throw Failure{DecodeError{std::move(description), {}}}; }

// Messages whose decoding adds no (message, field) pair: the wrapper types
// travel as plain values, and map entries are part of their map field.
bool adds_context(const pb::Descriptor* descriptor) {
  if (descriptor->options().map_entry()) return false;
  if (descriptor->file()->package() != "google.protobuf") return true;
  const std::string& name = descriptor->name();
  return !(name == "DoubleValue" || name == "FloatValue" || name == "Int64Value" ||
           name == "UInt64Value" || name == "Int32Value" || name == "UInt32Value" ||
           name == "BoolValue" || name == "StringValue" || name == "BytesValue");
}

// A cursor over borrowed bytes, which must outlive it. p_ moves forward only and stays at or
// before end_, as each read checks what remains before it advances. Limits of nested messages are
// checked afterwards by read_field.
class Decoder {
 public:
  Decoder(const unsigned char* begin, const unsigned char* end) : p_(begin), end_(end) {}

  // Reads fields until p_ reaches limit. The budget counts the nesting still allowed: at 0 a
  // message can read its scalars and strings, but a nested message or an unknown field fails.
  void read_message(pb::Message& message, const unsigned char* limit, int budget) {
    const pb::Descriptor* descriptor = message.GetDescriptor();
    const bool context = adds_context(descriptor);
    while (p_ < limit) {
      auto [tag, wire_type] = read_key();
      const pb::FieldDescriptor* field = descriptor->FindFieldByNumber(static_cast<int>(tag));
      if (field == nullptr) {
        // Unknown fields are checked for form and then dropped; they are not kept in the message.
        skip_field(wire_type, tag, budget);
        continue;
      }
      try {
        read_field(message, field, wire_type, budget);
      } catch (Failure& failure) {
        if (context) {
          // A member of a oneof is reported under the name of the oneof. Fields made synthetic
          // oneofs by `optional` keep their own name.
          const pb::OneofDescriptor* oneof = field->real_containing_oneof();
          failure.error.context.emplace_back(descriptor->name(),
                                             oneof != nullptr ? oneof->name() : field->name());
        }
        throw;
      }
    }
  }

  const unsigned char* position() const { return p_; }

 private:
  // Seven bits per byte, lowest group first. The bytes E8 07 give 0x68 + (7 << 7) = 104 + 896 =
  // 1000.
  std::uint64_t read_varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (p_ == end_) fail("invalid varint");
      unsigned char byte = *p_++;
      // Nine bytes fill 63 bits, so the tenth may add one bit. A larger value would overflow, and
      // a continuation bit here is refused by the same test.
      if (i == 9 && byte > 1) fail("invalid varint");
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    fail("invalid varint");
  }

  // Splits a key into field number and wire type: 0x12 is 18, so 18 >> 3 = 2 and 18 & 7 = 2, field
  // 2 with a length. Keys above 32 bits are refused, so the field number fits in 29 bits and the
  // later cast to int is exact.
  std::pair<std::uint32_t, std::uint32_t> read_key() {
    std::uint64_t key = read_varint();
    if (key > 0xFFFFFFFFull) fail(fmt::format("invalid key value: {}", key));
    auto wire_type = static_cast<std::uint32_t>(key & 7);
    if (wire_type > kThirtyTwoBit) fail(fmt::format("invalid wire type value: {}", wire_type));
    auto tag = static_cast<std::uint32_t>(key >> 3);
    if (tag == 0) fail("invalid tag value: 0");
    return {tag, wire_type};
  }

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  const unsigned char* take(std::size_t n) {
    // Compares counts before moving the pointer, so a huge n cannot carry p_ past end_.
    if (n > remaining()) fail("buffer underflow");
    const unsigned char* start = p_;
    p_ += n;
    return start;
  }

  std::size_t read_length() {
    std::uint64_t length = read_varint();
    // Compared while still 64 bits wide, before the cast to size_t could cut it. Callers can then
    // add the length to p_ without leaving the buffer.
    if (length > remaining()) fail("buffer underflow");
    return static_cast<std::size_t>(length);
  }

  template <typename T>
  T read_fixed() {
    T value;
    // Copied because p_ can stand at any alignment.
    std::memcpy(&value, take(sizeof(T)), sizeof(T));
    return value;
  }

  static void expect(std::uint32_t expected, std::uint32_t actual) {
    if (expected != actual) {
      fail(fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual),
                       wire_type_name(expected)));
    }
  }

  // Moves past one field without storing it. The bytes must still be well formed, and each group
  // inside a group costs one step of the budget, which bounds the recursion.
  void skip_field(std::uint32_t wire_type, std::uint32_t tag, int budget) {
    if (budget <= 0) fail("recursion limit reached");
    switch (wire_type) {
      case kVarint: read_varint(); break;
      case kSixtyFourBit: take(8); break;
      case kThirtyTwoBit: take(4); break;
      case kLengthDelimited: take(read_length()); break;
      case kStartGroup:
        while (true) {
          auto [inner_tag, inner_type] = read_key();
          if (inner_type == kEndGroup) {
            // A group ends at the end tag with its own field number. Groups inside it were
            // consumed with their end tags by the recursive call, so any other number here is an
            // error.
            if (inner_tag != tag) fail("unexpected end group tag");
            break;
          }
          skip_field(inner_type, inner_tag, budget - 1);
        }
        break;
      default: fail("unexpected end group tag");
    }
  }

  // The wire type of a single value. Types not listed, such as integers, bool and enum, travel as
  // varints.
  static std::uint32_t scalar_wire_type(pb::FieldDescriptor::Type type) {
    switch (type) {
      case pb::FieldDescriptor::TYPE_DOUBLE:
      case pb::FieldDescriptor::TYPE_FIXED64:
      case pb::FieldDescriptor::TYPE_SFIXED64: return kSixtyFourBit;
      case pb::FieldDescriptor::TYPE_FLOAT:
      case pb::FieldDescriptor::TYPE_FIXED32:
      case pb::FieldDescriptor::TYPE_SFIXED32: return kThirtyTwoBit;
      case pb::FieldDescriptor::TYPE_STRING:
      case pb::FieldDescriptor::TYPE_BYTES:
      case pb::FieldDescriptor::TYPE_MESSAGE: return kLengthDelimited;
      case pb::FieldDescriptor::TYPE_GROUP: return kStartGroup;
      default: return kVarint;
    }
  }

  // Checks the wire type against the declared type and stores the value. Messages and strings are
  // handled first, so the packed branch below sees numbers, bools and enums only.
  void read_field(pb::Message& message, const pb::FieldDescriptor* field, std::uint32_t wire_type,
                  int budget) {
    const pb::Reflection* reflection = message.GetReflection();
    const auto type = field->type();
    if (type == pb::FieldDescriptor::TYPE_MESSAGE) {
      expect(kLengthDelimited, wire_type);
      if (budget <= 0) fail("recursion limit reached");
      std::size_t length = read_length();
      const unsigned char* limit = p_ + length;
      // A singular message field that comes twice is merged into the same object, while a repeated
      // one gets a new element each time.
      pb::Message* nested = field->is_repeated() ? reflection->AddMessage(&message, field)
                                                 : reflection->MutableMessage(&message, field);
      read_message(*nested, limit, budget - 1);
      // Reads inside are bounded by end_, not by limit, so the last field can run over. With
      // length 2 and bytes 08 80, then 01 outside, the varint takes the 01 and p_ ends at limit +
      // 1.
      if (p_ != limit) fail("delimited length exceeded");
      return;
    }
    if (type == pb::FieldDescriptor::TYPE_GROUP) fail("unexpected end group tag");
    if (type == pb::FieldDescriptor::TYPE_STRING || type == pb::FieldDescriptor::TYPE_BYTES) {
      expect(kLengthDelimited, wire_type);
      std::size_t length = read_length();
      const unsigned char* data = take(length);
      // Bytes fields skip this check and take any content.
      if (type == pb::FieldDescriptor::TYPE_STRING && !utf8::is_valid(std::string_view(reinterpret_cast<const char*>(data), length))) {
        fail("invalid string value: data is not UTF-8 encoded");
      }
      std::string value(reinterpret_cast<const char*>(data), length);
      if (field->is_repeated()) {
        reflection->AddString(&message, field, std::move(value));
      } else {
        reflection->SetString(&message, field, std::move(value));
      }
      return;
    }
    const std::uint32_t expected = scalar_wire_type(type);
    // Repeated numbers are accepted packed into one block or one per key, whatever the schema says
    // about packing.
    if (field->is_repeated() && wire_type == kLengthDelimited) {
      std::size_t length = read_length();
      const unsigned char* limit = p_ + length;
      while (p_ < limit) read_scalar(message, field);
      // The last value may cross the end: a block of 6 bytes holding fixed32 values reads 4 + 4
      // and stops at 8.
      if (p_ != limit) fail("delimited length exceeded");
      return;
    }
    expect(expected, wire_type);
    read_scalar(message, field);
  }

  void read_scalar(pb::Message& message, const pb::FieldDescriptor* field) {
    const pb::Reflection* r = message.GetReflection();
    const bool repeated = field->is_repeated();
    switch (field->type()) {
      case pb::FieldDescriptor::TYPE_DOUBLE: {
        auto v = read_fixed<double>();
        repeated ? r->AddDouble(&message, field, v) : r->SetDouble(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_FLOAT: {
        auto v = read_fixed<float>();
        repeated ? r->AddFloat(&message, field, v) : r->SetFloat(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_FIXED64: {
        auto v = read_fixed<std::uint64_t>();
        repeated ? r->AddUInt64(&message, field, v) : r->SetUInt64(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_SFIXED64: {
        auto v = read_fixed<std::int64_t>();
        repeated ? r->AddInt64(&message, field, v) : r->SetInt64(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_FIXED32: {
        auto v = read_fixed<std::uint32_t>();
        repeated ? r->AddUInt32(&message, field, v) : r->SetUInt32(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_SFIXED32: {
        auto v = read_fixed<std::int32_t>();
        repeated ? r->AddInt32(&message, field, v) : r->SetInt32(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_BOOL: {
        // Any value other than zero is true, not just 1.
        bool v = read_varint() != 0;
        repeated ? r->AddBool(&message, field, v) : r->SetBool(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_UINT32: {
        // Higher bits are dropped, not refused: 2^32 + 5 is read as 5.
        auto v = static_cast<std::uint32_t>(read_varint());
        repeated ? r->AddUInt32(&message, field, v) : r->SetUInt32(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_INT32: {
        // A negative int32 is sent as a 64-bit varint; -1 comes as ten bytes, and its low 32 bits
        // give -1 again.
        auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(read_varint()));
        repeated ? r->AddInt32(&message, field, v) : r->SetInt32(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_ENUM: {
        // Open enums: the low 32 bits as a signed number, named or not.
        auto v = static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(read_varint())));
        repeated ? r->AddEnumValue(&message, field, v) : r->SetEnumValue(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_UINT64: {
        auto v = read_varint();
        repeated ? r->AddUInt64(&message, field, v) : r->SetUInt64(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_INT64: {
        auto v = static_cast<std::int64_t>(read_varint());
        repeated ? r->AddInt64(&message, field, v) : r->SetInt64(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_SINT32: {
        auto u = static_cast<std::uint32_t>(read_varint());
        // Zigzag: the lowest bit is the sign. For u = 3, 1 ^ 0xFFFFFFFF is -2; for u = 4, 2 ^ 0 is
        // 2.
        auto v = static_cast<std::int32_t>((u >> 1) ^ (~(u & 1) + 1));
        repeated ? r->AddInt32(&message, field, v) : r->SetInt32(&message, field, v);
        break;
      }
      case pb::FieldDescriptor::TYPE_SINT64: {
        auto u = read_varint();
        auto v = static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
        repeated ? r->AddInt64(&message, field, v) : r->SetInt64(&message, field, v);
        break;
      }
      default: fail("invalid wire type value: 0");
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

// Whether a message type, or any message below it, has a float or double
// field without presence (written only when not zero).
bool has_zero_omitted_float(const pb::Descriptor* descriptor, int depth = 0) {
  // Message types can contain themselves, so the walk needs a fixed depth to end.
  if (depth > 32) return false;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const pb::FieldDescriptor* field = descriptor->field(i);
    auto cpp = field->cpp_type();
    if ((cpp == pb::FieldDescriptor::CPPTYPE_FLOAT || cpp == pb::FieldDescriptor::CPPTYPE_DOUBLE) &&
        !field->is_repeated() && !field->has_presence()) {
      return true;
    }
    if (cpp == pb::FieldDescriptor::CPPTYPE_MESSAGE &&
        has_zero_omitted_float(field->message_type(), depth + 1)) {
      return true;
    }
  }
  return false;
}

// Remembers the answer per message type, because the walk over a type's fields would otherwise run
// for each message sent.
bool needs_zero_pass(const pb::Descriptor* descriptor) {
  static std::shared_mutex mutex;
  static std::unordered_map<const pb::Descriptor*, bool> cache;
  {
    std::shared_lock lock(mutex);
    if (auto it = cache.find(descriptor); it != cache.end()) return it->second;
  }
  bool needed = has_zero_omitted_float(descriptor);
  // The walk runs without a lock, so two threads may do it for the same type. They get the same
  // answer, and emplace keeps the first entry.
  std::unique_lock lock(mutex);
  cache.emplace(descriptor, needed);
  return needed;
}

// Goes through the message and the messages set below it, changing nothing but negative zeros in
// float and double fields without presence.
void clear_zeros(pb::Message& message) {
  const pb::Descriptor* descriptor = message.GetDescriptor();
  const pb::Reflection* r = message.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const pb::FieldDescriptor* field = descriptor->field(i);
    auto cpp = field->cpp_type();
    if (!field->is_repeated() && !field->has_presence()) {
      if (cpp == pb::FieldDescriptor::CPPTYPE_FLOAT) {
        float v = r->GetFloat(message, field);
        // -0.0 == 0.0 holds, so the sign bit has to tell them apart. After the change the field
        // counts as zero and is left out of the encoding.
        if (v == 0.0f && std::signbit(v)) r->SetFloat(&message, field, 0.0f);
      } else if (cpp == pb::FieldDescriptor::CPPTYPE_DOUBLE) {
        double v = r->GetDouble(message, field);
        if (v == 0.0 && std::signbit(v)) r->SetDouble(&message, field, 0.0);
      }
      // Singular message fields have presence, so what ends here is a plain value with nothing
      // below it.
      continue;
    }
    // Skips whole subtrees whose type cannot hold such a field.
    if (cpp != pb::FieldDescriptor::CPPTYPE_MESSAGE || !needs_zero_pass(field->message_type())) continue;
    if (field->is_repeated()) {
      for (int k = 0; k < r->FieldSize(message, field); ++k) {
        clear_zeros(*r->MutableRepeatedMessage(&message, field, k));
      }
    } else if (r->HasField(message, field)) {
      clear_zeros(*r->MutableMessage(&message, field));
    }
  }
}

}  // namespace

// Replaces the content of `message`. After an error it keeps the fields read before the failure,
// so callers should not use it then.
tl::expected<void, DecodeError> decode_message(std::string_view bytes, pb::Message& message) {
  message.Clear();
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  Decoder decoder(begin, end);
  try {
    decoder.read_message(message, end, kRecursionLimit);
  } catch (Failure& failure) {
    return tl::unexpected(std::move(failure.error));
  }
  return {};
}

void clear_negative_zeros(pb::Message& message) {
  if (needs_zero_pass(message.GetDescriptor())) clear_zeros(message);
}

// Adds the encoding behind what `out` already holds, which lets append_frame put its header room
// in front.
void append_encoded(const pb::Message& message, std::string& out) {
  // ByteSizeLong also stores the sizes of nested messages that SerializeWithCachedSizes uses, so
  // the message must not change between the two calls.
  const std::size_t size = message.ByteSizeLong();
  const std::size_t offset = out.size();
  out.resize(offset + size);
  pb::io::ArrayOutputStream array(out.data() + offset, static_cast<int>(size));
  pb::io::CodedOutputStream stream(&array);
  // Map entries (the keys of a Struct) in key order, not hash order.
  stream.SetSerializationDeterministic(true);
  message.SerializeWithCachedSizes(&stream);
}

}  // namespace dalk::grpc
