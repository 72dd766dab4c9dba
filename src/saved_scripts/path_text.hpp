#pragma once
// Path texts as the saved-scripts list and the file commands read them: the last component, the
// extension, and equality by components.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

// Where the last component stands when it is a plain name: trailing separators and "." components
// are passed over; nothing when the path ends in ".." or is only a root or ".".
struct NameSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::optional<NameSpan> last_name_span(std::string_view path);

// The last component as text (invalid UTF-8 replaced), or "".
std::string path_name_text(std::string_view path);

// The extension of a file name: the text after its last "." when that dot is not the first character.
std::optional<std::string_view> name_extension(std::string_view name);

// The components of a path: a root marker for an absolute path, then every name, with repeated
// separators, a trailing separator and "." components after the first not counted.
std::vector<std::string_view> path_components(std::string_view path);
bool same_path(std::string_view a, std::string_view b);

}  // namespace pelmora
