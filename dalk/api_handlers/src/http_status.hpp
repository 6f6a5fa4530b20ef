#pragma once
#include <string>

namespace dalk::api_handlers {

// "503 Service Unavailable": the number and its standard reason phrase (the
// number alone for a status without one).
std::string status_text(long status);

}  // namespace dalk::api_handlers
