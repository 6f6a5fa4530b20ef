#include "kelo/config_migration/factory_config.hpp"

#include "json_io.hpp"
#include "kelo/file.hpp"
#include "kelo/text.hpp"

#include <nlohmann/json.hpp>

namespace config_migration {

namespace fs = std::filesystem;

namespace {

dalk::Result<KeloFactoryConfig> from_json(const nlohmann::json& doc) {
  nlohmann::json version, env;
  if (doc.is_array()) {
    // A record may also be given as the array of its fields.
    if (doc.size() != 2) {
      return dalk::fail("invalid length " + std::to_string(doc.size()) +
                        ", expected struct KeloFactoryConfig with 2 elements");
    }
    version = doc[0];
    env = doc[1];
  } else if (doc.is_object()) {
    if (!doc.contains("version")) return dalk::fail("missing field `version`");
    if (!doc.contains("env")) return dalk::fail("missing field `env`");
    version = doc["version"];
    env = doc["env"];
  } else {
    return dalk::fail("invalid type: " + json_io::type_name(doc) + ", expected struct KeloFactoryConfig");
  }
  if (!version.is_string()) return dalk::fail("invalid type: " + json_io::type_name(version) + ", expected a string");
  if (!env.is_object()) return dalk::fail("invalid type: " + json_io::type_name(env) + ", expected a map");
  KeloFactoryConfig config{version.get<std::string>(), {}};
  for (const auto& [key, value] : env.items()) {
    if (!value.is_string()) return dalk::fail("invalid type: " + json_io::type_name(value) + ", expected a string");
    config.env[key] = value.get<std::string>();
  }
  return config;
}

}  // namespace

KeloFactoryConfig default_factory_env() { return KeloFactoryConfig{"1.0", {{"miner_psu_power_limit", "default"}}}; }

std::string to_json_text(const KeloFactoryConfig& config) {
  nlohmann::ordered_json doc;
  doc["version"] = config.version;
  doc["env"] = nlohmann::ordered_json::object();
  for (const auto& [key, value] : config.env) doc["env"][key] = value;
  return doc.dump(2);
}

dalk::Status write_factory_config(const KeloFactoryConfig& config, const fs::path& path) {
  return json_io::write_output(path, to_json_text(config));
}

dalk::Result<KeloFactoryConfig> read_factory_config(const fs::path& path) {
  auto text = kelo::read_whole_file(path);
  if (!text) {
    const std::string context = text.error().step == kelo::FileStep::Open ? "Can't open file " : "Can't read json from file ";
    return dalk::fail(context + kelo::display_path(path), text.error().cause);
  }
  auto config = json_io::parse(*text, {""}).and_then(from_json);
  if (!config) return dalk::fail("Can't read json from file " + kelo::display_path(path), config.error());
  return config;
}

}  // namespace config_migration
