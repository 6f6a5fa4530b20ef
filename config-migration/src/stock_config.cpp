/*
 * Reads the pools from an Antminer's stock files and writes them in one of two forms: a list of
 * validated pools, or numbered environment variables of the factory configuration. Both create
 * functions start at read_stock_config; when it fails they log a warning and still write a file,
 * with an empty pool list or the default environment. The two forms filter differently: the stock
 * list drops pools through filter_valid_pool, while build_factory_env does its own skipping and
 * accepts a pool without a user name.
 */
#include "kelo/config_migration/stock_config.hpp"

#include "json_io.hpp"
#include "kelo/file.hpp"
#include "kelo/log.hpp"
#include "dalk/shared/utf8.hpp"
#include "kelo/text.hpp"


#include <system_error>

namespace config_migration {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "config_migration";
constexpr const char* kStockTarget = "config_migration::stock_config";
constexpr const char* kDefaultScheme = "stratum+tcp://";

// Success only means that the path's metadata could be read. The file may still fail to open,
// which read_stock_config reports later.
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);  // follows symlinks
  return !ec;
}

// These are the member names of the input. The stock file written by to_json_text calls the last
// one "password" instead of "pass".
constexpr auto kPoolRecord = dalk::json::record<Pool>("Pool", dalk::json::field<&Pool::url, dalk::json::String>("url"),
                                                      dalk::json::field<&Pool::user, dalk::json::String>("user"),
                                                      dalk::json::field<&Pool::pass, dalk::json::String>("pass"));
constexpr auto kStockRecord = dalk::json::record<AntminerStockConfig>(
    "AntminerStockConfig",
    dalk::json::field<&AntminerStockConfig::pools, dalk::json::List<dalk::json::Nested<kPoolRecord>>>("pools"));
using StockCodec = dalk::json::Nested<kStockRecord>;

// The URL as written, or with the default scheme put in front when it has
// none. The flag says whether the scheme was added.
std::pair<dalk::Result<dalk::ParsedUrl>, bool> parse_pool_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return {dalk::parse_url(url), false};
  return {dalk::parse_url(kDefaultScheme + url), true};
}

std::string quoted(const std::string& s) {
  std::string out;
  dalk::json::append_escaped(out, dalk::utf8::lossy(s));
  return out;
}

}  // namespace

StockFiles StockFiles::under(const fs::path& root) {
  StockFiles files;
  // relative_path() strips the leading slash, since joining an absolute path would discard the
  // root: "/config/cminer.json" under "/tmp/t" becomes "/tmp/t/config/cminer.json". A path added
  // to StockFiles must be listed here too, or it keeps pointing outside the root.
  for (fs::path* p : {&files.compile_time, &files.cgminer_conf, &files.cminer_json}) {
    *p = root / p->relative_path();
  }
  return files;
}

dalk::Result<AntminerStockConfig> read_stock_config(const StockFiles& files) {
  const auto marker = kelo::read_whole_file(files.compile_time);
  // An unreadable marker, one that is not UTF-8 and one without the exact text "Antminer" all give
  // the same error.
  if (!marker || !dalk::utf8::is_valid(*marker) || marker->find("Antminer") == std::string::npos) {
    return dalk::fail("Not supported miner");
  }
  fs::path chosen;
  // cgminer.conf wins when both files are there. The choice is final: if the chosen file then
  // fails to open or decode, the other is not tried.
  if (metadata_readable(files.cgminer_conf)) {
    chosen = files.cgminer_conf;
  } else if (metadata_readable(files.cminer_json)) {
    chosen = files.cminer_json;
  } else {
    return dalk::fail("Not supported miner");
  }
  auto text = kelo::read_whole_file(chosen);
  if (!text && text.error().step == kelo::FileStep::Open) {
    return dalk::fail("Can't open file " + kelo::display_path(chosen), text.error().cause);
  }
  // A read that failed after the open is passed on as an error here, so it gets the same message
  // as a decoding failure.
  auto config = text ? dalk::json::read_document<StockCodec>(*text)
                     : dalk::Result<AntminerStockConfig>(tl::unexpected(text.error().cause));
  if (!config) return dalk::fail("Can't read json from file " + kelo::display_path(chosen), config.error());
  return config;
}

// The checks run in order and the first failure decides the message, so a pool with neither url
// nor user reports "Empty url". An empty password is no failure: it becomes an absent one, and
// to_json_text then leaves the member out.
dalk::Result<StockPool> validate_pool(const Pool& pool) {
  if (pool.url.empty()) return dalk::fail("Empty url");
  auto url = parse_pool_url(pool.url).first;
  if (!url) return tl::unexpected(url.error());
  if (pool.user.empty()) return dalk::fail("Empty username");
  StockPool valid{std::move(*url), pool.user, std::nullopt};
  if (!pool.pass.empty()) valid.password = pool.pass;
  return valid;
}

std::optional<StockPool> filter_valid_pool(const Pool& pool) {
  auto valid = validate_pool(pool);
  if (valid) return std::move(*valid);
  // The message gives the url and user members but leaves out the pass member.
  kelo::log::info(kStockTarget, "Ignored invalid pool from antminer stock config. Error: " + valid.error().chain() +
                                    ".\nPool { url: " + quoted(pool.url) + ", user: " + quoted(pool.user) + " }");
  return std::nullopt;
}

KeloFactoryConfig build_factory_env(const std::vector<Pool>& pools) {
  KeloFactoryConfig config{"1.0", {{"miner_psu_power_limit", "default"}}};
  int count = 0;
  for (const auto& pool : pools) {
    if (pool.url.empty()) continue;
    auto [url, scheme_added] = parse_pool_url(pool.url);
    // A pool whose url does not parse or has no host is skipped without a log entry, unlike in
    // filter_valid_pool.
    if (!url || !url->host) continue;
    const std::string host = scheme_added ? *url->host : url->scheme + "://" + *url->host;
    // The number rises only for pools that are kept, so there are no gaps: if the second of three
    // is skipped, the third becomes number 2 and the final count is 2.
    const std::string n = std::to_string(++count);
    config.env["miner_pool_host_" + n] = host;
    // A missing port is stored as an empty text, so each numbered pool has all four variables.
    config.env["miner_pool_port_" + n] = url->port ? std::to_string(*url->port) : "";
    config.env["miner_pool_user_" + n] = pool.user;
    config.env["miner_pool_pass_" + n] = pool.pass;
  }
  config.env["miner_pool_count"] = std::to_string(count);
  return config;
}

std::string to_json_text(const std::vector<StockPool>& pools) {
  std::string out;
  dalk::json::Writer w(out);
  w.begin_object();
  w.key("pools");
  w.begin_array();
  for (const auto& pool : pools) {
    w.begin_object();
    w.key("url");
    w.string(pool.url.serialize());
    w.key("user");
    w.string(pool.user);
    if (pool.password) {
      w.key("password");
      w.string(*pool.password);
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

dalk::Status write_stock_config(const std::vector<StockPool>& pools, const fs::path& path) {
  return json_io::write_output(path, to_json_text(pools));
}

dalk::Status create_stock_config(const fs::path& path, const StockFiles& files) {
  std::vector<StockPool> kept;
  if (auto stock = read_stock_config(files)) {
    for (const auto& pool : stock->pools) {
      if (auto valid = filter_valid_pool(pool)) kept.push_back(std::move(*valid));
    }
  } else {
    kelo::log::warn(kTarget, "antminer stock config is not available");
  }
  return write_stock_config(kept, path);
}

dalk::Status create_factory_config(const fs::path& path, const StockFiles& files) {
  auto stock = read_stock_config(files);
  if (!stock) kelo::log::warn(kTarget, "antminer stock config is not available");
  // A stock file that was read but holds no usable pool gives miner_pool_count "0"; the default
  // environment has no such variable.
  return write_factory_config(stock ? build_factory_env(stock->pools) : default_factory_env(), path);
}

}  // namespace config_migration
