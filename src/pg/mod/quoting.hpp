#pragma once
// Writing names and values into SQL text.
#include <string>
#include <string_view>

namespace pelmora {

// Replaces every `c` by the two characters of `replacement`.
std::string escape_char(std::string_view text, char c, std::string_view replacement);
// "schema"."name", each with its double quotes doubled.
std::string qualified_name(std::string_view schema, std::string_view name);
// One name as a quoted identifier.
std::string quote_ident(std::string_view name);
// A dollar-quoted literal whose tag cannot clash with the text.
std::string dollar_quote(std::string_view text);

}  // namespace pelmora
