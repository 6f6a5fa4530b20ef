#pragma once

#include "dalk/shared/error.hpp"

#include <filesystem>

namespace kelo_tools {

// Returns after the kernel reports an urgent-data (priority) event on the
// file, as it does for an interrupt on a GPIO value file.
dalk::Status wait_for_interrupt(const std::filesystem::path& pin);

}  // namespace kelo_tools
