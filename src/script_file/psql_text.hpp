#pragma once
// What the interactive terminal makes of the backslashes inside a statement's text: `\;` and `\:` put a
// plain semicolon or colon into the query, and any other backslash starts a meta-command that runs to
// the end of its line. Only backslashes outside string literals, quoted names, dollar-quoted bodies and
// comments count.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora {

// The index of the first backslash at or after `from` that the terminal reads as a command, or npos;
// the scan starts at `from` outside any quote or comment. `standard_strings` is the server's
// standard_conforming_strings: when off, backslashes escape in every string literal, not only in
// E'...' ones.
std::size_t find_psql_backslash(std::string_view text, std::size_t from, bool standard_strings);

// What a meta-command does to the statement it ends, by its command word ("\g", "\gset", ...).
enum class PsqlCommandEffect {
  None,        // the statement goes on (the command is skipped)
  Run,         // \g, \gx: the statement ends and runs
  RunSkipped,  // \gset, \gexec, \crosstabview, \watch: the statement runs; what the command adds is skipped
  Describe,    // \gdesc: the statement ends without running
};
PsqlCommandEffect psql_command_effect(std::string_view word);

// The command word of a meta-command line: its first run of non-white-space characters ("\" when the
// line has none).
std::string psql_command_word(std::string_view text);

}  // namespace pelmora
