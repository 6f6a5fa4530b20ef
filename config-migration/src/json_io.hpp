#pragma once
// JSON input and output files of the conversion. Parsing for records: a repeated field of a record is an error, as is
// anything after the document; messages name the problem plainly.

#include "dalk/shared/error.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace config_migration::json_io {

// `record_paths` names the objects whose keys are record fields: "" is the
// top-level object, "pools/[]" every object in the array under "pools".
dalk::Result<nlohmann::json> parse(std::string_view text, const std::vector<std::string>& record_paths);

std::string type_name(const nlohmann::json& value);
// "missing field `name`" or "invalid type: ..., expected a string".
dalk::Result<std::string> string_field(const nlohmann::json& object, const std::string& name);

// Writes a finished document to an output file, failing with "Can't create
// output file " or "Can't write json to output file " and the path.
dalk::Status write_output(const std::filesystem::path& path, std::string_view text);

}  // namespace config_migration::json_io
