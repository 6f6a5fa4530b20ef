#pragma once
// Pieces of the scheduler shared between its operations and its rebuild task.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "dalk/scheduler/scheduler.hpp"

namespace dalk::scheduler {

inline constexpr std::string_view kSchedulerTarget = "dalk_scheduler::scheduler";

// Registry copies in id order (only those of `source` when given), each with
// a fresh next tick; the runner's first error ends the listing.
boost::asio::awaitable<Result<std::vector<JobEntry>>> list_jobs(const SharedRunner& runner,
                                                               const SharedRegistry& jobs,
                                                               std::optional<std::string> source);

// Follows the time-zone watch and moves every job to each new zone, keeping
// its id; once all are moved, sends the zone on `rebuilt`. Ends when the
// watch's writer is gone.
boost::asio::awaitable<void> scheduler_task(watch::Receiver<time::Timezone> timezone, SharedRunner runner,
                                            SharedRegistry jobs, watch::Sender<time::Timezone> rebuilt);

}  // namespace dalk::scheduler
