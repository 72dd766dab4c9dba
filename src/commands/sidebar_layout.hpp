#pragma once
// The page's sidebar layout, stored in sidebar_layout.json and returned without being interpreted.
#include <filesystem>
#include <mutex>

#include "error/result.hpp"
#include "json/read.hpp"

namespace pelmora {

struct SidebarLayoutStore {
  std::filesystem::path path;  // {config}/sidebar_layout.json
  std::mutex save_lock;        // overlapping saves take turns: the temporary file is never shared
};

Result<json::Json> get_sidebar_layout(SidebarLayoutStore& store);
Status save_sidebar_layout(SidebarLayoutStore& store, const json::Json& layout);

}  // namespace pelmora
