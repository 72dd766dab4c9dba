/*
 * Works on path texts alone, without asking the file system, so links are not followed and ".." is
 * not resolved. last_name_span walks back from the end to find a name, while same_path compares
 * the lists that path_components builds from the front. The views returned point into the caller's
 * text, which must outlive them.
 */
#include "saved_scripts/path_text.hpp"

#include "util/files.hpp"

namespace pelmora {

std::optional<NameSpan> last_name_span(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    std::size_t start = path.rfind('/', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    const auto component = path.substr(start, end - start);
    if (component == ".") {
      // A leading "." of a relative path is a component with no name; elsewhere it does not count.
      if (start == 0) return std::nullopt;
      // Drops the "." and looks again: for "/a/b/./" the end moves to 5 here, then to 4 past the
      // separator, which gives the span 3 to 4, "b".
      end = start;
      continue;
    }
    if (component == "..") return std::nullopt;
    return NameSpan{start, end};
  }
  return std::nullopt;
}

std::string path_name_text(std::string_view path) {
  const auto span = last_name_span(path);
  return span ? lossy_utf8(path.substr(span->start, span->end - span->start)) : std::string();
}

std::optional<std::string_view> name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.emplace_back("/");
    while (i < path.size() && path[i] == '/') ++i;
  }
  bool first = true;
  while (i < path.size()) {
    const auto slash = path.find('/', i);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const auto component = path.substr(i, end - i);
    // "/./a/b/" gives "/", "a", "b", but "./a" keeps its "." and so differs from "a".
    if (component != "." || (first && out.empty())) out.push_back(component);
    first = false;
    i = end;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

}  // namespace pelmora
