#pragma once
// A change the owner ran, or the reason it never ran, as one status.

#include <string>
#include <utility>

#include "dalk/shared/change_owner.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::device::detail {

inline Status change_outcome(ChangeOwner::Outcome<Status> done) {
  if (!done) return fail(std::string(describe(done.error())));
  return std::move(*done);
}

}  // namespace dalk::device::detail
