#pragma once
// The "text (os error N)" form of error.hpp's os_error_text, for error codes
// (std::filesystem, Asio): the code's own description and number.

#include <string>
#include <system_error>

#include "dalk/shared/error.hpp"

namespace dalk {

inline std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}
inline Error os_error(const std::error_code& ec) { return Error(os_error_text(ec)); }

}  // namespace dalk
