#include "common.hpp"

#include "dalk/shared/log.hpp"

namespace dalk::api_handlers {

boost::asio::awaitable<std::optional<api::Status>> save_edited_copy(const config::ConfigFile& copy,
                                                                     std::string_view target) {
  // An edit never reaches the file unless the whole document is still valid.
  Status checked = copy.config.validate();
  if (checked) checked = co_await config::save_config(copy);
  if (!checked) {
    log::error(target, "Cannot save config: " + checked.error().chain());
    co_return failed_to_save();
  }
  co_return std::nullopt;
}

}  // namespace dalk::api_handlers
