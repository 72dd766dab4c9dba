/*
 * Quotes identifiers by doubling their inner quotes, and literals by choosing a dollar tag the
 * text does not contain.
 */
#include "pg/mod/quoting.hpp"

#include <fmt/format.h>

namespace pelmora {

std::string escape_char(std::string_view text, char c, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == c) out.append(replacement);
    else out.push_back(ch);
  }
  return out;
}

std::string quote_ident(std::string_view name) { return fmt::format("\"{}\"", escape_char(name, '"', "\"\"")); }

std::string qualified_name(std::string_view schema, std::string_view name) {
  return fmt::format("{}.{}", quote_ident(schema), quote_ident(name));
}

std::string dollar_quote(std::string_view text) {
  std::string tag = "$q$";
  for (unsigned n = 1;; ++n) {
    const std::string_view open(tag);
    // The ending matters too: text ending in "$q" would join the closing "$q$" and end the literal
    // early. Such text gets "$q1$" instead.
    if (text.find(open) == std::string_view::npos && !text.ends_with(open.substr(0, open.size() - 1))) break;
    tag = fmt::format("$q{}$", n);
  }
  return fmt::format("{}{}{}", tag, text, tag);
}

}  // namespace pelmora
