#pragma once
// Pool settings of an Antminer's stock firmware, carried over into the
// stock and factory configuration files.

#include "kelo/config_migration/factory_config.hpp"
#include "dalk/shared/url.hpp"

#include "dalk/shared/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace config_migration {

struct Pool {
  std::string url;
  std::string user;
  std::string pass;
};

struct AntminerStockConfig {
  std::vector<Pool> pools;
};

struct StockPool {
  dalk::ParsedUrl url;
  std::string user;
  std::optional<std::string> password;
};

// Where the stock firmware keeps its files; tests point these elsewhere.
struct StockFiles {
  std::filesystem::path compile_time = "/usr/bin/compile_time";
  std::filesystem::path cgminer_conf = "/config/cgminer.conf";
  std::filesystem::path cminer_json = "/config/cminer.json";

  // The same paths below another root directory.
  static StockFiles under(const std::filesystem::path& root);
};

dalk::Result<AntminerStockConfig> read_stock_config(const StockFiles& files);

dalk::Result<StockPool> validate_pool(const Pool& pool);
// Drops a pool that fails validation, logging why.
std::optional<StockPool> filter_valid_pool(const Pool& pool);

KeloFactoryConfig build_factory_env(const std::vector<Pool>& pools);

std::string to_json_text(const std::vector<StockPool>& pools);
dalk::Status write_stock_config(const std::vector<StockPool>& pools, const std::filesystem::path& path);

// Bodies of create-stock-conf and create-factory-conf.
dalk::Status create_stock_config(const std::filesystem::path& path, const StockFiles& files = {});
dalk::Status create_factory_config(const std::filesystem::path& path, const StockFiles& files = {});

}  // namespace config_migration
