#pragma once
// The read-only guard of the Assistant's free SQL: exactly one read statement, and none of the
// functions that act on the server, read its files or run query text given to them.
#include <string>
#include <string_view>
#include <variant>

namespace pelmora {

// The statement's text as split, or the refusal's text.
struct GuardResult {
  bool ok = false;
  std::string text;
};
GuardResult check_read_only_statement(std::string_view sql);

}  // namespace pelmora
