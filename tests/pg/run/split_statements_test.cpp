#include "pg/run/split_statements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>

#include "split_cases.hpp"
#include "util/files.hpp"

namespace pelmora {

// Readable failure output for events.
inline void print_statement(const char* kind, const SqlStatement& s, std::ostream* os) {
  *os << kind << "{" << testing::PrintToString(s.text) << ", " << s.start << ".." << s.end << ", line " << s.line
      << "}";
}
namespace split_event {
void PrintTo(const Statement& s, std::ostream* os) { print_statement("Statement", s.statement, os); }
void PrintTo(const CopyFromStdin& s, std::ostream* os) { print_statement("CopyFromStdin", s.statement, os); }
void PrintTo(const PsqlCommand& p, std::ostream* os) {
  *os << "PsqlCommand{" << p.line << ", " << testing::PrintToString(p.text) << "}";
}
void PrintTo(const CopyChunk& c, std::ostream* os) { *os << "CopyChunk{" << testing::PrintToString(c.bytes) << "}"; }
void PrintTo(const CopyEnd& c, std::ostream* os) { *os << "CopyEnd{" << c.terminated << "}"; }
}  // namespace split_event

namespace {

// Feeds the input cut at the given positions; neighbouring COPY data chunks are joined, since how the
// data is cut into chunks follows the feeds.
std::vector<SplitEvent> split_in_pieces(std::string_view input, SplitOptions options,
                                        const std::vector<std::size_t>& cuts) {
  SqlSplitter splitter(options);
  std::vector<SplitEvent> raw;
  std::size_t from = 0;
  for (const auto cut : cuts) {
    split_sql_feed(splitter, input.substr(from, cut - from), raw);
    from = cut;
  }
  split_sql_feed(splitter, input.substr(from), raw);
  split_sql_finish(splitter, raw);
  std::vector<SplitEvent> joined;
  for (auto& e : raw) {
    if (auto* chunk = std::get_if<split_event::CopyChunk>(&e)) {
      EXPECT_FALSE(chunk->bytes.empty()) << "empty COPY chunk";
      if (!joined.empty())
        if (auto* last = std::get_if<split_event::CopyChunk>(&joined.back())) {
          last->bytes += chunk->bytes;
          continue;
        }
    }
    joined.push_back(std::move(e));
  }
  return joined;
}

std::vector<SplitEvent> split_whole(std::string_view input, SplitOptions options) {
  return split_in_pieces(input, options, {});
}

std::vector<SplitEvent> split_bytewise(std::string_view input, SplitOptions options) {
  std::vector<std::size_t> cuts;
  for (std::size_t k = 1; k < input.size(); ++k) cuts.push_back(k);
  return split_in_pieces(input, options, cuts);
}

// Every statement's range must hold exactly its text.
void expect_ranges_hold_text(std::string_view input, const std::vector<SplitEvent>& events) {
  for (const auto& e : events) {
    const SqlStatement* s = nullptr;
    if (const auto* st = std::get_if<split_event::Statement>(&e)) s = &st->statement;
    if (const auto* cp = std::get_if<split_event::CopyFromStdin>(&e)) s = &cp->statement;
    if (s == nullptr) continue;
    ASSERT_LE(s->start, s->end);
    ASSERT_LE(s->end, input.size());
    EXPECT_EQ(lossy_utf8(input.substr(s->start, s->end - s->start)), s->text);
  }
}

TEST(SqlSplitter, TableOfCases) {
  for (const auto& c : split_cases::cases()) {
    SCOPED_TRACE(c.name);
    const auto events = split_whole(c.input, c.options);
    EXPECT_EQ(events, c.events);
    expect_ranges_hold_text(c.input, events);
  }
}

TEST(SqlSplitter, EveryCutOfTheTableGivesTheSameEvents) {
  for (const auto& c : split_cases::cases()) {
    SCOPED_TRACE(c.name);
    const auto whole = split_whole(c.input, c.options);
    EXPECT_EQ(split_bytewise(c.input, c.options), whole);
    for (std::size_t k = 0; k <= c.input.size(); ++k) {
      SCOPED_TRACE("cut at " + std::to_string(k));
      EXPECT_EQ(split_in_pieces(c.input, c.options, {k}), whole);
    }
  }
}

TEST(SqlSplitter, CopyDataIsHandedOutAtTheEndOfEveryFeed) {
  SqlSplitter splitter({true, true});
  std::vector<SplitEvent> events;
  splitter.feed("COPY t FROM STDIN;\nrow 1\nrow", events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], SplitEvent{split_event::CopyChunk{"row 1\nrow"}});
  events.clear();
  // The end marker's first bytes are held back until it is known whether they end the data.
  splitter.feed(" 2\n\\.\r", events);
  EXPECT_EQ(events, (std::vector<SplitEvent>{split_event::CopyChunk{" 2\n"}}));
  events.clear();
  splitter.feed("\nSELECT 1", events);
  splitter.finish(events);
  EXPECT_EQ(events, (std::vector<SplitEvent>{split_event::CopyEnd{true}, split_cases::st("SELECT 1", 35, 5)}));
}

TEST(SqlSplitter, SplitSqlTextGivesTheStatementsOnly) {
  const auto statements = split_sql_text("\\set x\nCOPY t FROM STDIN;\n1\n");
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0].text, "\\set x\nCOPY t FROM STDIN");
  EXPECT_EQ(statements[1], (SqlStatement{"1", 26, 27, 3}));
}

// Inputs made of pieces chosen to drive every state: cuts inside multi-byte characters, inside dollar
// tags and inside the end-of-data line with its CR LF, comments ended by CR. Long pieces make
// statements that the whole input reads 64 bytes at a time, while small chunks are read byte by byte.
std::string random_input(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "SELECT",
      " ",
      "\n",
      "\r\n",
      "\r",
      ";",
      "'",
      "\"",
      "''",
      "E'",
      "e'\\'",
      "b'",
      "X'",
      "U&'",
      "u&",
      "\\",
      "$",
      "$$",
      "$a$",
      "$ab$",
      "$1",
      "--",
      "-- c\r",
      "-",
      "/*",
      "*/",
      "/",
      "*",
      "begin",
      "BEGIN ATOMIC",
      "atomic",
      "end",
      "case",
      "x",
      "1",
      "é",
      "😀",
      "\xff",
      "\xe2\x82",
      "COPY t FROM STDIN;",
      "COPY t FROM stdin",
      "\\.",
      "\\.\r\n",
      "\\.\n",
      "\t",
      "a$b",
      "$fn$",
      "$fn$ x; $f$ $fn$",
      "$_1$",
      "$é$",
      "$a",
      "1$a",
      "/* a /* b */ c */",
      "E'x\\'y'",
      "'a''b'",
      "E'a''\\'';",
      "E'a'\n'\\';",
      "E'a' -- c\r'\\';",
      "'a'\n'\\';",
      "b'1' \n'\\';",
      "plain words, 12345 and (a + b) * c, that run on past sixty four bytes of a statement",
      std::string(70, 'b'),
      " begin x atomic "};
  std::string input;
  const auto count = std::uniform_int_distribution<int>(1, 40)(rng);
  for (int k = 0; k < count; ++k)
    input += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
  return input;
}

SplitOptions random_options(std::mt19937& rng) {
  const auto bits = rng();
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

std::vector<std::size_t> random_cuts(std::mt19937& rng, std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t k = 1; k < size; ++k)
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) cuts.push_back(k);
  return cuts;
}

// The splitter's cuts must not depend on where the input is cut into chunks.
TEST(SqlSplitter, RandomChunkCutsGiveTheSameEvents) {
  std::mt19937 rng(20240605);
  for (int round = 0; round < 4000; ++round) {
    const auto input = random_input(rng);
    const auto options = random_options(rng);
    const auto cuts = random_cuts(rng, input.size());
    SCOPED_TRACE(testing::PrintToString(input));
    const auto whole = split_whole(input, options);
    ASSERT_EQ(split_in_pieces(input, options, cuts), whole);
    ASSERT_EQ(split_bytewise(input, options), whole);
    expect_ranges_hold_text(input, whole);
  }
}

// Long inputs are read 64 bytes at a time wherever the reading stands in a statement, passing over
// parameters, dollar-quoted bodies and literals inside those windows; fed one byte at a time the same
// input is read byte by byte through the states. Runs of filler of every length move each token to
// every place in a window and across its edges; chunks of a few hundred bytes have windows of their
// own, and tokens cut at their ends.
TEST(SqlSplitter, LongInputsReadInWindowsGiveWhatByteByByteReadingGives) {
  std::mt19937 rng(1789);
  for (int round = 0; round < 1500; ++round) {
    std::string input;
    const auto parts = std::uniform_int_distribution<int>(2, 12)(rng);
    for (int k = 0; k < parts; ++k) {
      input += random_input(rng);
      const auto filler = std::uniform_int_distribution<std::size_t>(0, 70)(rng);
      input += std::string(filler, "x \n"[std::uniform_int_distribution<int>(0, 2)(rng)]);
    }
    const auto options = random_options(rng);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
      at += std::uniform_int_distribution<std::size_t>(1, 300)(rng);
      if (at >= input.size()) break;
      cuts.push_back(at);
    }
    SCOPED_TRACE(testing::PrintToString(input));
    const auto bytewise = split_bytewise(input, options);
    ASSERT_EQ(split_whole(input, options), bytewise);
    ASSERT_EQ(split_in_pieces(input, options, cuts), bytewise);
    expect_ranges_hold_text(input, bytewise);
  }
}

// Inside BEGIN ATOMIC bodies only some words change where the statement ends (BEGIN, ATOMIC after it,
// CASE, END), and the window reading skips the others. Each body runs past a window and is moved to every
// place around the window's edges by the padding before it; it must split as the byte-by-byte reading
// does, in one feed and cut anywhere into two.
TEST(SqlSplitter, WordsInBeginAtomicBodiesSplitAlikeInWindowsAndByteByByte) {
  const std::vector<std::pair<std::string, std::size_t>> bodies = {
      // a BEGIN inside a body counts as well as the ATOMIC after it: this body needs three ENDs
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; BEGIN ATOMIC SELECT 2; END; "
       "SELECT 3; END; END; SELECT 4;",
       2},
      // a BEGIN with another word between it and ATOMIC opens no body
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC begin x atomic; SELECT 2; END; END; SELECT 3;", 2},
      // CASE ... END inside, in mixed case, and words that only look like the keywords
      {"CREATE PROCEDURE p() LANGUAGE sql BeGiN aToMiC SELECT cAsE WHEN ended THEN 1 ELSE 2 eNd, cases, "
       "endless, beginning; end; SELECT 'end; case';",
       2},
      // words glued to others or to digits are no words
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1end, x_case, 2begin; END; SELECT 9;", 2},
  };
  for (const auto& [body, statements] : bodies) {
    for (std::size_t pad = 0; pad <= 70; ++pad) {
      const std::string input = std::string(pad, ' ') + body + "\n" + std::string(pad % 7, 'x');
      SCOPED_TRACE(testing::PrintToString(input));
      const auto bytewise = split_bytewise(input, {});
      std::size_t count = 0;
      for (const auto& e : bytewise) count += std::holds_alternative<split_event::Statement>(e) ? 1 : 0;
      ASSERT_EQ(count, statements + (pad % 7 != 0 ? 1 : 0));
      ASSERT_EQ(split_whole(input, {}), bytewise);
      for (std::size_t cut = 0; cut <= input.size(); cut += 5) ASSERT_EQ(split_in_pieces(input, {}, {cut}), bytewise);
    }
  }
}

// COPY data ends only at a line that is a backslash and a period, then LF or CR LF. Backslashes
// elsewhere in a line, and lines that only begin like that one, are data; so is the end-of-data line
// of an empty COPY just before, in the same 64-byte block. A first line of every length moves each
// line and the end-of-data line across the edges of the blocks the data is searched in; read whole,
// byte by byte and cut in two anywhere, the data comes out whole and the statement after it where it
// is.
TEST(SqlSplitter, CopyDataEndsOnlyAtTheEndOfDataLine) {
  const std::vector<std::string> lines = {
      "1\t\\N\tx\\ty", "\\N", "a\\.", "\\.x", "\\.\rx", "\\\\.", "", " \\.", std::string(70, 'w') + "\\", "\\"};
  const std::string empty_copy = "COPY t FROM STDIN;\n\\.\n";
  for (const std::string end : {"\\.\n", "\\.\r\n"}) {
    for (std::size_t pad = 0; pad <= 70; ++pad) {
      std::string data = std::string(pad, 'p') + "\n";
      for (std::size_t k = 0; k < lines.size(); ++k) data += lines[(k + pad) % lines.size()] + "\n";
      const std::string head = empty_copy + "COPY t FROM STDIN;\n" + data + end;
      const std::string input = head + "SELECT 1;";
      SCOPED_TRACE(testing::PrintToString(input));
      const auto line = static_cast<std::uint64_t>(std::count(head.begin(), head.end(), '\n')) + 1;
      const auto copy = [](std::uint64_t start, std::uint64_t line) {
        return split_event::CopyFromStdin{split_cases::st("COPY t FROM STDIN", start, line).statement};
      };
      const std::vector<SplitEvent> expected = {copy(0, 1),
                                                split_event::CopyEnd{true},
                                                copy(empty_copy.size(), 3),
                                                split_event::CopyChunk{data},
                                                split_event::CopyEnd{true},
                                                split_cases::st("SELECT 1", head.size(), line)};
      const SplitOptions options{false, true};
      ASSERT_EQ(split_whole(input, options), expected);
      ASSERT_EQ(split_bytewise(input, options), expected);
      for (std::size_t cut = 0; cut <= input.size(); ++cut) ASSERT_EQ(split_in_pieces(input, options, {cut}), expected);
    }
  }
}

// A dollar-quoted body ends only at its own tag. Tags shorter and longer than a word of eight bytes,
// each with look-alikes in its body that differ from it in one byte or run on past it, are moved to
// every place around the edges of a window by the padding before them, and the input is cut anywhere.
TEST(SqlSplitter, DollarQuotedBodiesEndOnlyAtTheirOwnTag) {
  for (const std::string tag : {"$$", "$a$", "$abcdef$", "$abcdefg$", "$abcdefghijklmnop$"}) {
    std::string body = " x; ";
    if (tag.size() > 2) body += tag.substr(0, tag.size() - 2) + "z$ ";  // one byte differs
    body += tag.substr(0, tag.size() - 1) + "x; ";                      // no closing dollar sign
    body += tag.substr(0, tag.size() - 1) + "yy$ ";                     // a longer tag
    for (std::size_t pad = 0; pad <= 70; ++pad) {
      const std::string first = "SELECT " + tag + body + tag;
      const std::string input = std::string(pad, ' ') + first + "; SELECT 2;";
      SCOPED_TRACE(testing::PrintToString(input));
      const std::vector<SplitEvent> expected = {split_cases::st(first, pad, 1),
                                                split_cases::st("SELECT 2", pad + first.size() + 2, 1)};
      ASSERT_EQ(split_whole(input, {}), expected);
      ASSERT_EQ(split_bytewise(input, {}), expected);
      for (std::size_t cut = 0; cut <= input.size(); ++cut) ASSERT_EQ(split_in_pieces(input, {}, {cut}), expected);
    }
  }
}

// Literals and quoted names that close inside a window are passed over by their quotes' places alone
// when they read no escapes; escape strings, literals that run past the window, quotes of one kind inside
// the other's text and standard_conforming_strings off are read as before. Padding moves every quote to
// every place around a window's edges; each input must split as the byte-by-byte reading does, into the
// number of statements given (with the setting on, then off), in one feed and cut anywhere into two.
TEST(SqlSplitter, QuotesPassedOverInWindowsSplitAsByteByByte) {
  struct Case {
    std::string text;
    std::size_t statements_on, statements_off;
  };
  const std::vector<Case> cases = {
      // what would stop the reading, inside literals and quoted names
      {"'one; two', 'three -- four', '/* five', '$x$ six', \"se;ven\", 'begin atomic' ; SELECT 2;", 2, 2},
      // doubled quotes, also where a window ends between the two
      {"'don''t; stop', \"x\"\"y;\", 'a''b''c''d''e''f''g''h''i''j''k''l''m''n''o''p''q''r''s''t''u''v;' ; SELECT 2;",
       2, 2},
      {"'a','b','c','d','e','f','g','h','i','j','k','l','m','n','o','p','q','r','s','t','u','v' ; SELECT 2;", 2, 2},
      // one kind of quote inside the other's text
      {"'say \"hi; there', \"it's; fine\", 'a\"b', \"c'd\" ; SELECT 2;", 2, 2},
      // escape strings, also right after another literal; a name ending in e is no E
      {"E'it\\'s; fine', e'\\\\', 'x'e'\\';' ; SELECT 2;", 2, 2},
      {"tablee'a\\' ; SELECT 2; '", 3, 1},
      {"'a\\' ; SELECT 2; '", 3, 1},
      // an escape string goes on past a line break, reading escapes
      {"E'a'\n'\\'; x' ; SELECT 2;", 2, 2},
      // a literal that runs past the window, and one the input ends in
      {"'" + std::string(70, 'q') + "; still' ; SELECT 2;", 2, 2},
      {"'open ; SELECT 2;", 1, 1},
      // quotes in dollar-quoted bodies and comments
      {"\"$x$\", $x$ body' \" $x$ ; SELECT 2;", 2, 2},
      {"-- don't\n, \"x\" /* it's */ , 'y' ; SELECT 2;", 2, 2},
      // inside BEGIN ATOMIC bodies
      {"BEGIN ATOMIC SELECT 'end; case'; SELECT \"end\"; END; SELECT 2;", 2, 2},
  };
  for (const auto& c : cases) {
    for (const bool standard : {true, false}) {
      SplitOptions options;
      options.standard_conforming_strings = standard;
      for (std::size_t pad = 0; pad <= 70; ++pad) {
        const std::string input = "SELECT 1 " + std::string(pad, ' ') + c.text;
        SCOPED_TRACE(testing::PrintToString(input) + (standard ? "" : " (standard_conforming_strings off)"));
        const auto bytewise = split_bytewise(input, options);
        ASSERT_EQ(bytewise.size(), standard ? c.statements_on : c.statements_off);
        ASSERT_EQ(split_whole(input, options), bytewise);
        for (std::size_t cut = 0; cut <= input.size(); cut += 3)
          ASSERT_EQ(split_in_pieces(input, options, {cut}), bytewise);
        expect_ranges_hold_text(input, bytewise);
      }
    }
  }
}

// Block comments whose end lies in the chunk are passed over from their opening, the openers and
// closers of the next bytes found at once; those read pairs in order (so "/*/" opens and does not close,
// "*/*" closes once) and count nesting. Filler inside each comment moves its pairs to every place around
// the edges of the bytes looked at together, and padding before it moves the comment in the reading's
// windows; each input must split as the byte-by-byte reading does, into the number of statements given,
// in one feed and cut anywhere into two.
TEST(SqlSplitter, BlockCommentsEndAtTheirOwnCloserWhereverItFalls) {
  const std::vector<std::pair<std::string, std::size_t>> comments = {
      {" a; */ ; SELECT 2;", 2},
      {" x /* y; */ z; */ ; SELECT 2;", 2},  // nested
      {"/ ; */ ; SELECT 2;", 2},             // "/*/" opens only
      {" /*/ */ ; */ ; SELECT 2;", 2},       // a nested "/*/" and its closer
      {" x */*/ ; SELECT 2;", 2},            // "*/*" closes once; the rest is ordinary
      {" ***/ ; SELECT 2;", 2},              // stars before the closer
      {"/*/*/**/*/*/ ; */ ; SELECT 2;", 2},  // openers and closers glued together
      {" " + std::string(66, '*') + " ; */ ; SELECT 2;", 2},
      {" /* /* */ */ ; SELECT 2; */ ; SELECT 3;", 2},
      {" open ; SELECT 2; / * ", 1},  // never closed
  };
  for (const auto& [comment, statements] : comments) {
    for (std::size_t filler = 0; filler <= 70; ++filler) {
      const std::string input =
          "SELECT 1 " + std::string(filler * 5 % 71, ' ') + "/*" + std::string(filler, "c \n"[filler % 3]) + comment;
      SCOPED_TRACE(testing::PrintToString(input));
      const auto bytewise = split_bytewise(input, {});
      ASSERT_EQ(bytewise.size(), statements);
      ASSERT_EQ(split_whole(input, {}), bytewise);
      for (std::size_t cut = 0; cut <= input.size(); cut += 3) ASSERT_EQ(split_in_pieces(input, {}, {cut}), bytewise);
      expect_ranges_hold_text(input, bytewise);
    }
  }
}

// Texts view the bytes of the feed that gave them, or hold their own copy where those bytes do not
// hold them as they are. As the script runner does, every chunk is read into one buffer, and a feed's
// events are handled before the next chunk overwrites it: a text that viewed an earlier chunk, or
// bytes the splitter keeps, would read the wrong bytes.
TEST(SqlSplitter, TextsHoldUntilTheBufferOfTheirFeedIsReused) {
  std::mt19937 rng(90210);
  for (int round = 0; round < 2000; ++round) {
    const auto input = random_input(rng);
    const auto options = random_options(rng);
    auto cuts = random_cuts(rng, input.size());
    cuts.push_back(input.size());
    SCOPED_TRACE(testing::PrintToString(input));
    SqlSplitter splitter(options);
    std::string buffer;
    std::vector<SplitEvent> got;
    const auto keep = [&](std::vector<SplitEvent>& events) {
      for (auto& e : events) {
        if (auto* st = std::get_if<split_event::Statement>(&e)) st->statement.text = std::string(st->statement.text);
        if (auto* cp = std::get_if<split_event::CopyFromStdin>(&e))
          cp->statement.text = std::string(cp->statement.text);
        if (auto* pc = std::get_if<split_event::PsqlCommand>(&e)) pc->text = std::string(pc->text);
        auto* chunk = std::get_if<split_event::CopyChunk>(&e);
        auto* last = got.empty() ? nullptr : std::get_if<split_event::CopyChunk>(&got.back());
        if (chunk != nullptr && last != nullptr) last->bytes += chunk->bytes;
        else got.push_back(std::move(e));
      }
      events.clear();
    };
    std::size_t from = 0;
    for (const auto cut : cuts) {
      buffer.assign(input, from, cut - from);
      std::vector<SplitEvent> events;
      splitter.feed(buffer, events);
      keep(events);
      std::fill(buffer.begin(), buffer.end(), '#');
      from = cut;
    }
    std::vector<SplitEvent> events;
    splitter.finish(events);
    keep(events);
    ASSERT_EQ(got, split_whole(input, options));
  }
}

SplitEvent shifted(SplitEvent e, std::uint64_t offset, std::uint64_t lines) {
  const auto move = [&](SqlStatement& s) { s.start += offset, s.end += offset, s.line += lines; };
  if (auto* st = std::get_if<split_event::Statement>(&e)) move(st->statement);
  if (auto* cp = std::get_if<split_event::CopyFromStdin>(&e)) move(cp->statement);
  if (auto* pc = std::get_if<split_event::PsqlCommand>(&e)) pc->line += lines;
  return e;
}

// The script runner's use of rewind_after: after a statement that changes standard_conforming_strings
// it reads the rest of its chunk again under the new setting. The events must be those of the text up
// to that statement's semicolon, then those of a new splitter reading the rest under the new setting.
TEST(SqlSplitter, RewindingAfterAStatementReadsTheRestAsANewSplitterWould) {
  std::mt19937 rng(4711);
  int rewound = 0;
  for (int round = 0; round < 4000; ++round) {
    const auto input = random_input(rng) + ";" + random_input(rng);
    const auto options = random_options(rng);
    auto cuts = random_cuts(rng, input.size());
    cuts.push_back(input.size());
    SCOPED_TRACE(testing::PrintToString(input));
    SqlSplitter splitter(options);
    std::vector<SplitEvent> got;
    std::optional<std::size_t> semicolon;  // of the statement rewound after
    std::size_t from = 0;
    for (const auto cut : cuts) {
      const auto chunk = std::string_view(input).substr(from, cut - from);
      std::vector<SplitEvent> events;
      splitter.feed(chunk, events);
      for (std::size_t k = 0; k < events.size(); ++k) {
        const auto* st = std::get_if<split_event::Statement>(&events[k]);
        if (semicolon || st == nullptr || std::uniform_int_distribution<int>(0, 2)(rng) != 0) continue;
        semicolon = input.find(';', st->statement.end);
        ASSERT_EQ(splitter.rewind_after(st->statement, chunk), *semicolon + 1 - from);
        splitter.set_standard_conforming_strings(!options.standard_conforming_strings);
        events.resize(k + 1);
        splitter.feed(chunk.substr(*semicolon + 1 - from), events);
      }
      std::move(events.begin(), events.end(), std::back_inserter(got));
      from = cut;
    }
    splitter.finish(got);
    if (!semicolon) continue;
    ++rewound;

    // The same statements from two splitters that meet at the semicolon.
    const auto head = input.substr(0, *semicolon + 1);
    auto expected = split_whole(head, options);
    auto rest_options = options;
    rest_options.standard_conforming_strings = !options.standard_conforming_strings;
    const auto lines = static_cast<std::uint64_t>(std::count(head.begin(), head.end(), '\n'));
    const auto rest = input.substr(*semicolon + 1);  // alive while the events' texts are read
    for (auto& e : split_whole(rest, rest_options)) expected.push_back(shifted(std::move(e), head.size(), lines));
    std::vector<SplitEvent> joined;
    for (auto& e : got) {
      auto* chunk = std::get_if<split_event::CopyChunk>(&e);
      auto* last = joined.empty() ? nullptr : std::get_if<split_event::CopyChunk>(&joined.back());
      if (chunk != nullptr && last != nullptr) last->bytes += chunk->bytes;
      else joined.push_back(std::move(e));
    }
    ASSERT_EQ(joined, expected);
  }
  EXPECT_GT(rewound, 500);
}

// A statement emitted at the end of the input has no semicolon to go back to.
TEST(SqlSplitter, RewindingAfterTheLastStatementChangesNothing) {
  SqlSplitter splitter;
  std::vector<SplitEvent> events;
  splitter.feed("SELECT 'a\\'", events);
  splitter.finish(events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(splitter.rewind_after(std::get<split_event::Statement>(events[0]).statement, "SELECT 'a\\'"), 11u);
}

}  // namespace
}  // namespace pelmora
