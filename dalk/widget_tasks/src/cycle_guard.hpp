#pragma once
// A remote task's cycle whose exception fails that cycle alone. Above all
// an allocation failure while a picture is fetched, decoded or handed to
// the display: the widget shows its failed state and the task tries again
// after its back-off, where the escaped exception would end the task and
// leave the widget without pictures for the rest of the run.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>

#include "dalk/shared/error.hpp"
#include "dalk/shared/runtime.hpp"

namespace dalk::widget_tasks {

// The failure of a cycle that `escaped` ended.
Error cycle_exception_error(const std::exception_ptr& escaped);

// `cycle`'s result, or its exception as a failed result. The task's
// cancellation is no failure and goes on up.
template <typename T>
boost::asio::awaitable<Result<T>> failed_on_exception(boost::asio::awaitable<Result<T>> cycle) {
  std::exception_ptr escaped;
  try {
    co_return co_await std::move(cycle);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;
    escaped = std::current_exception();
  } catch (const TaskAborted&) {
    throw;
  } catch (...) {
    escaped = std::current_exception();
  }
  co_return tl::unexpected(cycle_exception_error(escaped));
}

}  // namespace dalk::widget_tasks
