#pragma once
// The SQL text that recreates a described relation, built only from the catalog's own renderings.
#include <string>

#include "pg/catalog/table_info.hpp"

namespace pelmora {

// The CREATE statement, then the indexes that back no constraint, the triggers and the comments, the
// sections separated by an empty line. Pure; never fails.
std::string build_table_ddl(const TableInfo& info);

}  // namespace pelmora
