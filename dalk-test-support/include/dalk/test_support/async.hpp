#pragma once
// Runs coroutines on a real multi-threaded runtime, every wait bounded.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "dalk/shared/runtime.hpp"

namespace dalk::testing {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;

class AsyncTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(awaitable<T> task) {
    return rt.block_on(std::move(task), std::chrono::seconds(20));
  }
  // True when `op` finished before a short grace time - used to show that
  // something is still waiting.
  template <typename T>
  static awaitable<bool> finishes_soon(awaitable<T> op) {
    auto r = co_await (std::move(op) || sleep_for(50ms));
    co_return r.index() == 0;
  }

  Runtime rt{4};
};

inline awaitable<Executor> current_executor() {
  co_return co_await boost::asio::this_coro::executor;
}

}  // namespace dalk::testing
