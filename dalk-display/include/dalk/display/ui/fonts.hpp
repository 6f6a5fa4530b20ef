#pragma once
// The UI's two font families, built into the binary and registered under
// the names the components use: "Orvane Sans" (the default) and
// "Orvane Tavlo Sans", each at weights 400, 600 and 700.

#include "dalk/shared/error.hpp"

namespace dalk::display::ui {

inline constexpr const char* kDefaultFontFamily = "Orvane Sans";
inline constexpr const char* kDisplayFontFamily = "Orvane Tavlo Sans";

// Once per process; later calls return the first result.
Status register_fonts();

}  // namespace dalk::display::ui
