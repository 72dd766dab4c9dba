/*
 * Turns connection bytes, in pieces of whatever size, into one HttpRequest. The caller feeds bytes
 * until HeadDone, calls start_body to choose the framing, then feeds again until Done or Failed.
 * Partial lines wait in line_ between calls, and head and chunk framing each draw on a byte budget
 * of their own. A failure sets the state and the error together and stops the feeding loops; reset
 * starts the next request.
 */
#include "assistant/http/request.hpp"

#include <algorithm>
#include <cstring>

#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora::http {

// Only A to Z are folded, by adding 32 ('K' 75 becomes 'k' 107), whatever the locale. Other bytes
// must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    const auto b = static_cast<std::uint64_t>(base);
    // Tests for overflow before multiplying. In base 10, 1844674407370955161 may take a 5, giving
    // the 64-bit maximum, but with a 6 the bound drops to 1844674407370955160 and the number is
    // refused.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / b) return std::nullopt;
    value = value * b + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// The pointer leads into headers, so it is valid only until the headers change or the parser is
// reset.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return &v;
  return nullptr;
}

// Clears the request as well, so its contents must be used or moved out first.
void RequestParser::reset() {
  state_ = State::Head;
  error_ = {};
  request_ = {};
  line_.clear();
  head_budget_ = kHeadBudget;
  head_used_ = 0;
  have_request_line_ = false;
  mode_ = BodyMode::ContentLength;
  framing_budget_ = kFramingBudget;
  remaining_ = 0;
}

void RequestParser::fail(HeadError::Kind kind, std::string text) {
  state_ = State::Failed;
  error_ = HeadError{kind, std::move(text)};
}

// The search stops at the budget, so an endless line cannot grow line_ past it. With 5 bytes of
// budget, "GET / HTTP" has 5 taken and gives TooLarge. The line feed counts too.
RequestParser::LineResult RequestParser::take_line(std::string_view data, std::size_t& used, std::size_t& budget) {
  const std::size_t window = std::min(data.size() - used, budget);
  const char* start = data.data() + used;
  const void* lf = std::memchr(start, '\n', window);
  if (lf != nullptr) {
    const auto n = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
    line_.append(start, n);
    used += n;
    budget -= n;
    return LineResult::Line;
  }
  line_.append(start, window);
  used += window;
  budget -= window;
  return budget == 0 ? LineResult::TooLarge : LineResult::NeedMore;
}

// Call only after take_line answered Line: the unchecked pop_back relies on a line feed at the
// end. Lines may end in CRLF or a bare line feed.
std::optional<std::string> RequestParser::finished_line() {
  std::string line = std::move(line_);
  line_.clear();
  line.pop_back();  // the line feed
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!is_valid_utf8(line)) {
    bad("request head is not UTF-8");
    return std::nullopt;
  }
  return line;
}

namespace {
// The request line: exactly three pieces split at single spaces, a version of HTTP/1.x.
bool read_request_line(std::string_view line, HttpRequest& request) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (;;) {
    const auto sp = line.find(' ', from);
    pieces.push_back(line.substr(from, sp == std::string_view::npos ? std::string_view::npos : sp - from));
    // Stopping at a fourth piece is enough to refuse the line. A double space makes an empty
    // piece, so "GET  / HTTP/1.1" has four and fails.
    if (sp == std::string_view::npos || pieces.size() > 3) break;
    from = sp + 1;
  }
  if (pieces.size() != 3 || pieces[0].empty() || pieces[1].empty() || !pieces[2].starts_with("HTTP/1.")) return false;
  request.method = std::string(pieces[0]);
  request.path = std::string(pieces[1].substr(0, pieces[1].find('?')));
  return true;
}
}  // namespace

void RequestParser::head_line(std::string line) {
  if (!have_request_line_) {
    if (line.empty()) return;  // empty lines before the request line are skipped
    if (!read_request_line(line, request_)) return bad("bad request line");
    have_request_line_ = true;
    return;
  }
  if (line.empty()) {
    state_ = State::HeadDone;
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return bad("bad header line");
  std::string_view name(line.data(), colon);
  // "Name : value" is refused for the space before the colon, while whitespace around the value is
  // trimmed.
  if (trailing_whitespace_bytes(name) > 0) return bad("bad header line");
  request_.headers.emplace_back(std::string(name),
                                std::string(trim_whitespace(std::string_view(line).substr(colon + 1))));
}

std::size_t RequestParser::feed_head(std::string_view data) {
  std::size_t used = 0;
  while (state_ == State::Head && used < data.size()) {
    const auto before = used;
    const auto result = take_line(data, used, head_budget_);
    head_used_ += used - before;
    if (result == LineResult::TooLarge) fail(HeadError::Kind::TooLarge);
    if (result != LineResult::Line) break;
    if (auto line = finished_line()) head_line(std::move(*line));
    // A line may use up the budget exactly. If it was the blank line that ends the head, the state
    // is already HeadDone and the request stands.
    if (state_ == State::Head && head_budget_ == 0) fail(HeadError::Kind::TooLarge);
  }
  return used;
}

void RequestParser::start_body() {
  if (state_ != State::HeadDone) return;
  state_ = State::Body;
  // Transfer-Encoding is looked at first, so when both headers are present the chunk sizes decide.
  if (const auto* te = request_.header("transfer-encoding")) {
    if (!ascii_iequals(*te, "chunked")) return bad("unsupported transfer encoding");
    mode_ = BodyMode::ChunkSize;
    return;
  }
  if (const auto* cl = request_.header("content-length")) {
    const auto length = parse_unsigned(*cl, 10);
    if (!length) return bad("bad content-length");
    // The limit itself is allowed: 1048576 passes and 1048577 fails. Checking before the reserve
    // bounds the memory a header can claim.
    if (*length > kBodyLimit) return fail(HeadError::Kind::TooLarge);
    remaining_ = *length;
    mode_ = BodyMode::ContentLength;
    request_.body.reserve(static_cast<std::size_t>(remaining_));
    // An empty body must finish here, because feed_body would wait for another byte before it
    // could reach Done.
    if (remaining_ == 0) state_ = State::Done;
    return;
  }
  // With neither header the request has no body.
  state_ = State::Done;
}

void RequestParser::body_line(std::string line) {
  switch (mode_) {
    case BodyMode::ChunkSize: {
      std::string_view size_text(line);
      // Anything after ';' is a chunk extension and is ignored: "1A;x=1" gives 26 bytes.
      size_text = trim_whitespace(size_text.substr(0, size_text.find(';')));
      const auto size = parse_unsigned(size_text, 16);
      if (!size) return bad("bad chunk size");
      if (*size == 0) {
        mode_ = BodyMode::Trailer;
        return;
      }
      // The body never exceeds kBodyLimit, so the subtraction cannot wrap. With 1048570 bytes
      // read, 6 are left and a chunk of 7 fails.
      if (*size > kBodyLimit - request_.body.size()) return fail(HeadError::Kind::TooLarge);
      remaining_ = *size;
      mode_ = BodyMode::ChunkData;
      return;
    }
    case BodyMode::ChunkEnd:
      if (!line.empty()) return bad("bad chunk terminator");
      mode_ = BodyMode::ChunkSize;
      return;
    case BodyMode::Trailer:
      // Trailer lines are dropped; the empty one ends the request.
      if (line.empty()) state_ = State::Done;
      return;
    default: return;
  }
}

// For "5\r\nhello\r\n0\r\n\r\n" the mode goes ChunkSize, ChunkData, ChunkEnd, ChunkSize, Trailer,
// then the state becomes Done.
std::size_t RequestParser::feed_body(std::string_view data) {
  std::size_t used = 0;
  while (state_ == State::Body && used < data.size()) {
    if (mode_ == BodyMode::ContentLength || mode_ == BodyMode::ChunkData) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data.size() - used));
      request_.body.append(data.data() + used, n);
      used += n;
      remaining_ -= n;
      if (remaining_ == 0) {
        if (mode_ == BodyMode::ContentLength) state_ = State::Done;
        else mode_ = BodyMode::ChunkEnd;
      }
      continue;
    }
    const auto result = take_line(data, used, framing_budget_);
    if (result == LineResult::TooLarge) fail(HeadError::Kind::TooLarge);
    if (result != LineResult::Line) break;
    if (auto line = finished_line()) body_line(std::move(*line));
    // Chunk data does not draw on the framing budget, so it may still be read at zero; the line
    // that must follow it then fails.
    if (state_ == State::Body && mode_ != BodyMode::ChunkData && framing_budget_ == 0) fail(HeadError::Kind::TooLarge);
  }
  return used;
}

std::size_t RequestParser::feed(std::string_view data) {
  if (state_ == State::Head) return feed_head(data);
  if (state_ == State::Body) return feed_body(data);
  // No byte is taken in HeadDone, Done or Failed, so a caller looping until its data is used up
  // must check the state.
  return 0;
}

void RequestParser::end_of_stream() {
  if (state_ == State::Head) {
    // Empty lines alone leave line_ empty, so a stream that ends after them still counts as
    // Closed.
    if (!have_request_line_ && line_.empty()) return fail(HeadError::Kind::Closed);
    return bad("unexpected end of request");
  }
  if (state_ != State::Body) return;
  // A chunk end that never came: nothing at all read of it is its own fault; half a line is not.
  if (mode_ == BodyMode::ChunkEnd && line_.empty()) return bad("bad chunk terminator");
  bad("unexpected end of request");
}

}  // namespace pelmora::http
