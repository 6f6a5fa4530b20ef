#pragma once
// JSON files of the conversion: the records' codecs and the output step.

#include "dalk/json/record.hpp"
#include "dalk/shared/error.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace config_migration::json_io {

// An object of text values; of two members with one key the later stays.
struct StringMap {
  using type = std::map<std::string, std::string>;
  static void read(dalk::json::Reader& r, type& v);
  static void write(dalk::json::Writer& w, const type& v);
};

// Writes a finished document to an output file, failing with "Can't create
// output file " or "Can't write json to output file " and the path.
dalk::Status write_output(const std::filesystem::path& path, std::string_view text);

}  // namespace config_migration::json_io
