#pragma once
// The statement splitter: cuts SQL text into statements where the server would, at semicolons outside
// string literals, quoted names, dollar-quoted bodies, comments and BEGIN ATOMIC bodies. It is a byte
// machine that can be fed in chunks of any size; the events do not depend on where the chunks are cut
// (COPY data may come in more pieces, with the same bytes in the same order).
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pg/run/split_scan.hpp"

namespace pelmora {

// A text the splitter hands out. Mostly it is a view of the bytes fed, which costs no copy; it holds a
// copy of its own where it ran over several feeds or had invalid UTF-8 replaced. So a text read from an
// event is valid as long as the bytes of the feed that gave the event are: handle a feed's events
// before its buffer is reused or freed, or keep an owned copy (`std::string(text)`).
class SqlText {
 public:
  SqlText() = default;
  SqlText(std::string text) : owned_(std::move(text)) {}
  SqlText(const char* text) : owned_(text) {}

  // Views bytes owned by someone else from now on.
  void set_view(std::string_view bytes) {
    owned_.clear();
    view_ = bytes;
  }

  std::string_view view() const { return owned_.empty() ? view_ : std::string_view(owned_); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const SqlText& a, const SqlText& b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const SqlText& text);

 private:
  std::string_view view_;
  std::string owned_;  // the text when not empty
};

// One statement as split. `text` is trimmed of white space and has no terminating semicolon; leading
// comments stay in it. `start`..`end` is its byte range in the whole input; `line` (1-based) is the
// line of its first byte that is not white space or comment.
struct SqlStatement {
  SqlText text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t line = 1;
  friend bool operator==(const SqlStatement&, const SqlStatement&) = default;
};

namespace split_event {
struct Statement {
  SqlStatement statement;
  friend bool operator==(const Statement&, const Statement&) = default;
};
// A backslash line of the interactive terminal (option psql_commands): its text from the backslash
// to the line end, trailing white space removed.
struct PsqlCommand {
  std::uint64_t line = 1;
  SqlText text;
  friend bool operator==(const PsqlCommand&, const PsqlCommand&) = default;
};
// A COPY ... FROM STDIN statement (option copy_stdin); its data follows as CopyChunk events.
struct CopyFromStdin {
  SqlStatement statement;
  friend bool operator==(const CopyFromStdin&, const CopyFromStdin&) = default;
};
// Raw COPY data bytes, handed out at the end of every feed and before CopyEnd.
struct CopyChunk {
  std::string bytes;
  friend bool operator==(const CopyChunk&, const CopyChunk&) = default;
};
// The end of COPY data: terminated at the end-of-data line, or not when the input ended first.
struct CopyEnd {
  bool terminated = false;
  friend bool operator==(const CopyEnd&, const CopyEnd&) = default;
};
}  // namespace split_event

using SplitEvent = std::variant<split_event::Statement, split_event::PsqlCommand, split_event::CopyFromStdin,
                                split_event::CopyChunk, split_event::CopyEnd>;

struct SplitOptions {
  bool psql_commands = false;  // report lines that begin with a backslash as PsqlCommand
  bool copy_stdin = false;     // pass the data after COPY ... FROM STDIN through as CopyChunk
  // The server setting of that name. Off, a backslash escapes the next byte in every '...' literal
  // (as in E'...'), except in bit strings (B'...', X'...') and U&'...' literals.
  bool standard_conforming_strings = true;
};

// The splitter's state for one input: fed any number of times, finished once. Offsets and lines
// count from the first byte ever fed.
class SqlSplitter {
 public:
  explicit SqlSplitter(SplitOptions options = {}) : options_(options) {}

  // Reads the bytes and appends the resulting events. Never fails.
  void feed(std::string_view bytes, std::vector<SplitEvent>& events);
  // Ends the input and appends the last events.
  void finish(std::vector<SplitEvent>& events);

  // Takes effect from the next literal on; a literal already open keeps its reading.
  void set_standard_conforming_strings(bool on) { options_.standard_conforming_strings = on; }
  bool standard_conforming_strings() const { return options_.standard_conforming_strings; }

  // Goes back to just after the semicolon that ended `statement`, a Statement event of the last feed,
  // which read `chunk`: everything read after that semicolon is forgotten, and the caller feeds
  // chunk.substr(returned index) again, for instance once a SET has changed how literals read. For a
  // statement that no semicolon of `chunk` ended (one emitted by finish) nothing changes and the
  // index is chunk.size().
  std::size_t rewind_after(const SqlStatement& statement, std::string_view chunk);

 private:
  enum class State : std::uint8_t {
    Normal,
    Dash,
    Slash,
    LineComment,
    BlockComment,
    Quoted,
    QuoteGap,  // after a literal that may go on past white space holding a line break
    DollarTag,
    DollarBody,
    Word,
    Backslash,
    CopyData,
  };

  // Per-state handlers: each takes the index of the byte to read in the current chunk and returns the
  // index of the next one (the same index when the byte is to be read again in Normal). Normal calls
  // the others itself for tokens that start in the chunk; the feed loop calls them for a token that
  // began in an earlier chunk.
  std::size_t normal(std::size_t i, std::vector<SplitEvent>& events);
  std::size_t normal_avx2(std::size_t i, std::vector<SplitEvent>& events);    // normal, where the processor has AVX2
  std::size_t normal_avx512(std::size_t i, std::vector<SplitEvent>& events);  // and where it has AVX-512
  template <int kWidth>
  [[gnu::always_inline]] std::size_t read_normal(std::size_t i, std::vector<SplitEvent>& events);
  // A literal or quoted name whose quote is at i; a comment whose two bytes start at i.
  std::size_t open_quote(std::size_t i);
  std::size_t open_line_comment(std::size_t i);
  std::size_t open_block_comment(std::size_t i);
  std::size_t line_comment(std::size_t i);
  std::size_t block_comment(std::size_t i);
  std::size_t quoted(std::size_t i);
  std::size_t quote_gap(std::size_t i);
  std::size_t dollar_tag(std::size_t i);
  std::size_t dollar_body(std::size_t i);
  std::size_t word(std::size_t i);
  std::size_t backslash(std::size_t i, std::vector<SplitEvent>& events);
  std::size_t copy_data(std::size_t i, std::vector<SplitEvent>& events);
  std::size_t end_copy_data(std::size_t lf, std::vector<SplitEvent>& events);  // at the end-of-data line's LF

  std::uint64_t line_at(std::size_t i) const;
  std::uint64_t tentative_line(std::size_t i);  // for a hyphen, slash or dollar sign at i
  unsigned char prev_at(std::size_t i) const;
  unsigned char prev2_at(std::size_t i) const;
  unsigned char prev3_at(std::size_t i) const;
  // Whether the apostrophe at i opens an escape string such as E'a\'b': the byte before is e or E and
  // the one before that no identifier byte (so a name ending in e before a literal does not count).
  bool is_escape_string(std::size_t i) const;
  // Whether the apostrophe at i reads backslash escapes: an escape string, or any literal but a bit
  // string (B'...', X'...') and U&'...' while standard_conforming_strings is off.
  bool literal_escapes(std::size_t i) const;
  // Begins the statement (when not yet begun) at the given line; `first` is the byte that begins it.
  void begin(std::uint64_t line, unsigned char first) {
    if (!begun_) begun_ = true, statement_line_ = line, may_be_copy_ = may_begin_copy(first);
  }
  // Whether a statement begun by this byte can be a COPY: past leading white space and comments a COPY
  // begins with c or C, and the byte that began the statement is that byte unless it is a vertical tab
  // or a non-ASCII byte (white space that the COPY test skips, while here it begins the statement).
  static bool may_begin_copy(unsigned char first) {
    return first == 'c' || first == 'C' || first == '\v' || first >= 0x80;
  }
  void begin_at(std::size_t i) {
    if (!begun_) begin(line_at(i), static_cast<unsigned char>(chunk_[i]));
  }
  void end_word(const char* word, std::size_t length) {
    // Only BEGIN, ATOMIC, END and CASE matter; the word may still hold upper-case letters.
    if (length - 3 <= 3) return end_short_word(word, length);
    previous_word_is_begin_ = false;
  }
  void end_short_word(const char* word, std::size_t length);
  // `in_chunk`: the bytes lie in the current chunk (rather than in a buffer of the splitter's).
  void emit_statement(std::string_view raw, bool in_chunk, bool by_semicolon, std::size_t i,
                      std::vector<SplitEvent>& events);
  void emit_command(std::string_view line, bool in_chunk, std::vector<SplitEvent>& events);
  void emit_copy_data(std::vector<SplitEvent>& events);
  void start_copy_data();             // after a COPY ... FROM STDIN statement
  void restart_after(std::size_t i);  // the next statement starts after byte i of the chunk

  SplitOptions options_;
  State state_ = State::Normal;

  // The statement buffer: bytes kept from earlier chunks, plus the current chunk's bytes from seg_ on.
  std::string buffer_;
  std::size_t seg_ = 0;

  // The current chunk and the counters.
  const char* chunk_ = nullptr;
  std::size_t chunk_size_ = 0;
  std::uint64_t base_ = 0;  // offset of the chunk's first byte in the whole input
  std::uint64_t line_ = 1;  // line of the chunk's first byte
  split_scan::LineIndex line_feeds_;
  bool chunk_ascii_ = false;
  unsigned char prev_ = 0, prev2_ = 0, prev3_ = 0;  // the last three bytes before the current chunk
  // Where the last feed began, for rewind_after: its offset, line and the bytes before it.
  std::uint64_t feed_base_ = 0, feed_line_ = 1;
  unsigned char feed_prev_[3] = {};

  std::uint64_t statement_start_ = 0;
  std::uint64_t statement_line_ = 1;
  std::uint64_t tentative_line_ = 1;
  bool begun_ = false;
  bool may_be_copy_ = false;  // false when the statement is surely no COPY

  // Quoted
  char quote_ = '\'';
  bool escapes_ = false, escape_pending_ = false, quote_closed_ = false;
  // QuoteGap: a line break seen; a hyphen that may start a comment; inside a line comment.
  bool gap_line_break_ = false, gap_dash_ = false, gap_comment_ = false;
  // BlockComment
  std::uint64_t comment_depth_ = 0;
  int saved_ = -1;
  // DollarTag, DollarBody: the tag with its dollar signs; the closing candidate as its length and
  // whether it still matches the tag's front.
  std::string tag_;
  std::size_t candidate_length_ = 0;
  bool candidate_matches_ = false;
  // Word
  char word_[16] = {};
  std::size_t word_length_ = 0;
  bool previous_word_is_begin_ = false;
  std::uint64_t atomic_depth_ = 0;
  // Backslash
  std::string psql_line_;
  std::size_t psql_seg_ = 0;
  std::uint64_t psql_line_number_ = 1;
  // CopyData: the data read in this feed, and the bytes at the start of a line that may still become
  // the end-of-data line.
  std::string copy_data_;
  char hold_[3] = {};
  std::size_t hold_length_ = 0;
  bool skip_line_ = false, mid_line_ = false;
};

inline void split_sql_feed(SqlSplitter& splitter, std::string_view bytes, std::vector<SplitEvent>& events) {
  splitter.feed(bytes, events);
}
inline void split_sql_finish(SqlSplitter& splitter, std::vector<SplitEvent>& events) { splitter.finish(events); }

// The statements of a whole text (no backslash lines, no COPY data), each text a copy of its own.
std::vector<SqlStatement> split_sql_text(std::string_view text);

// Whether a statement's text is a COPY ... FROM STDIN: past leading comments it begins with the word
// COPY, and somewhere outside quotes the word FROM is directly followed by the word STDIN.
bool is_copy_from_stdin(std::string_view statement_text);

}  // namespace pelmora
