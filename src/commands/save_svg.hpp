#pragma once
// Writing a diagram the page drew to the SVG file the user chose.
#include <string>

#include "error/result.hpp"

namespace pelmora {

// "the file must end in .svg" / "not an SVG document" refuse without writing; a write failure is an io
// error, logged as "save_svg failed: {}".
Status save_svg(const std::string& path, const std::string& contents);

}  // namespace pelmora
