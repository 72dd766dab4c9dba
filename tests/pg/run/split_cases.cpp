/*
 * Builds a table that pairs SQL text with the exact events a splitter must produce from it, in
 * order. cases() fills a fresh vector on every call and keeps no state, so callers can use it in
 * any order. An expected statement is written with st(), which takes text, start offset and line
 * and derives the end from the text's size. Offsets count bytes of the input from 0 and lines
 * count from 1. The options of a case decide whether backslash lines and COPY data are recognised
 * and how backslashes in plain strings are read; the last field is set to false where the server
 * could not parse each statement on its own.
 */
#include "split_cases.hpp"

namespace pelmora::split_cases {

namespace {
using split_event::CopyChunk;
using split_event::CopyEnd;
using split_event::CopyFromStdin;
using split_event::PsqlCommand;

// Turns on backslash lines and COPY data. The third option keeps its default, under which a
// backslash in a plain string is an ordinary character.
constexpr SplitOptions kScript{true, true};
// standard_conforming_strings off, as after SET standard_conforming_strings = off.
constexpr SplitOptions kBackslashEscapes{false, false, false};

// Gives n bytes of a character that is valid in a dollar-quote tag.
std::string letters(std::size_t n) { return std::string(n, 't'); }
}  // namespace

// An expected text must be the exact slice of the input, since st() computes end as start plus
// size: "SELECT 2" at 10 ends at 18. Changing an input therefore means recounting every later
// start and line in that case.
std::vector<Case> cases() {
  std::vector<Case> c;
  // A semicolon with only white space before it gives no event, so three semicolons leave one
  // statement.
  c.push_back({"empty statements dropped", "SELECT 1;;  ;\n", {}, {st("SELECT 1", 0, 1)}});
  c.push_back(
      {"last statement without semicolon", "SELECT 1; SELECT 2", {}, {st("SELECT 1", 0, 1), st("SELECT 2", 10, 1)}});
  // Comments alone make no statement, although a comment before or after SQL stays in that
  // statement's text.
  c.push_back({"only comments", "-- one\n/* two */\n  ", {}, {}});
  // Inside $tag$ the sequence $x$ is plain text; only the same tag closes the quote.
  c.push_back({"strings and dollar quotes hide semicolons",
               "SELECT 'a;b', $$c;d$$, $tag$ e;$x$; $tag$",
               {},
               {st("SELECT 'a;b', $$c;d$$, $tag$ e;$x$; $tag$", 0, 1)}});
  c.push_back(
      {"dollar quotes nested in a dollar-quoted body",
       "CREATE FUNCTION pg_temp.f() RETURNS text LANGUAGE plpgsql AS $fn$\nBEGIN\n  RETURN $q$a;b$q$ || $$;$$;\n"
       "END\n$fn$;\nSELECT 2",
       {},
       {st("CREATE FUNCTION pg_temp.f() RETURNS text LANGUAGE plpgsql AS $fn$\nBEGIN\n  RETURN $q$a;b$q$ || "
           "$$;$$;\nEND\n$fn$",
           0, 1),
        st("SELECT 2", 111, 6)}});
  // In $ba$ the bytes a$ follow a b, not a dollar sign, so they do not close $a$ and the semicolon
  // after them stays hidden. The single dollar sign within $$ ... $$ closes nothing either.
  c.push_back({"closing tag needs its own dollar sign",
               "SELECT $a$ $ba$ ;$a$, $$ $ $$",
               {},
               {st("SELECT $a$ $ba$ ;$a$, $$ $ $$", 0, 1)}});
  // A tag cannot begin with a digit, so $1 never opens a quote.
  c.push_back({"parameters are no dollar quotes",
               "SELECT $1::int; SELECT $1::text",
               {},
               {st("SELECT $1::int", 0, 1), st("SELECT $1::text", 16, 1)}});
  c.push_back({"dollar sign inside a name",
               "SELECT 1 AS a$b; SELECT 2 AS c$$d",
               {},
               {st("SELECT 1 AS a$b", 0, 1), st("SELECT 2 AS c$$d", 17, 1)}});
  // These lengths lie around a 64-byte block. The server cuts names to 63 bytes by default, but a
  // tag must match in full. For n = 63 the tag with its dollar signs has 65 bytes, first has 7 +
  // 65 + 5 + 65 = 142, and SELECT 2 starts at 144.
  for (const std::size_t n : {63, 64, 70}) {
    const auto tag = "$" + letters(n) + "$";
    const auto first = "SELECT " + tag + " a;b " + tag;
    c.push_back({"a tag of " + std::to_string(n) + " bytes",
                 first + "; SELECT 2",
                 {},
                 {st(first, 0, 1), st("SELECT 2", first.size() + 2, 1)}});
  }
  c.push_back({"nested block comments",
               "/* a; /* b; */\n c; */\nSELECT 1; SELECT 2",
               {},
               {st("/* a; /* b; */\n c; */\nSELECT 1", 0, 3), st("SELECT 2", 32, 3)}});
  c.push_back({"comment markers inside a comment",
               "/*/ ; */ SELECT 1; /**/ SELECT 2",
               {},
               {st("/*/ ; */ SELECT 1", 0, 1), st("/**/ SELECT 2", 19, 1)}});
  c.push_back({"leading line comment and the start line",
               "\n\n  -- note; here\n  SELECT\n1;\n\nSELECT 2",
               {},
               {st("-- note; here\n  SELECT\n1", 4, 4), st("SELECT 2", 31, 7)}});
  c.push_back({"minus and slash that are no comments",
               "SELECT 2-1; SELECT 4/2 -- c",
               {},
               {st("SELECT 2-1", 0, 1), st("SELECT 4/2 -- c", 12, 1)}});
  c.push_back(
      {"escape string", "SELECT E'it\\'s;'; SELECT 2", {}, {st("SELECT E'it\\'s;'", 0, 1), st("SELECT 2", 18, 1)}});
  // Backslashes pair from the left: the second one is used up by the first, so the quotes after it
  // form a doubled quote. The later \' is an escape, and only the last quote closes the literal.
  c.push_back({"escape string with a doubled quote and an escaped backslash",
               "SELECT e'a\\\\'';b\\'c'; SELECT 2",
               {},
               {st("SELECT e'a\\\\'';b\\'c'", 0, 1), st("SELECT 2", 22, 1)}});
  c.push_back({"backslash in a plain string",
               "SELECT 'it\\'; SELECT 2",
               {},
               {st("SELECT 'it\\'", 0, 1), st("SELECT 2", 14, 1)}});
  // The text before a literal does not change the rule here: text'...' reads escapes like a bare
  // string. In 'b\\' the pair of backslashes leaves the closing quote unescaped.
  c.push_back({"backslash escapes in plain strings when standard_conforming_strings is off",
               "SELECT 'it\\'s;', text'a\\';', 'b\\\\'; SELECT 2",
               kBackslashEscapes,
               {st("SELECT 'it\\'s;', text'a\\';', 'b\\\\'", 0, 1), st("SELECT 2", 36, 1)}});
  c.push_back({"doubled quotes and escape strings when standard_conforming_strings is off",
               "SELECT 'a''b\\';', E'c\\';'; SELECT 2",
               kBackslashEscapes,
               {st("SELECT 'a''b\\';', E'c\\';'", 0, 1), st("SELECT 2", 27, 1)}});
  // B, X and U& literals end at the quote after the backslash even in this mode, so each semicolon
  // splits. Reading an escape there would run the literals into the following statements.
  c.push_back(
      {"bit strings and U& strings read no escapes when standard_conforming_strings is off",
       "SELECT B'1\\'; SELECT x'f\\'; SELECT U&'\\'; SELECT 2",
       kBackslashEscapes,
       {st("SELECT B'1\\'", 0, 1), st("SELECT x'f\\'", 14, 1), st("SELECT U&'\\'", 28, 1), st("SELECT 2", 42, 1)},
       false});
  // The prefix letter counts only when it is the whole word. In sub, tax and menu it is the end of
  // a longer name, so the literals are plain ones and \' is an escape in this mode.
  c.push_back({"a name ending in b, x or u& before a literal when standard_conforming_strings is off",
               "SELECT sub'\\';', tax'\\';', menu&'\\';'; SELECT 2",
               kBackslashEscapes,
               {st("SELECT sub'\\';', tax'\\';', menu&'\\';'", 0, 1), st("SELECT 2", 39, 1)},
               false});
  // The e belongs to name, so this is no escape string, and the quote after the backslash closes
  // it.
  c.push_back({"a name ending in e before a literal",
               "SELECT name'a\\'; SELECT 2",
               {},
               {st("SELECT name'a\\'", 0, 1), st("SELECT 2", 17, 1)}});
  c.push_back({"doubled quotes",
               "SELECT 'don''t;', \"a\"\"b;\" FROM (SELECT 1 AS \"a\"\"b;\") s; SELECT 2",
               {},
               {st("SELECT 'don''t;', \"a\"\"b;\" FROM (SELECT 1 AS \"a\"\"b;\") s", 0, 1), st("SELECT 2", 56, 1)}});
  // Semicolons do not split while the body is open. BEGIN ATOMIC opens one level and CASE a
  // second; the first END closes CASE, the second closes the body, and the semicolon after that
  // ends the statement.
  c.push_back({"BEGIN ATOMIC body with CASE ... END",
               "CREATE FUNCTION pg_temp.f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true "
               "THEN 1 END; END; SELECT 2;",
               {},
               {st("CREATE FUNCTION pg_temp.f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true "
                   "THEN 1 END; END",
                   0, 1),
                st("SELECT 2", 115, 1)}});
  // Keywords match in any case, and a comment may stand between begin and atomic. The word end in
  // a comment, a literal or a quoted name closes no level.
  c.push_back({"BEGIN ATOMIC with comments and quotes around the keywords",
               "CREATE PROCEDURE pg_temp.p() LANGUAGE sql\nbegin /* end; */ atomic\n  SELECT 'end;';\n  SELECT case "
               "when 1 = 1 then 'x' end \"end\";\nend;\nSELECT 2",
               {},
               {st("CREATE PROCEDURE pg_temp.p() LANGUAGE sql\nbegin /* end; */ atomic\n  SELECT 'end;';\n  SELECT "
                   "case when 1 = 1 then 'x' end \"end\";\nend",
                   0, 1),
                st("SELECT 2", 133, 6)}});
  // The e5 after the digit belongs to the number, not to a word of its own.
  c.push_back({"words glued to digits start no word",
               "SELECT 1e5; SELECT 2",
               {},
               {st("SELECT 1e5", 0, 1), st("SELECT 2", 12, 1)}});
  // Offsets count bytes, not characters: each é takes two, so the first statement has 17 bytes and
  // the second starts at 19.
  c.push_back({"non-ASCII letters",
               "SELECT 1 AS été; SELECT 'ü;😀'",
               {},
               {st("SELECT 1 AS été", 0, 1), st("SELECT 'ü;😀'", 19, 1)}});
  // The event is written out because st() would give the wrong end. The replacement character has
  // three bytes where the input has one, so the text is 12 bytes long but end stays at input
  // offset 10.
  c.push_back(
      {"invalid UTF-8 becomes U+FFFD",
       "SELECT '\xff'; SELECT 2",
       {},
       {SplitEvent{split_event::Statement{SqlStatement{"SELECT '\xEF\xBF\xBD'", 0, 10, 1}}}, st("SELECT 2", 12, 1)},
       false});
  // An open literal hides the semicolon, and the rest of the input is still reported as a
  // statement.
  c.push_back({"unterminated literal runs to the end",
               "SELECT 'abc; SELECT 2",
               {},
               {st("SELECT 'abc; SELECT 2", 0, 1)},
               false});
  c.push_back({"unterminated comment yields nothing", "SELECT 1; /* SELECT 2;", {}, {st("SELECT 1", 0, 1)}});
  // A minus as the last byte has no successor that could make it a comment, so it counts as SQL.
  c.push_back({"lone trailing minus", "SELECT 1;\n-", {}, {st("SELECT 1", 0, 1), st("-", 10, 2)}, false});

  // Where comments end: the server ends a line comment at LF or CR, and reads two literals split by a
  // line break (with only white space and line comments around it) as one, escapes and all.
  c.push_back(
      {"line comment ended by CR", "SELECT 1 --x\r; SELECT 2", {}, {st("SELECT 1 --x", 0, 1), st("SELECT 2", 15, 1)}});
  // CR LF counts as one line, and a CR alone adds none: only line feeds raise the line number.
  c.push_back({"line comments ended by CR LF and LF",
               "SELECT 1 -- a;\r\n; SELECT 2 -- b;\n;\r\nSELECT 3",
               {},
               {st("SELECT 1 -- a;", 0, 1), st("SELECT 2 -- b;", 18, 2), st("SELECT 3", 36, 4)}});
  c.push_back({"line comment at the end of the text",
               "SELECT 1; SELECT 2 -- c;\r",
               {},
               {st("SELECT 1", 0, 1), st("SELECT 2 -- c;", 10, 1)}});
  // The server sees three statements here. A splitter that looked only for LF as the end of the
  // comment would hide both semicolons and report one.
  c.push_back({"a filter that ends its comment with CR makes more statements",
               "SELECT count(*) FROM pg_catalog.pg_class WHERE (true) --x\r; DROP TABLE victim; SELECT (1\n)",
               {},
               {st("SELECT count(*) FROM pg_catalog.pg_class WHERE (true) --x", 0, 1), st("DROP TABLE victim", 60, 1),
                st("SELECT (1\n)", 79, 1)}});
  c.push_back({"CR inside block comments, dollar quotes and literals",
               "/* a\r/* b; */ c;\r*/ SELECT $$--\r;$$, '--\r;', E'\\'--\r;'; SELECT 2",
               {},
               {st("/* a\r/* b; */ c;\r*/ SELECT $$--\r;$$, '--\r;', E'\\'--\r;'", 0, 1), st("SELECT 2", 56, 1)}});
  // The second literal carries no E, yet it continues the first, so \' is still an escape and the
  // semicolon stays hidden.
  c.push_back({"escape string continued after a line break",
               "SELECT E'a'\n'\\';'; SELECT 2",
               {},
               {st("SELECT E'a'\n'\\';'", 0, 1), st("SELECT 2", 19, 2)}});
  c.push_back({"escape string continued past line comments ended by CR",
               "SELECT E'a' -- c;\r  \n\t'\\';' -- d\r\n '\\;'; SELECT 2",
               {},
               {st("SELECT E'a' -- c;\r  \n\t'\\';' -- d\r\n '\\;'", 0, 1), st("SELECT 2", 41, 3)}});
  // In each statement the second literal is a new plain string, closed by the quote after its
  // backslash. What stands between differs: only a space, a block comment, or a minus sign.
  c.push_back({"no continuation without a line break or across a block comment",
               "SELECT E'a' '\\'; SELECT E'b'\n/**/'\\'; SELECT E'c' -\n'\\'; SELECT 2",
               {},
               {st("SELECT E'a' '\\'", 0, 1), st("SELECT E'b'\n/**/'\\'", 17, 1), st("SELECT E'c' -\n'\\'", 38, 2),
                st("SELECT 2", 57, 3)},
               false});
  // A continued literal keeps the rule of its first part, here that of a plain string without
  // escapes.
  c.push_back({"plain string continued after a line break",
               "SELECT 'a'\n'\\'; SELECT 2",
               {},
               {st("SELECT 'a'\n'\\'", 0, 1), st("SELECT 2", 16, 2)}});
  // A lone CR also counts as the line break that joins literals. The continued bit string still
  // reads no escapes, while the continued plain string does in this mode.
  c.push_back({"bit string continued after a line break when standard_conforming_strings is off",
               "SELECT B'1'\r'\\'; SELECT 'a'\n'\\';'; SELECT 2",
               kBackslashEscapes,
               {st("SELECT B'1'\r'\\'", 0, 1), st("SELECT 'a'\n'\\';'", 17, 1), st("SELECT 2", 35, 2)},
               false});

  // Long statements: inside a statement the splitter classifies 64 bytes at a time, and the cuts of
  // the cut-point test move those blocks over every token below.
  {
    const std::string first =
        "SELECT 1 AS a, 'it''s; a literal' AS b, \"quoted;\"\"name\", été_long_name FROM (SELECT 1 AS "
        "\"quoted;\"\"name\", 2 AS été_long_name) AS t -- c;\n WHERE true /* d; /* e; */ */ AND $x$ f; $x$ <> "
        "E'g\\'h;' AND 1e5 > 1-2 AND 4/2 = 2";
    c.push_back({"tokens of every kind in a long statement",
                 first + "; SELECT 2",
                 {},
                 {st(first, 0, 1), st("SELECT 2", first.size() + 2, 2)}});
  }
  {
    // Here begin and atomic are ordinary names with the word x between them, so no body opens and
    // the semicolon splits. The next statement has a real body, which shows that the earlier begin
    // leaves nothing behind.
    const std::string first =
        "SELECT 1 AS begin, x.atomic FROM (SELECT 1 AS atomic, 'a long enough literal to fill a window' AS c) x";
    const std::string second =
        "CREATE FUNCTION pg_temp.after_a_long_run() RETURNS int LANGUAGE sql /* end; */ BEGIN ATOMIC SELECT 1; "
        "SELECT CASE WHEN true THEN 2 END; END";
    // The last start adds 4 for the two separators of two bytes each.
    c.push_back(
        {"a word between BEGIN and ATOMIC in long statements",
         first + "; " + second + "; SELECT 3",
         {},
         {st(first, 0, 1), st(second, first.size() + 2, 1), st("SELECT 3", first.size() + second.size() + 4, 1)}});
  }
  {
    // Letters glued to a digit are no word; cut between 1 and begin, the next chunk starts with them.
    const std::string first = "SELECT 1begin atomic, 'and enough bytes after the glued letters to fill a block'";
    // Taking begin as a word here would open a body and swallow SELECT 2.
    c.push_back({"BEGIN glued to a digit in a long statement",
                 first + "; SELECT 2",
                 {},
                 {st(first, 0, 1), st("SELECT 2", first.size() + 2, 1)},
                 false});
  }
  {
    // Unlike a word, a literal between begin and atomic does not part them: a body opens, and the
    // semicolons up to END stay inside the one statement.
    const std::string first =
        "SELECT 'a long literal that is there to fill more than one window' AS c, begin 'x' atomic; SELECT 2; END";
    c.push_back({"a literal between BEGIN and ATOMIC in a long statement",
                 first + "; SELECT 3",
                 {},
                 {st(first, 0, 1), st("SELECT 3", first.size() + 2, 1)},
                 false});
  }

  // Backslash lines.
  c.push_back({"backslash line at the start",
               "\\set x 1\nSELECT 1;",
               kScript,
               {PsqlCommand{1, "\\set x 1"}, st("SELECT 1", 9, 2)}});
  c.push_back({"backslash lines are SQL without the option",
               "\\set x 1\nSELECT 1;",
               {},
               {st("\\set x 1\nSELECT 1", 0, 1)},
               false});
  // A backslash command runs to the end of its line, so its semicolon does not split. Trailing
  // spaces and the CR are dropped from its text.
  c.push_back({"backslash line after a statement on the same line",
               "SELECT 1; \\echo a;b  \r\nSELECT 2",
               kScript,
               {st("SELECT 1", 0, 1), PsqlCommand{1, "\\echo a;b"}, st("SELECT 2", 23, 2)}});
  // The comment before the command is dropped, and the command carries its own line number, 2.
  c.push_back({"backslash line after a comment",
               "-- c\n\\i x.sql\nSELECT 1",
               kScript,
               {PsqlCommand{2, "\\i x.sql"}, st("SELECT 1", 14, 3)}});
  // A backslash starts a command only where no statement is open. \x follows an unfinished SELECT
  // and stays SQL; \q comes after the semicolon.
  c.push_back({"backslash inside a statement is SQL",
               "SELECT 1,\n\\x\n2;\n\\q",
               kScript,
               {st("SELECT 1,\n\\x\n2", 0, 1), PsqlCommand{4, "\\q"}},
               false});
  c.push_back({"backslash in a string literal", "SELECT '\n\\x\n';", kScript, {st("SELECT '\n\\x\n'", 0, 1)}});

  // COPY data.
  c.push_back({"COPY data with CRLF end marker, semicolons and dashes",
               "COPY t FROM stdin; -- rest of the line\n1\t;x\n--y\r\n\\.\r\nSELECT 1;",
               kScript,
               {CopyFromStdin{SqlStatement{"COPY t FROM stdin", 0, 17, 1}}, CopyChunk{"1\t;x\n--y\r\n"}, CopyEnd{true},
                st("SELECT 1", 53, 5)}});
  // The end marker is \. alone on its line, with at most one CR before the line feed. A leading
  // space, a further character or a second CR makes the line data, which is passed on unchanged.
  c.push_back({"COPY data lines that only look like the end marker",
               "COPY t (a) FROM STDIN WITH (FORMAT csv);\n\\.x\n\\\\.\n \\.\n\\.\r\r\n\\.\n",
               kScript,
               {CopyFromStdin{SqlStatement{"COPY t (a) FROM STDIN WITH (FORMAT csv)", 0, 39, 1}},
                CopyChunk{"\\.x\n\\\\.\n \\.\n\\.\r\r\n"}, CopyEnd{true}}});
  c.push_back(
      {"COPY after nested comments",
       "/* /* */ */ COPY t FROM STDIN;\n1\n\\.\n",
       kScript,
       {CopyFromStdin{SqlStatement{"/* /* */ */ COPY t FROM STDIN", 0, 29, 1}}, CopyChunk{"1\n"}, CopyEnd{true}}});
  // CopyEnd tells whether the marker was seen; false means that the input ran out first.
  c.push_back({"COPY data without end marker",
               "COPY t FROM STDIN;\nabc\n",
               kScript,
               {CopyFromStdin{SqlStatement{"COPY t FROM STDIN", 0, 17, 1}}, CopyChunk{"abc\n"}, CopyEnd{false}}});
  c.push_back({"COPY data with an end marker but no final line feed",
               "COPY t FROM STDIN;\nabc\n\\.",
               kScript,
               {CopyFromStdin{SqlStatement{"COPY t FROM STDIN", 0, 17, 1}}, CopyChunk{"abc\n"}, CopyEnd{true}}});
  // A final backslash could have been the start of an end marker, so it must still come out as
  // data once the input ends.
  c.push_back({"COPY data ending in a lone backslash",
               "COPY t FROM STDIN;\nabc\n\\",
               kScript,
               {CopyFromStdin{SqlStatement{"COPY t FROM STDIN", 0, 17, 1}}, CopyChunk{"abc\n\\"}, CopyEnd{false}}});
  // Without a semicolon no data section starts, so neither CopyChunk nor CopyEnd follows.
  c.push_back({"COPY without semicolon at the end",
               "COPY t FROM STDIN",
               kScript,
               {CopyFromStdin{SqlStatement{"COPY t FROM STDIN", 0, 17, 1}}}});
  // Only the bare word after FROM counts; a quoted path that contains stdin is a file name.
  c.push_back({"COPY to the client or from a file is no data",
               "COPY t TO STDOUT; COPY t FROM '/x/stdin';",
               kScript,
               {st("COPY t TO STDOUT", 0, 1), st("COPY t FROM '/x/stdin'", 18, 1)}});
  // The vertical tab and the two-byte no-break space are skipped, so the statement covers bytes 3
  // to 20. The literal is split because a hex escape takes every hex digit that follows, and the C
  // of COPY is one.
  c.push_back({"white space that begins a statement before COPY",
               "\v\xc2\xa0"
               "COPY t FROM STDIN;\n1\n\\.\n",
               kScript,
               {CopyFromStdin{SqlStatement{"COPY t FROM STDIN", 3, 20, 1}}, CopyChunk{"1\n"}, CopyEnd{true}}});
  // The ideographic space takes three bytes, 8 to 10, and is trimmed from the text, so the
  // semicolon is at 11 and the next statement starts at 12.
  c.push_back({"white space other than ASCII at the end of a statement",
               "SELECT 1\xe3\x80\x80;SELECT 2\xc2\xa0\t;",
               {},
               {st("SELECT 1", 0, 1), st("SELECT 2", 12, 1)}});
  // Without the option the data lines are read as SQL, and the end marker becomes part of a
  // statement.
  c.push_back({"COPY FROM STDIN without the option",
               "COPY t FROM STDIN;\n1\n\\.\n",
               {},
               {st("COPY t FROM STDIN", 0, 1), st("1\n\\.", 19, 2)},
               false});
  return c;
}

}  // namespace pelmora::split_cases
