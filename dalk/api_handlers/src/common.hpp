#pragma once
// What the three services share: the copy-save-swap of a configuration edit
// and the fixed status texts.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/config/config_file.hpp"
#include "dalk/shared/runtime.hpp"

namespace dalk::api_handlers {

inline constexpr std::string_view kSceneTarget = "dalk::api::scene_management";
inline constexpr std::string_view kAccountTarget = "dalk::api::account_management";

// Checks and saves an edited copy of the document. On failure logs
// "Cannot save config: <error>" and gives INTERNAL "Failed to save
// configuration"; the caller then drops the copy.
boost::asio::awaitable<std::optional<api::Status>> save_edited_copy(const config::ConfigFile& copy,
                                                                     std::string_view target);

inline api::Status failed_to_save() {
  return api::Status(api::Code::Internal, "Failed to save configuration");
}

template <typename M>
api::UnaryResult<M> failed(api::Status status) {
  return api::fail(std::move(status));
}

// Runs a change to its end (run_to_end) and answers its result: a change
// that has begun completes and is saved even when the caller goes away. A
// change dropped unfinished (the daemon stopping) answers INTERNAL.
template <typename M>
boost::asio::awaitable<api::UnaryResult<M>> run_work(const char* name, boost::asio::awaitable<api::UnaryResult<M>> work) {
  try {
    co_return co_await run_to_end(name, std::move(work));
  } catch (const TaskAborted&) {
    co_return failed<M>(api::Status(api::Code::Internal, std::string(name) + " ended without an answer"));
  }
}

}  // namespace dalk::api_handlers
