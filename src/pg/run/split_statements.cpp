#include "pg/run/split_statements.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <ostream>

#include "pg/run/classify.hpp"
#include "pg/run/split_scan.hpp"
#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

// Byte classes; every byte of 0x80 or above counts as a letter.
enum : std::uint8_t {
  kIdent = 1,      // letter, digit, underscore, dollar sign
  kWordStart = 2,  // letter, underscore
  kTag = 4,        // letter, digit, underscore
  kBlank = 8,      // TAB, LF, FF, CR, space
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80 || c == '_';
    const bool digit = c >= '0' && c <= '9';
    std::uint8_t v = 0;
    if (letter || digit || c == '$') v |= kIdent;
    if (letter) v |= kWordStart;
    if (letter || digit) v |= kTag;
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') v |= kBlank;
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}
constexpr auto kClasses = make_classes();

// What the state Normal does with a byte. Ordinary bytes and blanks come first: inside a statement
// neither changes anything, so runs of them are skipped with one comparison per byte.
enum Action : std::uint8_t {
  kOrdinary,
  kSpace,
  kLetter,  // a word-start byte
  kQuote,
  kDollar,
  kDash,
  kSlash,
  kSemicolon,
  kBackslash,
};

constexpr std::array<std::uint8_t, 256> make_actions() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const auto cls = kClasses[static_cast<std::size_t>(c)];
    Action a = kOrdinary;
    if ((cls & kBlank) != 0) a = kSpace;
    if ((cls & kWordStart) != 0) a = kLetter;
    if (c == '"' || c == '\'') a = kQuote;
    if (c == '$') a = kDollar;
    if (c == '-') a = kDash;
    if (c == '/') a = kSlash;
    if (c == ';') a = kSemicolon;
    if (c == '\\') a = kBackslash;
    t[static_cast<std::size_t>(c)] = a;
  }
  return t;
}
constexpr auto kActions = make_actions();

bool has(unsigned char c, std::uint8_t cls) { return (kClasses[c] & cls) != 0; }
char ascii_lower(unsigned char c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

// Whether a word of the keyword's length equals the lower-case keyword, ignoring ASCII case: b | 0x20
// equals a lower-case letter only for that letter in either case.
template <std::size_t N>
bool is_keyword(const char* word, const char (&keyword)[N]) {
  static_assert(N - 1 <= 7);
  std::uint64_t w = 0, k = 0;
  std::memcpy(&w, word, N - 1);
  std::memcpy(&k, keyword, N - 1);
  constexpr std::uint64_t kLower = 0x2020202020202020ull & ((std::uint64_t{1} << (8 * (N - 1))) - 1);
  return (w | kLower) == k;
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Bytes of white space at the front and back; ASCII bytes are looked at here, the rest is left to the
// UTF-8 helpers (which treat ASCII bytes the same way).
std::size_t leading_space(std::string_view s) {
  std::size_t k = 0;
  while (k < s.size()) {
    const auto c = static_cast<unsigned char>(s[k]);
    if (c >= 0x80) return k + leading_whitespace_bytes(s.substr(k));
    if (!is_ascii_space(c)) break;
    ++k;
  }
  return k;
}

std::size_t trailing_space(std::string_view s) {
  // Mostly a statement's text ends right before its semicolon.
  if (!s.empty() && static_cast<unsigned char>(s.back()) - 0x21u < 0x5Fu) return 0;
  std::size_t end = s.size();
  while (end > 0) {
    const auto c = static_cast<unsigned char>(s[end - 1]);
    if (c >= 0x80) return s.size() - end + trailing_whitespace_bytes(s.substr(0, end));
    if (!is_ascii_space(c)) break;
    --end;
  }
  return s.size() - end;
}

// The index of the first byte c in p[from, n), or n.
std::size_t find_byte(const char* p, std::size_t from, std::size_t n, unsigned char c) {
  return split_scan::find_either(reinterpret_cast<const unsigned char*>(p), from, n, c, c);
}

// The window classification for this processor.
[[gnu::always_inline]] inline split_scan::Window classify64(const unsigned char* p) {
#if defined(PELMORA_SPLIT_AVX2)
  if (split_scan::has_avx2()) return split_scan::classify64_avx2(p);
#endif
  return split_scan::classify64(p);
}

// The window classification of a reading compiled for any processor (kWidth 0), for AVX2 (1) or for
// AVX-512 (2).
template <int kWidth>
[[gnu::always_inline]] inline split_scan::Window classify64_for(const unsigned char* p) {
#if defined(PELMORA_SPLIT_AVX2)
  if constexpr (kWidth == 2) return split_scan::classify64_avx512(p);
  if constexpr (kWidth == 1) return split_scan::classify64_avx2(p);
#endif
  return split_scan::classify64(p);
}

// The end (the index after the closing quote) of a literal that opens at `at` with the quote q, has no
// backslash escapes and ends in p[0, n); 0 when it does not end there. A closing quote on the last
// byte does not count: a quote after it would make a doubled quote.
std::size_t literal_end(const unsigned char* p, std::size_t at, std::size_t n, unsigned char q) {
  std::size_t j = at + 1;
  while (true) {
    j = split_scan::find_either(p, j, n, q, q);
    if (j + 1 >= n) return 0;
    if (p[j + 1] != q) return j + 1;
    j += 2;  // a doubled quote
  }
}

// Whether a[0, length) equals b[0, length); `readable` bytes may be read from a and from b. Mostly
// dollar-quote tags are short: those are compared in one word.
bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t length, std::size_t readable) {
  if (length > 8 || readable < 8) return std::memcmp(a, b, length) == 0;
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  const std::uint64_t mask = length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
  return ((x ^ y) & mask) == 0;
}

// Where a dollar sign at `at` that follows no identifier byte and precedes a tag's first byte (a word
// start or the second dollar sign) stops being read: the index after the closing tag of its body, or
// after the bytes that turned out to be no tag. 0 when that is not known within p[0, n).
std::size_t dollar_quote_end(const unsigned char* p, std::size_t at, std::size_t n) {
  std::size_t j = at + 1;
  if (p[j] != '$') {
    while (++j < n && has(p[j], kTag)) {
    }
    if (j == n) return 0;
    if (p[j] != '$') return j;  // no tag: the bytes read are ordinary ones
  }
  // The body ends at the first place the whole tag, dollar signs included, appears again.
  const std::size_t length = j + 1 - at;
  for (std::size_t k = j + 1;; ++k) {
    k = find_byte(reinterpret_cast<const char*>(p), k, n, '$');
    if (n - k < length) return 0;
    if (same_bytes(p + k, p + at, length, n - k)) return k + length;
  }
}

// Where a block comment whose "/*" is at `at` ends: the index after its closing "*/", nested comments
// included. 0 when that is not known within p[0, n).
std::size_t block_comment_end(const unsigned char* p, std::size_t at, std::size_t n) {
  std::uint64_t depth = 1;
  std::size_t j = at + 2;
  // Mostly a comment is short: the openers and closers among the next 65 bytes are found at once, the
  // pairs read in order as below; a pair is read from its first byte on, so "*/*" closes once.
  if (n - j >= 65) {
    const std::uint64_t slashes = split_scan::bytes_equal64(p + j, 64, '/');
    const std::uint64_t stars = split_scan::bytes_equal64(p + j, 64, '*');
    const std::uint64_t last = p[j + 64] == '/' ? 2 : p[j + 64] == '*' ? 1 : 0;
    const std::uint64_t next_slash = slashes >> 1 | (last & 2) << 62, next_star = stars >> 1 | (last & 1) << 63;
    std::uint64_t pairs = (slashes & next_star) | (stars & next_slash);
    std::size_t k = 0;
    while (pairs != 0) {
      k = static_cast<std::size_t>(std::countr_zero(pairs));
      if ((slashes >> k & 1) != 0) {
        ++depth;
      } else if (--depth == 0) {
        return j + k + 2;
      }
      // The pair's second byte begins no pair of its own.
      pairs &= k >= 62 ? 0 : ~std::uint64_t{0} << (k + 2);
      k += 2;
    }
    j += std::max<std::size_t>(k, 64);
  }
  for (;;) {
    j = split_scan::find_either(p, j, n, '*', '/');
    if (n - j < 2) return 0;
    if (p[j] == '/' && p[j + 1] == '*') {
      ++depth;
      j += 2;
    } else if (p[j] == '*' && p[j + 1] == '/') {
      if (--depth == 0) return j + 2;
      j += 2;
    } else {
      ++j;
    }
  }
}

// literal_end for a literal with backslash escapes: a backslash escapes the byte after it.
std::size_t escaped_literal_end(const unsigned char* p, std::size_t at, std::size_t n) {
  std::size_t j = at + 1;
  while (true) {
    j = split_scan::find_either(p, j, n, '\'', '\\');
    if (j + 1 >= n) return 0;
    if (p[j] == '\'' && p[j + 1] != '\'') return j + 1;
    j += 2;  // an escaped byte or a doubled quote
  }
}

// What a backslash at the start of a line of COPY data, at p[k] of p[0, n), begins: the end-of-data
// line (a backslash and a period, then LF or CR LF), or what may still become one at the end of p.
enum class DataEnd : std::uint8_t { none, lf, cr_lf, partial };
DataEnd data_end_at(const char* p, std::size_t k, std::size_t n) {
  static constexpr std::string_view kEnd = "\\.\r\n";
  const std::size_t rest = std::min<std::size_t>(n - k, 4);
  const std::string_view ahead(p + k, rest);
  if (rest >= 3 && ahead.substr(0, 3) == "\\.\n") return DataEnd::lf;
  if (rest == 4) return ahead == kEnd ? DataEnd::cr_lf : DataEnd::none;
  return ahead == kEnd.substr(0, rest) ? DataEnd::partial : DataEnd::none;
}

// Whether the byte after a literal may go on to another part of it: white space or a hyphen (of a
// comment) that may hold a line break before the next quote.
bool may_begin_quote_gap(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r' || c == '-';
}

// is_copy_from_stdin for a text with no quotes, p[0, 4) being COPY and p[4] no identifier byte: the
// words are then the runs of letters, digits and underscores, and the text has FROM STDIN where a word
// stdin has the word from before it. Candidates are found by their s.
bool from_stdin_without_quotes(const unsigned char* p, std::size_t n) {
  const auto tag = [&](std::size_t k) { return has(p[k], kTag); };
  // The word before the stdin at k: COPY ends the walk back at the latest.
  const auto from_before = [&](std::size_t k) {
    std::size_t j = k - 1;
    while (!tag(j)) --j;
    return j >= 8 && !tag(j - 4) && is_keyword(reinterpret_cast<const char*>(p) + j - 3, "from");
  };
  // Mostly the text ends with the two words.
  if (is_keyword(reinterpret_cast<const char*>(p) + n - 5, "stdin") && !tag(n - 6) && from_before(n - 5)) return true;
  for (std::size_t k = split_scan::find_either(p, 5, n, 's', 'S'); n - k >= 5;
       k = split_scan::find_either(p, k + 1, n, 's', 'S')) {
    if (!is_keyword(reinterpret_cast<const char*>(p) + k, "stdin") || tag(k - 1) || (n - k > 5 && tag(k + 5))) continue;
    if (from_before(k)) return true;
  }
  return false;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SqlText& text) { return out << text.view(); }

std::uint64_t SqlSplitter::line_at(std::size_t i) const { return line_ + line_feeds_.before(i); }

unsigned char SqlSplitter::prev_at(std::size_t i) const {
  return i > 0 ? static_cast<unsigned char>(chunk_[i - 1]) : prev_;
}

unsigned char SqlSplitter::prev2_at(std::size_t i) const {
  if (i > 1) return static_cast<unsigned char>(chunk_[i - 2]);
  return i == 1 ? prev_ : prev2_;
}

unsigned char SqlSplitter::prev3_at(std::size_t i) const {
  if (i > 2) return static_cast<unsigned char>(chunk_[i - 3]);
  return i == 2 ? prev_ : i == 1 ? prev2_ : prev3_;
}

std::uint64_t SqlSplitter::tentative_line(std::size_t i) {
  // Inside a statement the tentative line is never used: the statement has its line already.
  return begun_ ? 0 : line_at(i);
}

bool SqlSplitter::is_escape_string(std::size_t i) const {
  const auto before = prev_at(i);
  return (before == 'e' || before == 'E') && !has(prev2_at(i), kIdent);
}

bool SqlSplitter::literal_escapes(std::size_t i) const {
  if (is_escape_string(i)) return true;
  if (options_.standard_conforming_strings) return false;
  // A bit string or U&'...' reads no escapes; like E, the prefix must start a token.
  const auto before = prev_at(i);
  if ((before | 0x20) == 'b' || (before | 0x20) == 'x') return has(prev2_at(i), kIdent);
  if (before == '&' && (prev2_at(i) | 0x20) == 'u') return has(prev3_at(i), kIdent);
  return true;
}

void SqlSplitter::restart_after(std::size_t i) {
  buffer_.clear();
  seg_ = i + 1;
  statement_start_ = base_ + i + 1;
}

void SqlSplitter::feed(std::string_view bytes, std::vector<SplitEvent>& events) {
  feed_base_ = base_;
  feed_line_ = line_;
  feed_prev_[0] = prev_, feed_prev_[1] = prev2_, feed_prev_[2] = prev3_;
  chunk_ = bytes.data();
  chunk_size_ = bytes.size();
  seg_ = 0;
  psql_seg_ = 0;
  chunk_ascii_ = line_feeds_.build(reinterpret_cast<const unsigned char*>(chunk_), chunk_size_);
  std::size_t i = 0;
  // Normal reads whole tokens itself; the other states are met where a token runs over a chunk's end
  // (and in Backslash and CopyData).
  while (i < chunk_size_) {
    switch (state_) {
      case State::Normal: i = normal(i, events); break;
      case State::Dash:
        if (chunk_[i] == '-') {
          state_ = State::LineComment;
          ++i;
        } else {
          begin(tentative_line_, '-');
          state_ = State::Normal;
        }
        break;
      case State::Slash:
        if (chunk_[i] == '*') {
          state_ = State::BlockComment;
          comment_depth_ = 1;
          saved_ = -1;
          ++i;
        } else {
          begin(tentative_line_, '/');
          state_ = State::Normal;
        }
        break;
      case State::LineComment: i = line_comment(i); break;
      case State::BlockComment: i = block_comment(i); break;
      case State::Quoted: i = quoted(i); break;
      case State::QuoteGap: i = quote_gap(i); break;
      case State::DollarTag: i = dollar_tag(i); break;
      case State::DollarBody: i = dollar_body(i); break;
      case State::Word: i = word(i); break;
      case State::Backslash: i = backslash(i, events); break;
      case State::CopyData: i = copy_data(i, events); break;
    }
  }
  if (state_ == State::Backslash) {
    psql_line_.append(chunk_ + psql_seg_, chunk_size_ - psql_seg_);
  } else if (state_ == State::CopyData) {
    emit_copy_data(events);
  } else {
    buffer_.append(chunk_ + seg_, chunk_size_ - seg_);
  }
  line_ = line_at(chunk_size_);
  const auto n = chunk_size_;
  const unsigned char last = prev_at(n), second = prev2_at(n), third = prev3_at(n);
  prev_ = last, prev2_ = second, prev3_ = third;
  base_ += chunk_size_;
  chunk_ = nullptr;
  chunk_size_ = 0;
  seg_ = psql_seg_ = 0;
}

std::size_t SqlSplitter::rewind_after(const SqlStatement& statement, std::string_view chunk) {
  // Between the statement's text and its semicolon there is only white space.
  const std::size_t from = statement.end > feed_base_ ? static_cast<std::size_t>(statement.end - feed_base_) : 0;
  const auto semicolon = from < chunk.size() ? chunk.find(';', from) : std::string_view::npos;
  if (semicolon == std::string_view::npos) return chunk.size();
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  // After a statement's semicolon the splitter is in Normal with nothing begun; a BEGIN ATOMIC body
  // cannot be open, or the semicolon would not have ended the statement.
  state_ = State::Normal;
  buffer_.clear();
  psql_line_.clear();
  copy_data_.clear();
  hold_length_ = 0;
  begun_ = may_be_copy_ = previous_word_is_begin_ = false;
  atomic_depth_ = 0;
  base_ = feed_base_ + semicolon + 1;
  statement_start_ = base_;
  line_ = feed_line_ + split_scan::count_line_feeds(p, 0, semicolon);
  const auto byte_before = [&](std::size_t k) {
    return k <= semicolon ? p[semicolon - k] : feed_prev_[k - semicolon - 1];
  };
  prev_ = byte_before(0), prev2_ = byte_before(1), prev3_ = byte_before(2);
  return semicolon + 1;
}

std::size_t SqlSplitter::normal(std::size_t i, std::vector<SplitEvent>& events) {
#if defined(PELMORA_SPLIT_AVX2)
  switch (split_scan::widest_reading()) {
    case split_scan::Reading::avx512: return normal_avx512(i, events);
    case split_scan::Reading::avx2: return normal_avx2(i, events);
    case split_scan::Reading::plain: break;
  }
#endif
  return read_normal<0>(i, events);
}

#if defined(PELMORA_SPLIT_AVX2)
// The same reading compiled for processors with AVX2: the window classification inlined, and bit counts
// and trailing zero counts in one instruction each.
__attribute__((target("avx2,popcnt,bmi"))) std::size_t SqlSplitter::normal_avx2(std::size_t i,
                                                                                std::vector<SplitEvent>& events) {
  return read_normal<1>(i, events);
}

// And for processors with AVX-512: a window classified in a few instructions.
__attribute__((target("avx2,popcnt,bmi,avx512f,avx512bw,avx512vbmi"))) std::size_t SqlSplitter::normal_avx512(
    std::size_t i, std::vector<SplitEvent>& events) {
  return read_normal<2>(i, events);
}
#endif

template <int kWidth>
[[gnu::always_inline]] inline std::size_t SqlSplitter::read_normal(std::size_t i, std::vector<SplitEvent>& events) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk_);
  const std::size_t n = chunk_size_;
  // Inside a statement only words (for BEGIN ATOMIC) and the bytes that may start a literal or a
  // comment or end the statement matter. They are found through a window of 64 classified bytes,
  // [base, base + 64), kept while the reading stays in it; near the chunk's end bytes are looked at
  // one by one. Outside BEGIN ATOMIC bodies only words that begin with b are looked at (BEGIN), and
  // the word after a BEGIN (ATOMIC, or any other, which ends the BEGIN).
  std::size_t base = n;
  // Words that may matter: BEGIN (keyword_starts), and inside BEGIN ATOMIC bodies also CASE and END
  // (atomic_starts).
  std::uint64_t words = 0, keyword_starts = 0, atomic_starts = 0, stops = 0, ident = 0;
  // The window's quotes, and the bytes that follow a c or an e (where E'...' and the like may open).
  std::uint64_t apostrophes = 0, double_quotes = 0, after_ce = 0;
  const auto take_quotes = [&](const split_scan::Window& w) {
    apostrophes = w.apostrophes;
    double_quotes = w.double_quotes;
    after_ce = w.letter_ce << 1 | ((prev_at(base) | 0x20) == 'c' || (prev_at(base) | 0x20) == 'e' ? 1 : 0);
  };
  // Where the reading goes on after the quote at bit k: past every literal and quoted name that closes
  // in the window, up to the first byte that matters outside them (bit 64 for none). The quotes' places
  // alone tell where those end when every literal reads no backslash escapes and the two kinds of quote
  // do not meet inside each other; a quote that may open an escape string, or whose text runs past the
  // window, is stopped at and read as before. A doubled quote reads as one that closes and one that
  // opens, which skips the same bytes. Returns k itself when the quote at k is to be read as before.
  const auto past_quotes = [&](int k, std::uint64_t interest) -> int {
    if (!options_.standard_conforming_strings) return k;
    const std::uint64_t from = ~std::uint64_t{0} << k;
    const std::uint64_t a = apostrophes & from, d = double_quotes & from;
    const std::uint64_t in_a = split_scan::prefix_xor(a), in_d = split_scan::prefix_xor(d);
    const std::uint64_t openers_a = a & in_a, openers_d = d & in_d;
    std::uint64_t hard = openers_a & after_ce;
    if ((in_a >> 63) != 0) hard |= std::uint64_t{1} << (63 - std::countl_zero(openers_a));
    if ((in_d >> 63) != 0) hard |= std::uint64_t{1} << (63 - std::countl_zero(openers_d));
    const std::uint64_t quoted = in_a | in_d | a | d;
    const std::uint64_t next = ((interest & ~quoted) | hard) & from;
    // The places are right up to the first quote that lies in the other kind's text; the byte stopped
    // at must come before it.
    const std::uint64_t up_to_next = next == 0 ? ~std::uint64_t{0} : next ^ (next - 1);
    if ((((a & in_d) | (d & in_a)) & up_to_next) != 0) return k;
    return next == 0 ? 64 : std::countr_zero(next);
  };
  while (i < n) {
    if (!begun_) {
      // Between statements: blanks change nothing, and a statement mostly begins with a word.
      while (kActions[p[i]] == kSpace)
        if (++i == n) return n;
      const unsigned char b = p[i];
      if (kActions[b] == kLetter && !has(prev_at(i), kIdent)) {
        begin(line_at(i), b);
        std::size_t j = i + 1;
        if (i - base >= 64 && n - i >= 64) {  // the statement's window from here: it finds this word's end too
          base = i;
          const auto w = classify64_for<kWidth>(p + base);
          ident = w.ident;
          words = w.word_start & ~(w.ident << 1);  // the byte before base is no identifier byte
          keyword_starts = words & w.letter_b;
          atomic_starts = words & (w.letter_b | w.letter_ce);
          stops = w.stops;
          take_quotes(w);
        }
        if (i - base < 64 && (~ident >> (i - base)) != 0) {
          j = i + static_cast<std::size_t>(std::countr_zero(~ident >> (i - base)));
        } else {
          while (j < n && has(p[j], kIdent)) ++j;
          if (j == n) {  // the word may go on in the next chunk
            word_length_ = 0;
            state_ = State::Word;
            return word(i);
          }
        }
        // A statement that begins with a word other than COPY is no COPY.
        if (b < 0x80) may_be_copy_ = may_be_copy_ && j - i == 4 && is_keyword(chunk_ + i, "copy");
        end_word(chunk_ + i, j - i);
        i = j;
        continue;
      }
    } else {
      if (i - base >= 64 && n - i >= 64) {  // (i - base wraps around while there is no window)
        base = i;
        const auto w = classify64_for<kWidth>(p + base);
        const std::uint64_t after_ident = w.ident << 1 | (has(prev_at(base), kIdent) ? 1 : 0);
        ident = w.ident;
        words = w.word_start & ~after_ident;
        keyword_starts = words & w.letter_b;
        atomic_starts = words & (w.letter_b | w.letter_ce);
        stops = w.stops;
        take_quotes(w);
      }
      if (i - base < 64) {
        bool stop = false;
        // What stops the reading; only a word can change which words do. After a BEGIN any word does
        // (ATOMIC or another); inside a BEGIN ATOMIC body the others change nothing.
        const auto stopping = [&] {
          return (previous_word_is_begin_ ? words : atomic_depth_ > 0 ? atomic_starts : keyword_starts) | stops;
        };
        std::uint64_t interest = stopping();
        while (i - base < 64) {
          const std::uint64_t pending = interest & (~std::uint64_t{0} << (i - base));
          if (pending == 0) {
            i = base + 64;
            break;
          }
          const int k = std::countr_zero(pending);
          const std::size_t at = base + static_cast<std::size_t>(k);
          if ((stops >> k & 1) != 0) {
            // Everything but a dollar sign and what runs up to the chunk's end is read here.
            const unsigned char c = p[at];
            if (c == '\'' || c == '"') {
              if (const int past = past_quotes(k, interest); past != k) {
                i = base + static_cast<std::size_t>(past);
                continue;
              }
              // A literal that reads otherwise than the setting says may go on after a line break: one
              // followed by a byte that may begin such a gap is left to the byte-by-byte reading.
              const bool escapes = c == '\'' && literal_escapes(at);
              if (const auto end = escapes ? escaped_literal_end(p, at, n) : literal_end(p, at, n, c); end != 0) {
                const bool reads_as_new = c == '"' || escapes == !options_.standard_conforming_strings;
                if (reads_as_new || !may_begin_quote_gap(p[end])) {
                  i = end;
                  continue;
                }
              }
              i = open_quote(at);
              if (state_ != State::Normal) return i;
              continue;
            }
            if (c == ';') {
              i = at + 1;
              if (atomic_depth_ > 0) continue;  // inside a BEGIN ATOMIC body
              std::string_view raw(chunk_ + seg_, at - seg_);
              const bool in_chunk = buffer_.empty();
              if (!in_chunk) raw = buffer_.append(raw);
              emit_statement(raw, in_chunk, true, at, events);
              if (state_ != State::Normal) return i;
              break;  // between statements now
            }
            if ((c == '-' || c == '/') && at + 1 < n) {
              if (p[at + 1] != static_cast<unsigned char>(c == '-' ? '-' : '*')) {  // a minus sign or a slash
                i = at + 1;
                continue;
              }
              i = c == '-' ? open_line_comment(at) : open_block_comment(at);
              if (state_ != State::Normal) return i;
              continue;
            }
            if (c == '$' && at + 1 < n) {
              // A dollar sign glued to an identifier, or followed by no tag (as in $1), is an ordinary
              // byte; a dollar-quoted body that ends in this chunk is skipped whole.
              const unsigned char next = p[at + 1];
              if (has(prev_at(at), kIdent) || (next != '$' && !has(next, kWordStart))) {
                i = at + 1;
                continue;
              }
              if (const auto end = dollar_quote_end(p, at, n); end != 0) {
                i = end;
                continue;
              }
            }
            i = at;
            stop = true;
            break;
          }
          // A word: up to the next byte that is no identifier byte.
          std::size_t j;
          if (const std::uint64_t rest = ~ident >> k; rest != 0) {
            j = at + static_cast<std::size_t>(std::countr_zero(rest));
          } else {
            j = base + 64;
            while (j < n && has(p[j], kIdent)) ++j;
            if (j == n) {  // the word may go on in the next chunk
              word_length_ = 0;
              state_ = State::Word;
              return word(at);
            }
          }
          end_word(chunk_ + at, j - at);
          interest = stopping();
          i = j;
        }
        if (!stop) continue;
      } else {
        // Blanks and ordinary bytes change nothing.
        while (kActions[p[i]] <= kSpace)
          if (++i == n) return n;
      }
    }
    const unsigned char b = p[i];
    switch (kActions[b]) {
      case kOrdinary:
        begin_at(i);
        ++i;
        break;
      case kSpace: ++i; break;
      case kLetter: {
        // A run of identifier bytes: a word, or ordinary bytes when glued to the identifier byte before
        // it (as the e in 1e5). A dollar sign in a glued run would change nothing either.
        const bool glued = has(prev_at(i), kIdent);
        const bool fresh = !begun_;
        begin_at(i);
        std::size_t j = i + 1;
        while (j < n && has(p[j], kIdent)) ++j;
        if (glued) {
          i = j;
          break;
        }
        if (j == n) {  // the word may go on in the next chunk
          word_length_ = 0;
          state_ = State::Word;
          return word(i);
        }
        // A statement that begins with a word other than COPY is no COPY.
        if (fresh && may_be_copy_ && b < 0x80) may_be_copy_ = j - i == 4 && is_keyword(chunk_ + i, "copy");
        end_word(chunk_ + i, j - i);
        i = j;
        break;
      }
      case kQuote:
        begin_at(i);
        i = open_quote(i);
        if (state_ != State::Normal) return i;
        break;
      case kDollar:
        if (has(prev_at(i), kIdent)) {
          ++i;
          break;
        }
        tentative_line_ = tentative_line(i);
        tag_.assign(1, '$');
        state_ = State::DollarTag;
        i = dollar_tag(i + 1);
        if (state_ == State::DollarBody) i = dollar_body(i);
        if (state_ != State::Normal) return i;
        break;
      case kDash:
      case kSlash: {
        // "--" opens a line comment and "/*" a block comment; the second byte may be in the next chunk.
        const bool dash = b == '-';
        if (i + 1 == n) {
          tentative_line_ = tentative_line(i);
          state_ = dash ? State::Dash : State::Slash;
          return n;
        }
        if (p[i + 1] == static_cast<unsigned char>(dash ? '-' : '*')) {
          i = dash ? open_line_comment(i) : open_block_comment(i);
          if (state_ != State::Normal) return i;
        } else {
          begin_at(i);
          ++i;
        }
        break;
      }
      case kSemicolon:
        if (atomic_depth_ > 0) {
          begin_at(i);
        } else if (begun_) {
          std::string_view raw(chunk_ + seg_, i - seg_);
          const bool in_chunk = buffer_.empty();
          if (!in_chunk) raw = buffer_.append(raw);
          emit_statement(raw, in_chunk, true, i, events);
          if (state_ != State::Normal) return i + 1;
        } else {
          restart_after(i);
        }
        ++i;
        break;
      case kBackslash:
        if (options_.psql_commands && !begun_) {
          buffer_.clear();
          psql_line_.clear();
          psql_seg_ = i;
          psql_line_number_ = line_at(i);
          state_ = State::Backslash;
          i = backslash(i + 1, events);
          if (state_ != State::Normal) return i;
          break;
        }
        begin_at(i);
        ++i;
        break;
      default: break;
    }
  }
  return i;
}

std::size_t SqlSplitter::word(std::size_t i) {
  for (; i < chunk_size_; ++i) {
    const auto b = static_cast<unsigned char>(chunk_[i]);
    if (!has(b, kIdent)) {
      end_word(word_, word_length_);
      state_ = State::Normal;
      return i;
    }
    if (word_length_ < sizeof word_) word_[word_length_++] = ascii_lower(b);
  }
  return i;
}

void SqlSplitter::end_short_word(const char* word, std::size_t length) {
  bool is_begin = false;
  switch (length) {
    case 3:
      if (atomic_depth_ > 0 && is_keyword(word, "end")) --atomic_depth_;
      break;
    case 4:
      if (atomic_depth_ > 0 && is_keyword(word, "case")) ++atomic_depth_;
      break;
    case 5:
      is_begin = is_keyword(word, "begin");
      if (is_begin && atomic_depth_ > 0) ++atomic_depth_;
      break;
    case 6:
      if (previous_word_is_begin_ && is_keyword(word, "atomic")) ++atomic_depth_;
      break;
    default: break;
  }
  previous_word_is_begin_ = is_begin;
}

std::size_t SqlSplitter::open_quote(std::size_t i) {
  quote_ = chunk_[i];
  escapes_ = quote_ == '\'' && literal_escapes(i);
  escape_pending_ = quote_closed_ = false;
  state_ = State::Quoted;
  return quoted(i + 1);
}

std::size_t SqlSplitter::open_line_comment(std::size_t i) {
  state_ = State::LineComment;
  return line_comment(i + 2);
}

std::size_t SqlSplitter::open_block_comment(std::size_t i) {
  if (const auto end = block_comment_end(reinterpret_cast<const unsigned char*>(chunk_), i, chunk_size_); end != 0)
    return end;
  state_ = State::BlockComment;
  comment_depth_ = 1;
  saved_ = -1;
  return block_comment(i + 2);
}

std::size_t SqlSplitter::line_comment(std::size_t i) {
  // The server ends a line comment at a LF or a CR.
  const auto end = split_scan::find_either(reinterpret_cast<const unsigned char*>(chunk_), i, chunk_size_, '\n', '\r');
  if (end == chunk_size_) return end;
  state_ = State::Normal;
  return end + 1;
}

std::size_t SqlSplitter::block_comment(std::size_t i) {
  while (i < chunk_size_) {
    const char b = chunk_[i];
    if (saved_ == '/' && b == '*') {
      ++comment_depth_;
      saved_ = -1;
    } else if (saved_ == '*' && b == '/') {
      if (comment_depth_ == 1) {
        state_ = State::Normal;
        return i + 1;
      }
      --comment_depth_;
      saved_ = -1;
    } else if (b != '*' && b != '/') {
      // Skip to the next byte that can open or close a comment; the saved byte is the last one skipped.
      const std::size_t j =
          split_scan::find_either(reinterpret_cast<const unsigned char*>(chunk_), i + 1, chunk_size_, '*', '/');
      saved_ = static_cast<unsigned char>(chunk_[j - 1]);
      i = j;
      continue;
    } else {
      saved_ = static_cast<unsigned char>(b);
    }
    ++i;
  }
  return i;
}

std::size_t SqlSplitter::quoted(std::size_t i) {
  const char q = quote_;
  while (i < chunk_size_) {
    const char b = chunk_[i];
    if (quote_closed_) {
      if (b != q) {
        // Two literals with only white space and line comments between them, at least one line break
        // among them, are one literal to the server: the second part reads escapes as the first did.
        // Every other literal that follows reads them as a new one would.
        const bool reads_as_new = quote_ == '"' || escapes_ == !options_.standard_conforming_strings;
        if (reads_as_new) {
          state_ = State::Normal;
          return i;
        }
        state_ = State::QuoteGap;
        gap_line_break_ = gap_dash_ = gap_comment_ = false;
        return quote_gap(i);
      }
      quote_closed_ = escape_pending_ = false;
    } else if (escape_pending_) {
      escape_pending_ = false;
    } else if (b == '\\' && escapes_) {
      escape_pending_ = true;
    } else if (b == q) {
      quote_closed_ = true;
    } else {
      // Inside the literal: skip to the next quote (or backslash, with escapes).
      i = split_scan::find_either(reinterpret_cast<const unsigned char*>(chunk_), i + 1, chunk_size_,
                                  static_cast<unsigned char>(q), escapes_ ? '\\' : static_cast<unsigned char>(q));
      continue;
    }
    ++i;
  }
  return i;
}

std::size_t SqlSplitter::quote_gap(std::size_t i) {
  for (; i < chunk_size_; ++i) {
    const char b = chunk_[i];
    if (gap_comment_) {
      if (b == '\n' || b == '\r') gap_comment_ = false, gap_line_break_ = true;
    } else if (gap_dash_) {
      if (b != '-') break;  // the hyphen was an ordinary byte
      gap_dash_ = false;
      gap_comment_ = true;
    } else if (b == '\n' || b == '\r') {
      gap_line_break_ = true;
    } else if (b == '-') {
      gap_dash_ = true;
    } else if (b == '\'' && gap_line_break_) {
      state_ = State::Quoted;
      quote_closed_ = escape_pending_ = false;
      return i + 1;
    } else if (b != ' ' && b != '\t' && b != '\f') {
      break;
    }
  }
  if (i < chunk_size_) state_ = State::Normal;
  return i;
}

std::size_t SqlSplitter::dollar_tag(std::size_t i) {
  for (; i < chunk_size_; ++i) {
    const auto b = static_cast<unsigned char>(chunk_[i]);
    if (b == '$') {
      tag_ += '$';
      begin(tentative_line_, '$');
      candidate_length_ = 0;
      state_ = State::DollarBody;
      return i + 1;
    }
    if (tag_.size() == 1) {
      if (!has(b, kWordStart)) {  // a parameter such as $1, or a lone dollar sign
        state_ = State::Normal;
        return i;
      }
    } else if (!has(b, kTag)) {
      begin(tentative_line_, '$');
      state_ = State::Normal;
      return i;
    }
    tag_ += static_cast<char>(b);
  }
  return i;
}

std::size_t SqlSplitter::dollar_body(std::size_t i) {
  while (i < chunk_size_) {
    if (candidate_length_ == 0) {
      i = find_byte(chunk_, i, chunk_size_, '$');
      if (i == chunk_size_) return i;
    }
    const char b = chunk_[i];
    if (b == '$') {
      if (candidate_matches_ && candidate_length_ + 1 == tag_.size()) {
        candidate_length_ = 0;
        state_ = State::Normal;
        return i + 1;
      }
      candidate_length_ = 1;
      candidate_matches_ = true;
    } else if (candidate_length_ >= tag_.size()) {
      candidate_length_ = 0;
    } else {
      candidate_matches_ = candidate_matches_ && tag_[candidate_length_] == b;
      ++candidate_length_;
    }
    ++i;
  }
  return i;
}

std::size_t SqlSplitter::backslash(std::size_t i, std::vector<SplitEvent>& events) {
  const auto at = find_byte(chunk_, i, chunk_size_, '\n');
  if (at == chunk_size_) return at;
  std::string_view line(chunk_ + psql_seg_, at - psql_seg_);
  const bool in_chunk = psql_line_.empty();
  if (!in_chunk) line = psql_line_.append(line);
  emit_command(line, in_chunk, events);
  restart_after(at);
  state_ = State::Normal;
  return at + 1;
}

std::size_t SqlSplitter::copy_data(std::size_t i, std::vector<SplitEvent>& events) {
  const auto* p = reinterpret_cast<const unsigned char*>(chunk_);
  const std::size_t n = chunk_size_;
  if (skip_line_) {
    const auto lf = find_byte(chunk_, i, n, '\n');
    if (lf == n) return n;
    skip_line_ = false;
    i = lf + 1;
  }
  // Bytes held at the end of the last feed: what may still become the end-of-data line.
  while (hold_length_ > 0 && i < n) {
    const char b = chunk_[i];
    const std::string_view held(hold_, hold_length_);
    if ((held == "\\" && b == '.') || (held == "\\." && b == '\r')) {
      hold_[hold_length_++] = b;
      ++i;
    } else if (b == '\n' && (held == "\\." || held == "\\.\r")) {
      hold_length_ = 0;
      return end_copy_data(i, events);
    } else {
      // No end-of-data line: the held bytes are data, and this byte follows them on the same line.
      copy_data_.append(held);
      hold_length_ = 0;
      mid_line_ = true;
    }
  }
  if (hold_length_ > 0) return n;

  // From here on the data is one run of this chunk's bytes, up to the end-of-data line or the end. It
  // is the last data of this feed: where nothing was held before it, it goes out as it is.
  const std::size_t from = i;
  const auto data_until = [&](std::size_t end) {
    if (end == from) return;
    if (copy_data_.empty()) events.emplace_back(split_event::CopyChunk{std::string(chunk_ + from, end - from)});
    else copy_data_.append(chunk_ + from, end - from);
  };
  if (mid_line_) {
    const auto lf = find_byte(chunk_, i, n, '\n');
    if (lf == n) {
      data_until(n);
      return n;
    }
    mid_line_ = false;
    i = lf + 1;
  }
  // At the start of a line. Only a backslash at the start of a line may begin the end-of-data line.
  // Mostly the first backslash is that line's; where the data holds others, those that follow a line
  // feed are found 64 bytes at a time.
  const std::size_t line_start = i;
  std::size_t at = find_byte(chunk_, i, n, '\\');
  DataEnd end = at < n && (at == line_start || p[at - 1] == '\n') ? data_end_at(chunk_, at, n) : DataEnd::none;
  for (std::size_t base = at & ~std::size_t{63}; end == DataEnd::none && at + 1 < n && base < n; base += 64) {
    std::uint64_t starts = line_feeds_.block(base >> 6) << 1 | (base > 0 && p[base - 1] == '\n' ? 1 : 0);
    // Only the backslashes after the first one count (there are none between the line's start and it).
    if (const std::size_t after = at + 1; base < after)
      starts = after - base < 64 ? starts & ~std::uint64_t{0} << (after - base) : 0;
    const std::uint64_t backslashes = split_scan::bytes_equal64(p + base, std::min<std::size_t>(n - base, 64), '\\');
    for (std::uint64_t candidates = starts & backslashes; candidates != 0; candidates &= candidates - 1) {
      const std::size_t k = base + static_cast<std::size_t>(std::countr_zero(candidates));
      if ((end = data_end_at(chunk_, k, n)) != DataEnd::none) {
        at = k;
        break;
      }
    }
  }
  if (end != DataEnd::none) {
    data_until(at);
    if (end == DataEnd::lf) return end_copy_data(at + 2, events);
    if (end == DataEnd::cr_lf) return end_copy_data(at + 3, events);
    // The chunk ends inside what may still be the end-of-data line: those bytes are held.
    hold_length_ = n - at;
    std::memcpy(hold_, chunk_ + at, hold_length_);
    return n;
  }
  // The data runs to the chunk's end; the next chunk goes on with this line unless it ended here.
  mid_line_ = n > line_start && p[n - 1] != '\n';
  data_until(n);
  return n;
}

std::size_t SqlSplitter::end_copy_data(std::size_t lf, std::vector<SplitEvent>& events) {
  emit_copy_data(events);
  events.emplace_back(split_event::CopyEnd{true});
  restart_after(lf);
  state_ = State::Normal;
  return lf + 1;
}

void SqlSplitter::emit_command(std::string_view line, bool in_chunk, std::vector<SplitEvent>& events) {
  auto& event = events.emplace_back(std::in_place_type<split_event::PsqlCommand>);
  auto& command = *std::get_if<split_event::PsqlCommand>(&event);
  command.line = psql_line_number_;
  // Trailing white space is removed from the text as decoded.
  if (in_chunk && (chunk_ascii_ || is_valid_utf8(line))) {
    line.remove_suffix(trailing_space(line));
    command.text.set_view(line);
  } else {
    auto text = utf8_lossy(line);
    text.resize(text.size() - trailing_whitespace_bytes(text));
    command.text = std::move(text);
  }
  psql_line_.clear();
}

void SqlSplitter::emit_copy_data(std::vector<SplitEvent>& events) {
  if (copy_data_.empty()) return;
  events.emplace_back(split_event::CopyChunk{std::move(copy_data_)});
  copy_data_.clear();
}

void SqlSplitter::emit_statement(std::string_view raw, bool in_chunk, bool by_semicolon, std::size_t i,
                                 std::vector<SplitEvent>& events) {
  const auto lead = leading_space(raw);
  raw.remove_prefix(lead);
  raw.remove_suffix(trailing_space(raw));
  // Built in place in the list of events, as the kind of event it is. Mostly the text is a view of
  // the bytes as they are, and whether it is a COPY is known before it is built.
  const bool viewed = in_chunk && (chunk_ascii_ || is_valid_utf8(raw));
  const bool may_copy = options_.copy_stdin && may_be_copy_;
  bool copy = viewed && may_copy && is_copy_from_stdin(raw);
  SplitEvent* event = nullptr;
  SqlStatement* statement = nullptr;
  if (copy) {
    event = &events.emplace_back(std::in_place_type<split_event::CopyFromStdin>);
    statement = &std::get_if<split_event::CopyFromStdin>(event)->statement;
  } else {
    event = &events.emplace_back(std::in_place_type<split_event::Statement>);
    statement = &std::get_if<split_event::Statement>(event)->statement;
  }
  statement->start = statement_start_ + lead;
  // The range covers the input's bytes, also where invalid bytes become U+FFFD in the text.
  statement->end = statement->start + raw.size();
  statement->line = statement_line_;
  if (viewed) {
    statement->text.set_view(raw);
  } else {
    // A copy of its own (before the splitter's buffer, where raw may lie, is cleared).
    statement->text = utf8_lossy(raw);
    if (may_copy && is_copy_from_stdin(statement->text)) {
      *event = split_event::CopyFromStdin{std::move(*statement)};
      copy = true;
    }
  }
  begun_ = false;
  previous_word_is_begin_ = false;
  if (by_semicolon) restart_after(i);
  if (copy) start_copy_data();
}

void SqlSplitter::start_copy_data() {
  state_ = State::CopyData;
  skip_line_ = true;
  mid_line_ = false;
  hold_length_ = 0;
}

void SqlSplitter::finish(std::vector<SplitEvent>& events) {
  switch (state_) {
    case State::Dash: begin(tentative_line_, '-'); break;
    case State::Slash: begin(tentative_line_, '/'); break;
    case State::DollarTag:
      if (tag_.size() > 1) begin(tentative_line_, '$');
      break;
    case State::Word: end_word(word_, word_length_); break;
    case State::Backslash:
      emit_command(psql_line_, false, events);
      buffer_.clear();
      break;
    case State::CopyData: {
      const std::string_view held(hold_, hold_length_);
      const bool terminated = held == "\\." || held == "\\.\r";
      if (!terminated) copy_data_.append(held);
      hold_length_ = 0;
      emit_copy_data(events);
      events.emplace_back(split_event::CopyEnd{terminated});
      state_ = State::Normal;
      return;
    }
    default: break;
  }
  state_ = State::Normal;
  if (begun_) emit_statement(buffer_, false, false, 0, events);
  buffer_.clear();
}

std::vector<SqlStatement> split_sql_text(std::string_view text) {
  SqlSplitter splitter;
  std::vector<SplitEvent> events;
  splitter.feed(text, events);
  splitter.finish(events);
  std::vector<SqlStatement> out;
  out.reserve(events.size());
  for (auto& e : events)
    if (auto* s = std::get_if<split_event::Statement>(&e)) {
      out.push_back(std::move(s->statement));
      out.back().text = std::string(out.back().text);
    }
  return out;
}

bool is_copy_from_stdin(std::string_view text) {
  // Mostly the text begins with the word itself.
  const bool letter_first =
      !text.empty() && static_cast<unsigned>((static_cast<unsigned char>(text[0]) | 0x20) - 'a') < 26;
  const auto rest = letter_first ? text : strip_leading_comments(text);
  if (rest.size() < 4 || !is_keyword(rest.data(), "copy")) return false;
  if (rest.size() > 4 && has(static_cast<unsigned char>(rest[4]), kIdent)) return false;
  // The shortest that can hold both words is "copy from stdin".
  if (rest.size() < 15) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
  const std::size_t n = rest.size();
  if (split_scan::find_either(p, 4, n, '\'', '"') == n) return from_stdin_without_quotes(p, n);
  // Words: runs of letters, digits and underscores (every non-ASCII byte counts as a letter, as it
  // does for the server); quoted parts belong to no word; anything else separates. They are found
  // through windows of 64 classified bytes, as in the splitter; the last one is read from a copy
  // padded with spaces.
  bool previous_from = false;
  std::size_t i = 4;
  std::size_t base = 0;
  std::uint64_t tag = 0, marks = 0;  // identifier bytes but the dollar sign; the other stop bytes
  std::array<unsigned char, 64> padded{};
  bool window = false;
  while (i < n) {
    if (!window || i - base >= 64) {
      base = i;
      const unsigned char* at = p + base;
      if (n - base < 64) {
        padded.fill(' ');
        std::memcpy(padded.data(), at, n - base);
        at = padded.data();
      }
      const auto w = classify64(at);
      tag = w.ident & ~w.stops;
      marks = w.stops & ~w.ident;
      window = true;
    }
    // A word starts at a tag byte that follows none, or at i, where the reading stands.
    const std::uint64_t here = std::uint64_t{1} << (i - base);
    const std::uint64_t starts = tag & (~(tag << 1) | here);
    const std::uint64_t pending = (starts | marks) & ~(here - 1);
    if (pending == 0) {
      i = base + 64;
      continue;
    }
    const int k = std::countr_zero(pending);
    const std::size_t at = base + static_cast<std::size_t>(k);
    if ((tag >> k & 1) != 0) {
      std::size_t j = base + 64;
      if (const std::uint64_t rest_bits = ~tag >> k; rest_bits != 0) {
        j = at + static_cast<std::size_t>(std::countr_zero(rest_bits));
      } else {
        while (j < n && has(p[j], kTag)) ++j;
      }
      if (previous_from && j - at == 5 && is_keyword(rest.data() + at, "stdin")) return true;
      previous_from = j - at == 4 && is_keyword(rest.data() + at, "from");
      i = j;
    } else if (p[at] == '\'' || p[at] == '"') {
      const auto close = rest.find(static_cast<char>(p[at]), at + 1);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else {
      i = at + 1;
    }
  }
  return false;
}

}  // namespace pelmora
