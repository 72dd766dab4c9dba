#pragma once
// What a statement is, read from its text alone: its kind by the leading keywords, and the tests
// the statement runner decides by (refused COPY, transaction commands, cursor fetches).
#include <string>
#include <string_view>

namespace pelmora {

// The text after its leading white space and comments; the rest is returned whole, as a suffix of
// `text`. Block comments nest, and line comments end at LF or CR, as they do for the server. A line
// comment without a line end, or a block comment that never closes, leaves nothing.
std::string_view strip_leading_comments(std::string_view text);

// The statement's kind by its leading keywords, upper-cased: "SELECT", "WITH", "INSERT", and for
// CREATE, ALTER and DROP the object as well, past OR REPLACE, TEMP, TEMPORARY, UNIQUE and UNLOGGED:
// "CREATE FUNCTION", "CREATE INDEX", "DROP MATERIALIZED VIEW". Empty when the text has no word.
std::string statement_kind(std::string_view text);

// Whether `word` is one of the words of `text` once its quoted parts are cut out (and the text on
// both sides of each joined). Byte for byte and case-sensitive: pass lower-cased text and keywords.
bool has_sql_word(std::string_view text, std::string_view word);

// Whether the statement may be fetched through a cursor: SELECT, VALUES, TABLE, and WITH queries
// without INSERT, UPDATE, DELETE or MERGE, none of them with INTO.
bool fetches_with_cursor(std::string_view text);

// COPY to or from the client (FROM STDIN, TO STDOUT), which the console refuses: the text, past its
// leading comments and lower-cased, begins with "copy" and holds "stdin" or "stdout" anywhere.
bool copies_to_client(std::string_view text);

// Whether a statement kind (as statement_kind gives it) is a transaction command: BEGIN, START, END,
// ABORT, COMMIT, ROLLBACK, SAVEPOINT, RELEASE or PREPARE.
bool is_transaction_kind(std::string_view kind);

}  // namespace pelmora
