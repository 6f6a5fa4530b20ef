#include "dalk/config/ids.hpp"

#include <cstdlib>

#include "dalk/shared/uuid.hpp"

namespace dalk::config {

std::string new_id() {
  // getrandom only fails when the kernel has no strong source at all (it
  // blocks until the pool is ready and the helper retries after signals);
  // such a system is unusable.
  auto id = random_uuid_v4();
  if (!id) std::abort();
  return uuid_text(*id);
}

}  // namespace dalk::config
