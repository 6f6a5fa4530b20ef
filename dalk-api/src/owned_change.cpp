/*
 * Turns the reason a change was refused into the status sent to the caller.
 */
#include "dalk/api/owned_change.hpp"

namespace dalk::api {

Status change_refused_status(ChangeRefused refused) {
  switch (refused) {
    case ChangeRefused::Replaced: return Status(Code::Aborted, kReplacedChangeText);
    case ChangeRefused::Busy: return Status(Code::Unavailable, kBusyChangeText);
    // Leaves the switch so that the return below also covers a value outside the enum.
    case ChangeRefused::Stopping: break;
  }
  return Status(Code::Unavailable, kStoppingChangeText);
}

}  // namespace dalk::api
