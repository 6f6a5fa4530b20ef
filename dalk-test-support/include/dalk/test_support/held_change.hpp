#pragma once
// A change that holds its thing at the process's change owner until the
// test lets it go: for tests of what other changes do meanwhile.
//
//   auto held = co_await hold_change(ChangeOf::Power, "192.0.2.8", "factory reset");
//   ...;                        // the reset runs: ask for other changes
//   held.release.send(true);
//   co_await held.task.join();

#include <string>
#include <string_view>
#include <utility>

#include "dalk/shared/change_owner.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::testing {

struct HeldChange {
  JoinHandle<ChangeOwner::Outcome<int>> task;
  oneshot::Sender<bool> release;
};

namespace detail {
inline boost::asio::awaitable<int> held_until_released(oneshot::Sender<bool> began, oneshot::Receiver<bool> release) {
  began.send(true);
  co_await release.recv();
  co_return 0;
}
}  // namespace detail

// Resumes once the change has begun; `name` must be a literal.
inline boost::asio::awaitable<HeldChange> hold_change(ChangeOf thing, std::string client, std::string_view name) {
  const Executor ex = co_await boost::asio::this_coro::executor;
  auto [began_tx, began_rx] = oneshot::channel<bool>();
  auto [release_tx, release_rx] = oneshot::channel<bool>();
  auto change = detail::held_until_released(std::move(began_tx), std::move(release_rx));
  auto task = spawn(ex, "held change", ChangeOwner::process().run(thing, std::move(client), name, std::move(change)));
  co_await began_rx.recv();
  co_return HeldChange{std::move(task), std::move(release_tx)};
}

}  // namespace dalk::testing
