#pragma once
// The page's sidebar layout, stored in sidebar_layout.json and returned without being interpreted.
#include <filesystem>
#include <mutex>
#include <string_view>
#include <tuple>

#include "error/result.hpp"
#include "json/read.hpp"

namespace pelmora {

struct SidebarLayoutStore {
  static constexpr std::string_view kManagedParam = "store";
  std::filesystem::path path;  // {config}/sidebar_layout.json
  std::mutex save_lock;        // overlapping saves take turns: the temporary file is never shared
};

Result<json::Json> get_sidebar_layout(SidebarLayoutStore& store);
struct SidebarLayoutArgs {
  json::Json layout;
  static constexpr auto fields() { return std::tuple{field("layout", &SidebarLayoutArgs::layout)}; }
};
// Both work on the file: they run on the blocking pool.
Status save_sidebar_layout(SidebarLayoutStore& store, SidebarLayoutArgs args);

}  // namespace pelmora
