#pragma once
// One lock for every handler that sets or removes the root password
// (creating, changing and removing it, and the device set-up). Each such
// call checks before it changes ("is a password set?", "is the current one
// right?"); holding this lock across the check and the change keeps two
// calls from interleaving. The start-up sequence makes one and hands it to
// those handlers.
//
//   auto guard = co_await password_lock->lock();

#include "dalk/shared/sync.hpp"

#include <memory>
#include <variant>

namespace dalk::api {

using PasswordLock = Mutex<std::monostate>;
using SharedPasswordLock = std::shared_ptr<PasswordLock>;
// A hold of the lock; a change that goes on in a task of its own takes it along.
using PasswordGuard = MutexGuard<std::monostate>;

}  // namespace dalk::api
