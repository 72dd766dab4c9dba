#pragma once
// Writing a diagram the page drew to the SVG file the user chose.
#include <string>
#include <tuple>

#include "error/result.hpp"
#include "json/read.hpp"

namespace pelmora {

struct SaveSvgArgs {
  std::string path;
  std::string contents;
  static constexpr auto fields() {
    return std::tuple{field("path", &SaveSvgArgs::path), field("contents", &SaveSvgArgs::contents)};
  }
};
// "the file must end in .svg" / "not an SVG document" refuse without writing; a write failure is an io
// error, logged as "save_svg failed: {}". Runs on the blocking pool.
Status save_svg(SaveSvgArgs args);

}  // namespace pelmora
