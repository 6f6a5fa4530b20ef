/*
 * Reads and writes string maps as JSON objects, and gives the output files one write step with
 * common error texts.
 */
#include "json_io.hpp"

#include "kelo/file.hpp"
#include "kelo/text.hpp"

namespace config_migration::json_io {

void StringMap::read(dalk::json::Reader& r, type& v) {
  if (r.peek() != '{') r.invalid_type("a map");
  r.begin_object();
  // Entries already in the map would otherwise survive beside the ones read.
  v.clear();
  std::string_view key;
  while (r.next_key(key)) {
    // The key is only a view, so it is copied before the reader moves on to the value.
    std::string name(key);
    r.colon();
    v.insert_or_assign(std::move(name), std::string(r.read_string()));
  }
}

void StringMap::write(dalk::json::Writer& w, const type& v) {
  w.begin_object();
  // A std::map iterates in key order, so "miner_pool_host_10" is written before
  // "miner_pool_host_2".
  for (const auto& [key, value] : v) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
}

dalk::Status write_output(const std::filesystem::path& path, std::string_view text) {
  auto written = kelo::write_file_atomic(path, text);
  if (written) return {};
  const std::string context = written.error().step == kelo::FileStep::Create ? "Can't create output file "
                                                                              : "Can't write json to output file ";
  return dalk::fail(context + kelo::display_path(path), written.error().cause);
}

}  // namespace config_migration::json_io
