#pragma once
// The splitter's table of cases, shared by the splitter's own tests and the check against the server.
#include <string>
#include <vector>

#include "pg/run/split_statements.hpp"

namespace pelmora::split_cases {

struct Case {
  std::string name;
  std::string input;
  SplitOptions options;
  std::vector<SplitEvent> events;
  bool valid_sql = true;  // every statement is SQL that the server can parse on its own
};

inline split_event::Statement st(std::string text, std::uint64_t start, std::uint64_t line) {
  const auto end = start + text.size();
  return {SqlStatement{std::move(text), start, end, line}};
}

std::vector<Case> cases();

}  // namespace pelmora::split_cases
