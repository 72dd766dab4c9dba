#pragma once
// sql_file_info: the name and size of a chosen file, before it runs.
#include <cstdint>
#include <string>

#include "error/result.hpp"
#include "json/read.hpp"

namespace pelmora {

struct SqlFileInfo {
  std::string name;
  std::uint64_t size_bytes = 0;
};
void to_json(json::Json& j, const SqlFileInfo& info);

Result<SqlFileInfo> sql_file_info(const std::string& path);

}  // namespace pelmora
