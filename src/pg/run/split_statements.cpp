#include "pg/run/split_statements.hpp"

#include <array>
#include <cstring>

#include "pg/run/classify.hpp"
#include "pg/run/utf8_text.hpp"

namespace pelmora {

namespace {

// Byte classes; every byte of 0x80 or above counts as a letter.
enum : std::uint8_t {
  kIdent = 1,      // letter, digit, underscore, dollar sign
  kWordStart = 2,  // letter, underscore
  kTag = 4,        // letter, digit, underscore
  kBlank = 8,      // TAB, LF, FF, CR, space
  kNormalStop = 16,  // a byte that the state Normal must look at once a statement has begun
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
    if (letter || c == '"' || c == '\'' || c == '$' || c == '-' || c == '/' || c == ';' || c == '\\') v |= kNormalStop;
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}
constexpr auto kClasses = make_classes();

bool has(unsigned char c, std::uint8_t cls) { return (kClasses[c] & cls) != 0; }
char ascii_lower(unsigned char c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

SqlStatement make_statement(std::string_view raw, std::uint64_t start_offset, std::uint64_t line) {
  const auto lead = leading_whitespace_bytes(raw);
  raw.remove_prefix(lead);
  raw.remove_suffix(trailing_whitespace_bytes(raw));
  SqlStatement s;
  s.start = start_offset + lead;
  // The range covers the input's bytes, also where invalid bytes become U+FFFD in the text.
  s.end = s.start + raw.size();
  s.text = utf8_lossy(raw);
  s.line = line;
  return s;
}

}  // namespace

std::uint64_t SqlSplitter::line_at(std::size_t i) {
  if (i <= line_pos_) return line_;
  for (const char* p = chunk_ + line_pos_; const auto* lf = static_cast<const char*>(
                                               std::memchr(p, '\n', static_cast<std::size_t>(chunk_ + i - p)));
       p = lf + 1)
    ++line_;
  line_pos_ = i;
  return line_;
}

unsigned char SqlSplitter::prev_at(std::size_t i) const {
  return i > 0 ? static_cast<unsigned char>(chunk_[i - 1]) : prev_;
}

unsigned char SqlSplitter::prev2_at(std::size_t i) const {
  if (i > 1) return static_cast<unsigned char>(chunk_[i - 2]);
  return i == 1 ? prev_ : prev2_;
}

void SqlSplitter::restart_after(std::size_t i) {
  buffer_.clear();
  seg_ = i + 1;
  statement_start_ = base_ + i + 1;
}

void SqlSplitter::feed(std::string_view bytes, std::vector<SplitEvent>& events) {
  chunk_ = bytes.data();
  chunk_size_ = bytes.size();
  seg_ = 0;
  psql_seg_ = 0;
  line_pos_ = 0;
  std::size_t i = 0;
  while (i < chunk_size_) {
    switch (state_) {
      case State::Normal:
        i = normal(i, events);
        break;
      case State::Dash:
        if (chunk_[i] == '-') {
          state_ = State::LineComment;
          ++i;
        } else {
          begin(tentative_line_);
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
          begin(tentative_line_);
          state_ = State::Normal;
        }
        break;
      case State::LineComment: {
        const auto* lf = static_cast<const char*>(std::memchr(chunk_ + i, '\n', chunk_size_ - i));
        if (lf == nullptr) {
          i = chunk_size_;
        } else {
          state_ = State::Normal;
          i = static_cast<std::size_t>(lf - chunk_) + 1;
        }
        break;
      }
      case State::BlockComment:
        i = block_comment(i);
        break;
      case State::Quoted:
        i = quoted(i);
        break;
      case State::DollarTag:
        i = dollar_tag(i);
        break;
      case State::DollarBody:
        i = dollar_body(i);
        break;
      case State::Word:
        i = word(i);
        break;
      case State::Backslash:
        i = backslash(i, events);
        break;
      case State::CopyData:
        i = copy_data(i, events);
        break;
    }
  }
  if (state_ == State::Backslash) {
    psql_line_.append(chunk_ + psql_seg_, chunk_size_ - psql_seg_);
  } else if (state_ == State::CopyData) {
    emit_copy_data(events);
  } else {
    buffer_.append(chunk_ + seg_, chunk_size_ - seg_);
  }
  line_at(chunk_size_);
  if (chunk_size_ >= 2) {
    prev2_ = static_cast<unsigned char>(chunk_[chunk_size_ - 2]);
    prev_ = static_cast<unsigned char>(chunk_[chunk_size_ - 1]);
  } else if (chunk_size_ == 1) {
    prev2_ = prev_;
    prev_ = static_cast<unsigned char>(chunk_[0]);
  }
  base_ += chunk_size_;
  chunk_ = nullptr;
  chunk_size_ = 0;
  seg_ = psql_seg_ = line_pos_ = 0;
}

std::size_t SqlSplitter::normal(std::size_t i, std::vector<SplitEvent>& events) {
  while (i < chunk_size_) {
    // Inside a statement, blanks and ordinary bytes change nothing.
    if (begun_) {
      while (i < chunk_size_ && !has(static_cast<unsigned char>(chunk_[i]), kNormalStop)) ++i;
      if (i == chunk_size_) break;
    }
    const auto b = static_cast<unsigned char>(chunk_[i]);
    switch (b) {
      case '"':
      case '\'':
        begin_at(i);
        quote_ = static_cast<char>(b);
        escapes_ = b == '\'' && (prev_at(i) == 'e' || prev_at(i) == 'E') && !has(prev2_at(i), kIdent);
        escape_pending_ = quote_closed_ = false;
        state_ = State::Quoted;
        return i + 1;
      case '$':
        if (has(prev_at(i), kIdent)) break;
        tentative_line_ = line_at(i);
        tag_.assign(1, '$');
        state_ = State::DollarTag;
        return i + 1;
      case '-':
        tentative_line_ = line_at(i);
        state_ = State::Dash;
        return i + 1;
      case '/':
        tentative_line_ = line_at(i);
        state_ = State::Slash;
        return i + 1;
      case ';':
        if (atomic_depth_ > 0) {
          begin_at(i);
        } else if (begun_) {
          std::string_view raw(chunk_ + seg_, i - seg_);
          if (!buffer_.empty()) raw = buffer_.append(raw);
          emit_statement(raw, true, i, events);
          return i + 1;
        } else {
          restart_after(i);
        }
        break;
      case '\\':
        if (options_.psql_commands && !begun_) {
          buffer_.clear();
          psql_line_.clear();
          psql_seg_ = i;
          psql_line_number_ = line_at(i);
          state_ = State::Backslash;
          return i + 1;
        }
        begin_at(i);
        break;
      default:
        if (has(b, kBlank)) break;
        if (has(b, kWordStart) && !has(prev_at(i), kIdent)) {
          begin_at(i);
          std::size_t j = i + 1;
          while (j < chunk_size_ && has(static_cast<unsigned char>(chunk_[j]), kIdent)) ++j;
          if (j < chunk_size_) {  // the whole word is in this chunk: end it and read the byte after it
            end_word(chunk_ + i, j - i);
            i = j;
            continue;
          }
          word_length_ = 0;
          state_ = State::Word;
          return word(i);
        }
        begin_at(i);
        break;
    }
    ++i;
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

void SqlSplitter::end_word(const char* word, std::size_t length) {
  // Only BEGIN, ATOMIC, END and CASE matter; the word may still hold upper-case letters.
  const auto is = [&](std::string_view expected) {
    if (length != expected.size()) return false;
    for (std::size_t k = 0; k < length; ++k)
      if (ascii_lower(static_cast<unsigned char>(word[k])) != expected[k]) return false;
    return true;
  };
  const bool is_begin = is("begin");
  if (previous_word_is_begin_ && is("atomic")) {
    ++atomic_depth_;
  } else if (atomic_depth_ > 0) {
    if (is("end"))
      --atomic_depth_;
    else if (is_begin || is("case"))
      ++atomic_depth_;
  }
  previous_word_is_begin_ = is_begin;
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
      std::size_t j = i + 1;
      while (j < chunk_size_ && chunk_[j] != '*' && chunk_[j] != '/') ++j;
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
  while (i < chunk_size_) {
    const char b = chunk_[i];
    if (quote_closed_) {
      if (b != quote_) {
        state_ = State::Normal;
        return i;
      }
      quote_closed_ = escape_pending_ = false;
    } else if (escape_pending_) {
      escape_pending_ = false;
    } else if (b == '\\' && escapes_) {
      escape_pending_ = true;
    } else if (b == quote_) {
      quote_closed_ = true;
    } else {
      // Inside the literal: skip to the next quote (or backslash, with escapes).
      std::size_t j = i + 1;
      if (escapes_) {
        while (j < chunk_size_ && chunk_[j] != quote_ && chunk_[j] != '\\') ++j;
      } else {
        const auto* q = static_cast<const char*>(std::memchr(chunk_ + j, quote_, chunk_size_ - j));
        j = q == nullptr ? chunk_size_ : static_cast<std::size_t>(q - chunk_);
      }
      i = j;
      continue;
    }
    ++i;
  }
  return i;
}

std::size_t SqlSplitter::dollar_tag(std::size_t i) {
  for (; i < chunk_size_; ++i) {
    const auto b = static_cast<unsigned char>(chunk_[i]);
    if (b == '$') {
      tag_ += '$';
      begin(tentative_line_);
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
      begin(tentative_line_);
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
      const auto* d = static_cast<const char*>(std::memchr(chunk_ + i, '$', chunk_size_ - i));
      if (d == nullptr) return chunk_size_;
      i = static_cast<std::size_t>(d - chunk_);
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
  const auto* lf = static_cast<const char*>(std::memchr(chunk_ + i, '\n', chunk_size_ - i));
  if (lf == nullptr) return chunk_size_;
  const auto at = static_cast<std::size_t>(lf - chunk_);
  psql_line_.append(chunk_ + psql_seg_, at - psql_seg_);
  auto text = utf8_lossy(psql_line_);
  text.resize(text.size() - trailing_whitespace_bytes(text));
  events.emplace_back(split_event::PsqlCommand{psql_line_number_, std::move(text)});
  psql_line_.clear();
  restart_after(at);
  state_ = State::Normal;
  return at + 1;
}

std::size_t SqlSplitter::copy_data(std::size_t i, std::vector<SplitEvent>& events) {
  while (i < chunk_size_) {
    if (skip_line_ || mid_line_) {
      const auto* lf = static_cast<const char*>(std::memchr(chunk_ + i, '\n', chunk_size_ - i));
      const auto stop = lf == nullptr ? chunk_size_ : static_cast<std::size_t>(lf - chunk_) + 1;
      if (mid_line_) copy_data_.append(chunk_ + i, stop - i);
      if (lf != nullptr) skip_line_ = mid_line_ = false;
      i = stop;
      continue;
    }
    // At the start of a line: hold what may still become the end-of-data line.
    const char b = chunk_[i];
    const std::string_view held(hold_, hold_length_);
    if ((held.empty() && b == '\\') || (held == "\\" && b == '.') || (held == "\\." && b == '\r')) {
      hold_[hold_length_++] = b;
    } else if (b == '\n' && (held == "\\." || held == "\\.\r")) {
      hold_length_ = 0;
      emit_copy_data(events);
      events.emplace_back(split_event::CopyEnd{true});
      restart_after(i);
      state_ = State::Normal;
      return i + 1;
    } else {
      copy_data_.append(held);
      copy_data_ += b;
      hold_length_ = 0;
      mid_line_ = b != '\n';
    }
    ++i;
  }
  return i;
}

void SqlSplitter::emit_copy_data(std::vector<SplitEvent>& events) {
  if (copy_data_.empty()) return;
  events.emplace_back(split_event::CopyChunk{std::move(copy_data_)});
  copy_data_.clear();
}

void SqlSplitter::emit_statement(std::string_view raw, bool by_semicolon, std::size_t i,
                                 std::vector<SplitEvent>& events) {
  auto statement = make_statement(raw, statement_start_, statement_line_);
  begun_ = false;
  previous_word_is_begin_ = false;
  if (by_semicolon) restart_after(i);
  if (options_.copy_stdin && is_copy_from_stdin(statement.text)) {
    events.emplace_back(split_event::CopyFromStdin{std::move(statement)});
    state_ = State::CopyData;
    skip_line_ = true;
    mid_line_ = false;
    hold_length_ = 0;
  } else {
    events.emplace_back(split_event::Statement{std::move(statement)});
  }
}

void SqlSplitter::finish(std::vector<SplitEvent>& events) {
  switch (state_) {
    case State::Dash:
    case State::Slash:
      begin(tentative_line_);
      break;
    case State::DollarTag:
      if (tag_.size() > 1) begin(tentative_line_);
      break;
    case State::Word:
      end_word(word_, word_length_);
      break;
    case State::Backslash: {
      auto text = utf8_lossy(psql_line_);
      text.resize(text.size() - trailing_whitespace_bytes(text));
      events.emplace_back(split_event::PsqlCommand{psql_line_number_, std::move(text)});
      psql_line_.clear();
      buffer_.clear();
      break;
    }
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
    default:
      break;
  }
  state_ = State::Normal;
  if (begun_) emit_statement(buffer_, false, 0, events);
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
    if (auto* s = std::get_if<split_event::Statement>(&e)) out.push_back(std::move(s->statement));
  return out;
}

bool is_copy_from_stdin(std::string_view text) {
  const auto rest = strip_leading_comments(text);
  const auto lower = [](char c) { return ascii_lower(static_cast<unsigned char>(c)); };
  if (rest.size() < 4) return false;
  for (std::size_t k = 0; k < 4; ++k)
    if (lower(rest[k]) != "copy"[k]) return false;
  if (rest.size() > 4 && has(static_cast<unsigned char>(rest[4]), kIdent)) return false;
  // Words: runs of letters, digits and underscores (every non-ASCII byte counts as a letter, as it
  // does for the server); quoted parts belong to no word; anything else separates.
  bool previous_from = false;
  std::string word;
  const auto end_word = [&]() {
    if (word.empty()) return false;
    const bool hit = previous_from && word == "stdin";
    previous_from = word == "from";
    word.clear();
    return hit;
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (has(c, kTag)) {
      if (word.size() < 8) word += lower(rest[i]);
      else word = "########";  // longer than any word looked for
      continue;
    }
    if (end_word()) return true;
    if (c == '\'' || c == '"') {
      const auto close = rest.find(static_cast<char>(c), i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    }
  }
  return end_word();
}

}  // namespace pelmora
