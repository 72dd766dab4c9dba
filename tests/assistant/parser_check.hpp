#pragma once
// One input through the request parser, fed whole and fed in pieces: both must end the same way, and
// what the parser reports must hold together. Used by the parser tests and the fuzz target.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/http/request.hpp"

namespace pelmora::testing {

struct ParseOutcome {
  http::RequestParser::State state = http::RequestParser::State::Head;
  http::HeadError error;
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t used = 0;  // bytes taken
  bool operator==(const ParseOutcome&) const = default;
};

// Feeds the input in pieces of the given sizes (cycled; 0 means whole), going on past the head as a
// server does, and ends the stream when the input runs out.
inline ParseOutcome parse_in_pieces(std::string_view input, const std::vector<std::size_t>& pieces) {
  using State = http::RequestParser::State;
  http::RequestParser parser;
  std::size_t offset = 0, piece = 0, available = 0;
  for (;;) {
    if (parser.state() == State::HeadDone) {
      parser.start_body();
      continue;
    }
    if (parser.state() == State::Done || parser.state() == State::Failed) break;
    if (available == offset) {
      if (available == input.size()) {
        parser.end_of_stream();
        continue;
      }
      const auto size =
          pieces.empty() || pieces[piece % pieces.size()] == 0 ? input.size() : pieces[piece % pieces.size()];
      ++piece;
      available = std::min(input.size(), available + size);
    }
    const auto took = parser.feed(input.substr(offset, available - offset));
    offset += took;
    if (took == 0 && parser.state() != State::HeadDone && parser.state() != State::Done &&
        parser.state() != State::Failed && available != offset)
      break;  // a parser that takes nothing while wanting more would loop for ever: reported as is
  }
  ParseOutcome out;
  out.state = parser.state();
  out.used = offset;
  if (parser.state() == State::Failed) {
    out.error = parser.error();
  } else {
    out.method = parser.request().method;
    out.path = parser.request().path;
    out.body = parser.request().body;
    out.headers = parser.request().headers;
  }
  return out;
}

// The properties every input must keep; answers a description of the first one broken, or empty.
inline std::string check_parser_on(std::string_view input) {
  using State = http::RequestParser::State;
  const auto whole = parse_in_pieces(input, {0});
  if (whole.state != State::Done && whole.state != State::Failed) return "the parser neither finished nor failed";
  if (whole.used > input.size()) return "the parser took more bytes than it was given";
  if (whole.state == State::Done && whole.body.size() > http::kBodyLimit) return "a body over the limit was taken";
  if (whole.state == State::Failed && whole.error.kind == http::HeadError::Kind::BadRequest && whole.error.text.empty())
    return "a bad request without its text";
  for (const auto& sizes : std::vector<std::vector<std::size_t>>{{1}, {2, 5}, {7, 1, 3}, {4096}})
    if (!(parse_in_pieces(input, sizes) == whole)) return "feeding the input in pieces changed the outcome";
  return {};
}

}  // namespace pelmora::testing
