// The request parser on its own: what it makes of each input, fed whole and in pieces of any size,
// and a bounded run of random inputs derived from real requests.
#include <random>

#include <gtest/gtest.h>

#include "assistant/parser_check.hpp"

namespace pelmora::testing {
namespace {

using State = http::RequestParser::State;
using Kind = http::HeadError::Kind;

struct ParserCase {
  std::string name;
  std::string input;
  State state;
  std::string detail;                    // Done: the body; Failed: the error text ("" for Closed, "large" for TooLarge)
  std::size_t used = std::string::npos;  // bytes taken, when it matters
};

std::vector<ParserCase> parser_cases() {
  return {
      {"no body", "GET /mcp?a=b HTTP/1.1\r\nHost: x\r\n\r\n", State::Done, ""},
      {"content length", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef", State::Done, "abc", 41},
      {"next request stays unread", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET / HTTP/1.1\r\n", State::Done, "",
       38},
      {"bare line feeds", "POST / HTTP/1.1\nContent-Length: 2\n\nhi", State::Done, "hi"},
      {"transfer encoding wins over length",
       "POST / HTTP/1.1\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", State::Done,
       "hi"},
      {"first of two lengths counts", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       State::Done, "a"},
      {"chunk size with plus and capitals",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n+A\r\n0123456789\r\n0\r\n\r\n", State::Done, "0123456789"},
      {"empty chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n", State::Failed,
       "bad chunk size"},
      {"lone plus chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n+\r\n", State::Failed,
       "bad chunk size"},
      {"nothing at all", "", State::Failed, ""},
      {"only empty lines", "\r\n\r\n", State::Failed, ""},
      {"half a request line", "POST / HT", State::Failed, "unexpected end of request"},
      {"trailing space after the version", "POST / HTTP/1.1 \r\n\r\n", State::Failed, "bad request line"},
      {"leading space", " POST / HTTP/1.1\r\n\r\n", State::Failed, "bad request line"},
      {"empty target", "POST  HTTP/1.1\r\n\r\n", State::Failed, "bad request line"},
      {"header name ending in a no-break space", "POST / HTTP/1.1\r\nHost\xC2\xA0: x\r\n\r\n", State::Failed,
       "bad header line"},
      {"values are trimmed of Unicode white space",
       "POST / HTTP/1.1\r\nContent-Length: \xE2\x80\x83"
       "1\t\r\n\r\nz",
       State::Done, "z"},
      {"head without end within the budget", "POST / HTTP/1.1\r\nX: " + std::string(40000, 'a'), State::Failed,
       "large"},
      {"trailer never ends", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: y\r\n", State::Failed,
       "unexpected end of request"},
      {"half a chunk end", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r", State::Failed,
       "unexpected end of request"},
  };
}

std::string detail_of(const ParseOutcome& o) {
  if (o.state == State::Done) return o.body;
  if (o.error.kind == Kind::TooLarge) return "large";
  if (o.error.kind == Kind::Closed) return "";
  return o.error.text;
}

TEST(HttpRequestParser, ReadsEachInputTheSameInAnyPieces) {
  for (const auto& c : parser_cases()) {
    SCOPED_TRACE(c.name);
    const auto whole = parse_in_pieces(c.input, {0});
    EXPECT_EQ(whole.state, c.state);
    EXPECT_EQ(detail_of(whole), c.detail);
    if (c.used != std::string::npos) EXPECT_EQ(whole.used, c.used);
    EXPECT_EQ(check_parser_on(c.input), "");
  }
}

TEST(HttpRequestParser, KeepsMethodPathAndHeadersAsSent) {
  const auto o = parse_in_pieces("PoSt /mcp?x=/y HTTP/1.1\r\nX-One:  a b \r\nx-one: c\r\nEmpty:\r\n\r\n", {3});
  ASSERT_EQ(o.state, State::Done);
  EXPECT_EQ(o.method, "PoSt");
  EXPECT_EQ(o.path, "/mcp");
  const std::vector<std::pair<std::string, std::string>> headers = {{"X-One", "a b"}, {"x-one", "c"}, {"Empty", ""}};
  EXPECT_EQ(o.headers, headers);
}

// Random edits of real requests: bytes flipped, cut, repeated, spliced, with the framing words and
// numbers that steer the parser mixed in.
TEST(HttpRequestParser, SurvivesRandomInputs) {
  const std::vector<std::string> seeds = {
      "POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello",
      "POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;e\r\nhello\r\n0\r\nT: 1\r\n\r\n",
      "\r\nGET / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n",
  };
  const std::vector<std::string> words = {"\r\n",
                                          "\n",
                                          ":",
                                          " ",
                                          ";",
                                          "+",
                                          "0",
                                          "ffffffffffffffffff",
                                          "100000",
                                          "Content-Length: ",
                                          "Transfer-Encoding: chunked",
                                          "\xff",
                                          "\xC2\xA0"};
  std::mt19937 rng(20261217);
  for (int round = 0; round < 20000; ++round) {
    std::string input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const auto at = rng() % input.size();
      switch (rng() % 5) {
        case 0: input[at] = static_cast<char>(rng() % 256); break;
        case 1: input.erase(at, 1 + rng() % 8); break;
        case 2: input.insert(at, words[rng() % words.size()]); break;
        case 3: input.insert(at, input.substr(at, rng() % 64)); break;
        case 4: input.resize(at); break;
      }
    }
    const auto problem = check_parser_on(input);
    ASSERT_EQ(problem, "") << "input: " << ::testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace pelmora::testing
