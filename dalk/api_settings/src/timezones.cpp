/*
 * Converts time zones to the API's form, one at a time or as the whole table.
 */
#include "timezones.hpp"

#include <chrono>
#include <string>

namespace dalk::api_settings {
namespace {

// The instant is a parameter because a zone's offset varies over the year: Europe/Prague is one
// hour ahead of UTC in January and two in July.
orvane::dalk::web::Timezone convert(const time::Timezone& zone, time::SysTime at) {
  orvane::dalk::web::Timezone out;
  out.set_id(std::string(zone.name()));
  out.set_label(std::string(zone.name()));
  out.set_offset(time::format_utc_offset(zone.utc_offset_at(at)));
  return out;
}

}  // namespace

orvane::dalk::web::Timezone to_proto_timezone(const time::Timezone& zone) {
  return convert(zone, std::chrono::system_clock::now());
}

void add_all_timezones(google::protobuf::RepeatedPtrField<orvane::dalk::web::Timezone>& out) {
  // Read once, so the whole list describes one instant even if an offset changes while it is
  // built.
  const auto now = std::chrono::system_clock::now();
  const auto& table = time::timezone_table();
  out.Reserve(static_cast<int>(table.size()));
  for (const auto& zone : table) *out.Add() = convert(zone, now);
}

}  // namespace dalk::api_settings
