// The maintenance tool's pool configuration readers: the stock firmware's
// miner configuration (pools validated, turned into the factory settings and
// the stock file text) and the factory configuration file. The first byte
// picks the file; the rest is its content.
#include "kelo/config_migration/factory_config.hpp"
#include "kelo/config_migration/stock_config.hpp"
#include "support.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const fs::path& scratch_root() {
  static const fs::path root = [] {
    std::string dir = (fs::temp_directory_path() / "kelo-pool-fuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    fs::create_directories(fs::path(dir) / "usr/bin");
    fs::create_directories(fs::path(dir) / "config");
    std::ofstream(fs::path(dir) / "usr/bin/compile_time") << "Antminer S9\n";
    return fs::path(dir);
  }();
  return root;
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dalk::fuzz::Input input(data, size);
  const auto files = config_migration::StockFiles::under(scratch_root());
  if (input.byte() % 2 == 0) {
    write_file(files.cgminer_conf, input.rest());
    auto stock = config_migration::read_stock_config(files);
    if (!stock) return 0;
    std::vector<config_migration::StockPool> valid;
    for (const auto& pool : stock->pools) {
      if (auto checked = config_migration::filter_valid_pool(pool)) valid.push_back(std::move(*checked));
    }
    (void)config_migration::to_json_text(valid);
    (void)config_migration::to_json_text(config_migration::build_factory_env(stock->pools));
  } else {
    const fs::path path = scratch_root() / "factory.json";
    write_file(path, input.rest());
    auto factory = config_migration::read_factory_config(path);
    if (factory) (void)config_migration::to_json_text(*factory);
  }
  return 0;
}
