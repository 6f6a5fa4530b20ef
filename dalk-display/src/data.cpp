/*
 * Reads chart records from parsed JSON into typed structs, returning an error that names the
 * offending field instead of throwing on a wrong type. read_record checks for an object and runs
 * the field readers in order; they find their key with field and convert arrays point by point.
 * Absent and null fields leave the optional empty, so only a present value of the wrong shape
 * fails.
 */
#include "dalk/display/data.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>


namespace dalk::display {

namespace {

using nlohmann::json;

// Field readers: each takes the object and a key and fills an optional, or
// fails naming the key.
const json* field(const json& object, const char* key) {
  // The pointer refers into `object` and is valid only while that value lives unchanged.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Error bad_field(const char* key, const char* expected) {
  return Error(fmt::format("field \"{}\": expected {}", key, expected));
}

template <typename Tag>
Result<SeriesPoint<Tag>> read_point(const json& value) {
  if (!value.is_object()) return fail("expected an object");
  auto x = value.find("x");
  auto y = value.find("y");
  if (x == value.end() || !x->is_string()) return tl::unexpected(bad_field("x", "a string"));
  // Integers pass this test as well and are converted to double.
  if (y == value.end() || !y->is_number()) return tl::unexpected(bad_field("y", "a number"));
  return SeriesPoint<Tag>{x->get<std::string>(), y->get<double>()};
}

template <typename Tag>
Status read_into(const json& object, const char* key, std::optional<std::vector<SeriesPoint<Tag>>>& out) {
  const json* v = field(object, key);
  if (!v) return {};
  if (!v->is_array()) return tl::unexpected(bad_field(key, "an array"));
  // Points gather in a local vector, so a bad element leaves `out` untouched. An empty array still
  // sets `out`, to an empty vector.
  std::vector<SeriesPoint<Tag>> points;
  points.reserve(v->size());
  for (const auto& element : *v) {
    auto point = read_point<Tag>(element);
    if (!point) return tl::unexpected(point.error().wrap(fmt::format("field \"{}\"", key)));
    points.push_back(std::move(*point));
  }
  out = std::move(points);
  return {};
}

Status require_object(const json& value) {
  if (!value.is_object()) return fail("expected a JSON object");
  return {};
}

// Runs each field reader in turn; the first failure ends the record.
template <typename Record, typename... Readers>
Result<Record> read_record(const json& value, Record record, Readers&&... readers) {
  if (auto s = require_object(value); !s) return tl::unexpected(s.error());
  // Readers run left to right; once one has failed, the rest are skipped and its error is kept.
  Status status;
  ((status = status ? readers(record) : status), ...);
  if (!status) return tl::unexpected(status.error());
  return record;
}

}  // namespace

// The member name doubles as the JSON key, so renaming a member changes what is read.
#define DALK_FIELD(name) [&](auto& r) { return read_into(value, #name, r.name); }

Result<BtcHistoryData> read_btc_history_data(const json& value) {
  return read_record(value, BtcHistoryData{}, DALK_FIELD(price));
}

Result<DiffHashrateData> read_diff_hashrate_data(const json& value) {
  // The series sits one level down under "global", so this field needs its own reader. An object
  // without "global" still sets `hashrate`, with an empty series inside.
  return read_record(value, DiffHashrateData{}, DALK_FIELD(difficulty), [&](DiffHashrateData& r) -> Status {
    const json* v = field(value, "hashrate");
    if (!v) return {};
    if (!v->is_object()) return tl::unexpected(bad_field("hashrate", "an object"));
    HashrateField inner;
    if (auto s = read_into(*v, "global", inner.global); !s) return tl::unexpected(s.error().wrap("field \"hashrate\""));
    r.hashrate = std::move(inner);
    return {};
  });
}

#undef DALK_FIELD

}  // namespace dalk::display
