#pragma once

namespace dalk {

// The CPUs this process may run on: those of its affinity mask that are
// online (a process pinned to two cores of eight gets 2). At least 1. The
// runtime's workers and the web front's connection threads are sized by it.
unsigned usable_cpus();

}  // namespace dalk
