#pragma once
// The factory configuration file: a version and a flat map of environment
// variables. Written by create-factory-conf, read back by print-env.

#include "dalk/shared/error.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace config_migration {

struct KeloFactoryConfig {
  std::string version;
  // Keys are unique; readers must not depend on their order in the file.
  std::map<std::string, std::string> env;
};

KeloFactoryConfig default_factory_env();

// Pretty-printed JSON, two-space indent, no final newline.
std::string to_json_text(const KeloFactoryConfig& config);

dalk::Status write_factory_config(const KeloFactoryConfig& config, const std::filesystem::path& path);
dalk::Result<KeloFactoryConfig> read_factory_config(const std::filesystem::path& path);

}  // namespace config_migration
