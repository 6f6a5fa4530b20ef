#pragma once
// The user's localization values as the feeds copy them, under the
// configuration's read lock held only for the copy. Without a localization
// record: 24-hour time, space-grouped numbers with a decimal comma, dates
// as dd.mm.yyyy.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "dalk/config/config_file.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/config/settings.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::widget_tasks {

using config::SharedConfig;

struct LocalSettings {
  bool is_24_hour = true;
  config::NumberFormat number_format = config::NumberFormat::SpaceGroupCommaDecimal;
  config::DateFormat date_format = config::DateFormat::DdMmYyyyDot;
  friend bool operator==(const LocalSettings&, const LocalSettings&) = default;
};

LocalSettings local_settings(const config::Config& config);
boost::asio::awaitable<LocalSettings> read_local_settings(const SharedConfig& config);

}  // namespace dalk::widget_tasks
