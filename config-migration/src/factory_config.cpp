/*
 * Turns the factory configuration into JSON text and back through one codec, so writing and
 * reading agree on the member names. Writing builds the whole text first and hands it to the
 * shared output step; reading loads the whole file before decoding it. Failures come back with the
 * path in the message and the underlying error as the cause.
 */
#include "kelo/config_migration/factory_config.hpp"

#include "json_io.hpp"
#include "kelo/file.hpp"
#include "kelo/text.hpp"


namespace config_migration {

namespace fs = std::filesystem;

namespace {

constexpr auto kFactoryRecord = dalk::json::record<KeloFactoryConfig>(
    "KeloFactoryConfig", dalk::json::field<&KeloFactoryConfig::version, dalk::json::String>("version"),
    dalk::json::field<&KeloFactoryConfig::env, json_io::StringMap>("env"));
using FactoryCodec = dalk::json::Nested<kFactoryRecord>;

}  // namespace

// build_factory_env spells out the same version and power limit for itself, so change both
// together.
KeloFactoryConfig default_factory_env() { return KeloFactoryConfig{"1.0", {{"miner_psu_power_limit", "default"}}}; }

std::string to_json_text(const KeloFactoryConfig& config) { return dalk::json::write_document<FactoryCodec>(config); }

dalk::Status write_factory_config(const KeloFactoryConfig& config, const fs::path& path) {
  return json_io::write_output(path, to_json_text(config));
}

dalk::Result<KeloFactoryConfig> read_factory_config(const fs::path& path) {
  auto text = kelo::read_whole_file(path);
  if (!text) {
    // Only a failed open has its own wording; a failed read shares its text with the decoding
    // failure below.
    const std::string context = text.error().step == kelo::FileStep::Open ? "Can't open file " : "Can't read json from file ";
    return dalk::fail(context + kelo::display_path(path), text.error().cause);
  }
  auto config = dalk::json::read_document<FactoryCodec>(*text);
  if (!config) return dalk::fail("Can't read json from file " + kelo::display_path(path), config.error());
  return config;
}

}  // namespace config_migration
