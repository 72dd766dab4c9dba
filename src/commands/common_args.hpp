/*
 * Each struct pairs its JSON keys with the members they fill, which lets the dispatcher read them
 * without code for each command. No member is optional, so a missing key refuses the call.
 */
#pragma once
// Argument structs that several commands share.
#include <string>
#include <tuple>

#include "json/read.hpp"

namespace pelmora {

struct SessionArgs {
  std::string session_id;
  static constexpr auto fields() { return std::tuple{field("sessionId", &SessionArgs::session_id)}; }
};
struct DatabaseArgs {
  std::string session_id;
  std::string database;
  static constexpr auto fields() {
    // A payload lacking both keys is refused for "sessionId", the first one read.
    return std::tuple{field("sessionId", &DatabaseArgs::session_id), field("database", &DatabaseArgs::database)};
  }
};
struct ExecutionArgs {
  std::string execution_id;
  static constexpr auto fields() { return std::tuple{field("executionId", &ExecutionArgs::execution_id)}; }
};
struct IdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{field("id", &IdArgs::id)}; }
};
struct PathArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{field("path", &PathArgs::path)}; }
};

}  // namespace pelmora
