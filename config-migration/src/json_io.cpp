#include "json_io.hpp"

#include "kelo/file.hpp"
#include "kelo/text.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace config_migration::json_io {

namespace {

struct DuplicateField : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Frame {
  bool object;
  std::string path;
  std::string last_key;
  std::set<std::string> keys;
};

std::string without_prefix(const std::string& what) {
  // nlohmann's messages start with "[json.exception.<kind>.<id>] ".
  if (!what.empty() && what.front() == '[') {
    if (const auto close = what.find("] "); close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

}  // namespace

dalk::Result<nlohmann::json> parse(std::string_view text, const std::vector<std::string>& record_paths) {
  std::vector<Frame> stack;
  const auto child_path = [&]() -> std::string {
    if (stack.empty()) return "";
    const Frame& parent = stack.back();
    const std::string step = parent.object ? parent.last_key : "[]";
    return parent.path.empty() ? step : parent.path + "/" + step;
  };
  nlohmann::json::parser_callback_t callback = [&](int, nlohmann::json::parse_event_t event,
                                                   nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start: {
        std::string path = child_path();
        stack.push_back(Frame{event == E::object_start, std::move(path), {}, {}});
        break;
      }
      case E::object_end:
      case E::array_end:
        stack.pop_back();
        break;
      case E::key: {
        Frame& frame = stack.back();
        frame.last_key = parsed.get<std::string>();
        const bool record =
            std::find(record_paths.begin(), record_paths.end(), frame.path) != record_paths.end();
        if (record && !frame.keys.insert(frame.last_key).second) {
          throw DuplicateField("duplicate field `" + frame.last_key + "`");
        }
        break;
      }
      case E::value:
        break;
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateField& e) {
    return dalk::fail(e.what());
  } catch (const nlohmann::json::exception& e) {
    return dalk::fail(without_prefix(e.what()));
  }
}

std::string type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

dalk::Result<std::string> string_field(const nlohmann::json& object, const std::string& name) {
  const auto it = object.find(name);
  if (it == object.end()) return dalk::fail("missing field `" + name + "`");
  if (!it->is_string()) return dalk::fail("invalid type: " + type_name(*it) + ", expected a string");
  return it->get<std::string>();
}

dalk::Status write_output(const std::filesystem::path& path, std::string_view text) {
  auto written = kelo::write_file_atomic(path, text);
  if (written) return {};
  const std::string context = written.error().step == kelo::FileStep::Create ? "Can't create output file "
                                                                              : "Can't write json to output file ";
  return dalk::fail(context + kelo::display_path(path), written.error().cause);
}

}  // namespace config_migration::json_io
