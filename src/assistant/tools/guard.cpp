/*
 * Checks a SQL text before it is run for the Assistant and hands back either the statement to run
 * or the reason for refusing it. The text is split first, then the statement's kind is tested, and
 * last its lower-cased text is searched for listed names. The search is textual and knows no SQL
 * grammar, so a listed name inside a string literal is refused as well. Callers run the returned
 * text and not their own input, since the returned text is what was checked.
 */
#include "assistant/tools/guard.hpp"

#include <array>

#include <fmt/format.h>

#include "pg/run/classify.hpp"
#include "pg/run/split_statements.hpp"

namespace pelmora {

namespace {

// Names in both lists must be in lower case, because they are searched in a lower-cased copy of
// the statement.
constexpr std::array<std::string_view, 16> kServerFunctions = {"pg_terminate_backend",
                                                               "pg_cancel_backend",
                                                               "pg_reload_conf",
                                                               "pg_rotate_logfile",
                                                               "pg_read_file",
                                                               "pg_read_binary_file",
                                                               "pg_ls_dir",
                                                               "pg_stat_file",
                                                               "lo_import",
                                                               "lo_export",
                                                               "lo_get",
                                                               "dblink",
                                                               "set_config",
                                                               "pg_promote",
                                                               "pg_switch_wal",
                                                               "pg_create_restore_point"};

// Functions that run a query text handed to them: a name built inside a string would slip past the
// name search through them.
constexpr std::array<std::string_view, 4> kQueryTextFunctions = {"query_to_xml", "query_to_xmlschema",
                                                                 "query_to_xml_and_xmlschema", "ts_stat"};

bool identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `name` occurs in `text` without an identifier byte right before it.
bool occurs_as_name(std::string_view text, std::string_view name) {
  // Only the byte before a match counts, so a name also covers its longer forms: dblink is found
  // in dblink_exec( and public.dblink(, but not in my_dblink(. The search resumes one byte on,
  // since a match inside a longer name can be followed by a real one.
  for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1))
    if (at == 0 || !identifier_byte(text[at - 1])) return true;
  return false;
}

}  // namespace

GuardResult check_read_only_statement(std::string_view sql) {
  auto statements = split_sql_text(sql);
  if (statements.size() != 1) return {false, "Send exactly one statement."};
  const auto kind = statement_kind(statements.front().text);
  if (kind != "SELECT" && kind != "VALUES" && kind != "TABLE" && kind != "WITH" && kind != "SHOW")
    return {false, fmt::format("Only read statements run here, not {}.", kind)};
  // Only this copy is lowered; the returned text keeps its case, which matters in quoted names and
  // strings.
  std::string lower = statements.front().text;
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto name : kServerFunctions)
    if (occurs_as_name(lower, name))
      return {false, fmt::format("{} acts on the server and isn't available to the Assistant.", name)};
  for (auto name : kQueryTextFunctions)
    if (occurs_as_name(lower, name))
      return {false, fmt::format("{} runs query text and isn't available to the Assistant.", name)};
  // U&"..." and U&'...' spell names and strings with escapes, which would hide a name from the search.
  if (occurs_as_name(lower, "u&\"") || occurs_as_name(lower, "u&'"))
    return {false, "Unicode escapes (U&) hide names and aren't available to the Assistant."};
  return {true, std::move(statements.front().text)};
}

}  // namespace pelmora
