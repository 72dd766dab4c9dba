#pragma once
#include <optional>

namespace pelmora {

enum class ColorScheme { NoPreference, Dark, Light };

// Reads the desktop portal's "color-scheme" setting; no portal (or no answer in time) is no preference.
ColorScheme read_portal_color_scheme(int timeout_ms = 500);

}  // namespace pelmora
