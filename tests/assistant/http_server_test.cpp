// The tool server's HTTP/1.1 over real loopback sockets: framing, limits, header rules and the exact
// answers, with the real JSON-RPC dispatch behind it.
#include <fmt/format.h>

#include "assistant/fixture_server.hpp"

namespace pelmora::testing {
namespace {

// A complete JSON-RPC request, 40 bytes long. Lengths below are taken from kPing.size(), so a
// changed text keeps the requests well formed.
constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";

// One request, sent as raw text on a connection of its own, and the answer it must get. The table
// fills the fields by position, so a new field belongs at the end, with a default.
struct HttpCase {
  std::string name;
  std::string request;      // {port}, {token}, {other} (a closed conversation's token) filled in
  std::string status_line;  // of the final answer
  std::string body;         // "*" for any
  // Faults in the head or the framing expect "close", because the start of a next request could no
  // longer be found; so do requests over a size limit.
  std::string connection = "keep-alive";
  bool interim_continue = false;
};

// Builds a valid request around a body. The doubled braces come out of fmt as {port} and {token},
// which fill replaces later. extra_headers must be empty or end in CRLF, or it would run into
// Content-Length. The length is taken before fill runs, so a placeholder in the body would make it
// wrong.
std::string post(std::string_view extra_headers, std::string_view body) {
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{{port}}\r\nAuthorization: Bearer {{token}}\r\n{}"
      "Content-Length: {}\r\n\r\n{}",
      extra_headers, body.size(), body);
}
// For cases that vary the request line, Host or Authorization themselves. The head comes without
// its last CRLF; the Content-Length line and the empty line are added here.
std::string with_head(std::string_view head, std::string_view body = kPing) {
  return fmt::format("{}\r\nContent-Length: {}\r\n\r\n{}", head, body.size(), body);
}
// Handed to fmt as an argument, not as the format string, so {token} needs no doubled braces to
// survive until fill.
constexpr std::string_view kAuth = "Authorization: Bearer {token}";
// Inserts the chunk framing exactly as given, so a case can break it. Sizes are hexadecimal:
// "a;foo" announces ten bytes, which 1234567890 supplies. That is valid JSON but no request
// object, hence Invalid Request and not a parse error.
std::string chunked(std::string_view te, std::string_view chunks) {
  return fmt::format("POST /mcp HTTP/1.1\r\nHost: localhost\r\n{}\r\nTransfer-Encoding: {}\r\n\r\n{}", kAuth, te,
                     chunks);
}
// text is a copy, edited in place through the lambda's reference, so the case table stays
// unchanged. The replacement is purely textual: "localhost:1{port}" with port 8080 becomes
// "localhost:18080", which can't be the server's port.
std::string fill(std::string text, std::uint16_t port, const std::string& token, const std::string& other) {
  auto replace = [&text](std::string_view key, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contained its own key would
    // not be replaced again without end.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  };
  replace("{port}", std::to_string(port));
  replace("{token}", token);
  replace("{other}", other);
  return text;
}

// A head of exactly `size` bytes (final empty line included) carrying a valid request.
std::string head_of_size(std::size_t size) {
  const std::string start = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {token}\r\n";
  const std::string length = fmt::format("Content-Length: {}\r\n", kPing.size());
  const std::string pad_name = "X-Pad: ";
  // {token} grows by 57 bytes once filled in
  const std::size_t fixed = start.size() + 57 + length.size() + pad_name.size() + 2 + 2;
  // The two 2s in fixed are the CRLF after the padding and the one of the empty line; the body
  // isn't counted. For 32768 the fixed part is 68 + 57 + 20 + 7 + 4 = 156, which leaves 32612
  // padding bytes. size must not be below fixed, because the unsigned subtraction would wrap to a
  // huge length.
  return start + length + pad_name + std::string(size - fixed, 'a') + "\r\n\r\n" + std::string(kPing);
}

std::vector<HttpCase> http_cases() {
  // JSON allows spaces after the value, so the ping followed by 1048536 spaces still parses while
  // the body meets the limit exactly.
  const std::string big_body = std::string(kPing) + std::string(1048576 - kPing.size(), ' ');
  std::string tiny_chunks;
  // Each chunk takes six bytes to carry one, which makes 42000 bytes on the wire for a body of
  // 7000. That body is far below 1 MiB, so the 413 expected for it has to come from the limit on
  // framing.
  for (int i = 0; i < 7000; ++i) tiny_chunks += "1\r\n \r\n";
  // Some cases break two rules at once to fix the order of checks. Without a token, a body one
  // byte too long expects 413, a foreign Host 403 and the path /mcp/ 404, so these come before the
  // 401. The 64-bit cases use the first value that no longer fits: 18446744073709551616 and
  // hexadecimal 10000000000000000 are both 2 to the power of 64. In the case of chunks over 1 MiB,
  // the first chunk fills the limit and the size line of the second must already be refused.
  return {
      {"plain ping", post("", kPing), "HTTP/1.1 200 OK", std::string(kPong)},
      {"content-length with plus",
       fmt::format(
           "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {{token}}\r\nContent-Length: +{}\r\n\r\n{}",
           kPing.size(), kPing),
       "HTTP/1.1 200 OK", std::string(kPong)},
      {"body of exactly 1 MiB", post("", big_body), "HTTP/1.1 200 OK", std::string(kPong)},
      {"body one byte over 1 MiB", "POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048577\r\n\r\n",
       "HTTP/1.1 413 Content Too Large", "request too large", "close"},
      {"negative content-length", "POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: -5\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "bad content-length", "close"},
      {"content-length with letters", "POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 12abc\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "bad content-length", "close"},
      {"content-length lone sign", "POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: +\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "bad content-length", "close"},
      {"content-length beyond 64 bits",
       "POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 18446744073709551616\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "bad content-length", "close"},
      {"stream ends inside the body", "POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{\"a\"",
       "HTTP/1.1 400 Bad Request", "unexpected end of request", "close"},
      {"chunked in capitals with extensions and trailers",
       chunked("CHUNKED", fmt::format("5;ext=1\r\n{}\r\n{:x} ; x\r\n{}\r\n0\r\nX-Trailer: 1\r\n\r\n",
                                      kPing.substr(0, 5), kPing.size() - 5, kPing.substr(5))),
       "HTTP/1.1 200 OK", std::string(kPong)},
      {"chunk size a with an extension is ten bytes", chunked("chunked", "a;foo\r\n1234567890\r\n0\r\n\r\n"),
       "HTTP/1.1 200 OK", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {"two codings ending in chunked", chunked("gzip, chunked", "0\r\n\r\n"), "HTTP/1.1 400 Bad Request",
       "unsupported transfer encoding", "close"},
      {"chunk without its terminator", chunked("chunked", "3\r\nabcX\r\n0\r\n\r\n"), "HTTP/1.1 400 Bad Request",
       "bad chunk terminator", "close"},
      {"chunk size not hexadecimal", chunked("chunked", "zz\r\n"), "HTTP/1.1 400 Bad Request", "bad chunk size",
       "close"},
      {"chunk size beyond 64 bits", chunked("chunked", "10000000000000000\r\n"), "HTTP/1.1 400 Bad Request",
       "bad chunk size", "close"},
      {"chunks over 1 MiB together", chunked("chunked", "100000\r\n" + std::string(0x100000, ' ') + "\r\n1\r\n"),
       "HTTP/1.1 413 Content Too Large", "request too large", "close"},
      {"chunk framing over its budget", chunked("chunked", tiny_chunks), "HTTP/1.1 413 Content Too Large",
       "request too large", "close"},
      {"stream ends after chunk data", chunked("chunked", "3\r\nabc"), "HTTP/1.1 400 Bad Request",
       "bad chunk terminator", "close"},
      {"head of exactly 32,768 bytes", head_of_size(32768), "HTTP/1.1 200 OK", std::string(kPong)},
      {"head one byte longer", head_of_size(32769), "HTTP/1.1 413 Content Too Large", "request too large", "close"},
      {"expect 100-continue", post("Expect: 100-continue\r\n", kPing), "HTTP/1.1 200 OK", std::string(kPong),
       "keep-alive", true},
      {"expect 100-continue, then refused", with_head("POST /mcp HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue"),
       "HTTP/1.1 401 Unauthorized", "unauthorized", "keep-alive", true},
      {"connection close", post("Connection: close\r\n", kPing), "HTTP/1.1 200 OK", std::string(kPong), "close"},
      {"HTTP/1.0 stays open", with_head("POST /mcp HTTP/1.0\r\nHost: localhost\r\nAuthorization: Bearer {token}"),
       "HTTP/1.1 200 OK", std::string(kPong)},
      {"empty lines before the request line", "\r\n\r\n" + post("", kPing), "HTTP/1.1 200 OK", std::string(kPong)},
      {"double space in the request line", with_head("POST  /mcp HTTP/1.1\r\nHost: localhost"),
       "HTTP/1.1 400 Bad Request", "bad request line", "close"},
      {"request line without version", "POST /mcp\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad request line", "close"},
      {"request line of HTTP/2", "POST /mcp HTTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad request line", "close"},
      {"space before a header's colon", "POST /mcp HTTP/1.1\r\nHost : localhost\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "bad header line", "close"},
      {"header line without colon", "POST /mcp HTTP/1.1\r\nHost localhost\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "bad header line", "close"},
      {"header line beginning with a colon", "POST /mcp HTTP/1.1\r\n: x\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "bad header line", "close"},
      {"head that is not UTF-8", "POST /mcp HTTP/1.1\r\nX-A: \xff\xfe\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "request head is not UTF-8", "close"},
      {"stream ends inside the head", "POST /mcp HTTP/1.1\r\nHost: localhost\r\n", "HTTP/1.1 400 Bad Request",
       "unexpected end of request", "close"},
      {"no host", with_head("POST /mcp HTTP/1.1\r\nAuthorization: Bearer {token}"), "HTTP/1.1 403 Forbidden",
       "forbidden"},
      {"host localhost in capitals",
       with_head("POST /mcp HTTP/1.1\r\nHost: LOCALHOST\r\nAuthorization: Bearer {token}"), "HTTP/1.1 200 OK",
       std::string(kPong)},
      {"host localhost with this port",
       with_head("POST /mcp HTTP/1.1\r\nHost: localhost:{port}\r\nAuthorization: Bearer {token}"), "HTTP/1.1 200 OK",
       std::string(kPong)},
      {"host localhost with another port",
       with_head("POST /mcp HTTP/1.1\r\nHost: localhost:1{port}\r\nAuthorization: Bearer {token}"),
       "HTTP/1.1 403 Forbidden", "forbidden"},
      {"host localhost with a bare colon",
       with_head("POST /mcp HTTP/1.1\r\nHost: localhost:\r\nAuthorization: Bearer {token}"), "HTTP/1.1 403 Forbidden",
       "forbidden"},
      {"host IPv6 loopback", with_head("POST /mcp HTTP/1.1\r\nHost: [::1]:{port}\r\nAuthorization: Bearer {token}"),
       "HTTP/1.1 403 Forbidden", "forbidden"},
      {"host elsewhere, no token", with_head("POST /mcp HTTP/1.1\r\nHost: example.com"), "HTTP/1.1 403 Forbidden",
       "forbidden"},
      {"origin of this server", post("Origin: http://localhost:{port}\r\n", kPing), "HTTP/1.1 200 OK",
       std::string(kPong)},
      {"origin over https", post("Origin: https://localhost:{port}\r\n", kPing), "HTTP/1.1 403 Forbidden", "forbidden"},
      {"origin null", post("Origin: null\r\n", kPing), "HTTP/1.1 403 Forbidden", "forbidden"},
      {"path with a query", with_head("POST /mcp?x=1 HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {token}"),
       "HTTP/1.1 200 OK", std::string(kPong)},
      {"path with a slash after it, no token", with_head("POST /mcp/ HTTP/1.1\r\nHost: localhost"),
       "HTTP/1.1 404 Not Found", "not found"},
      {"bearer in capitals", with_head("POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: BEARER {token}"),
       "HTTP/1.1 200 OK", std::string(kPong)},
      {"scheme word alone", with_head("POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer"),
       "HTTP/1.1 401 Unauthorized", "unauthorized"},
      {"basic scheme", with_head("POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic {token}"),
       "HTTP/1.1 401 Unauthorized", "unauthorized"},
      {"token of another length", with_head("POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {token}0"),
       "HTTP/1.1 401 Unauthorized", "unauthorized"},
      {"token of a closed conversation",
       with_head("POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {other}"), "HTTP/1.1 401 Unauthorized",
       "unauthorized"},
      {"GET", "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {token}\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", ""},
      {"PUT", with_head("PUT /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {token}"),
       "HTTP/1.1 405 Method Not Allowed", ""},
      {"DELETE", "DELETE /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {token}\r\n\r\n", "HTTP/1.1 200 OK",
       ""},
      {"empty batch", post("", "[]"), "HTTP/1.1 200 OK",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {"notifications only",
       post("", R"([{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","method":"tools/call"}])"),
       "HTTP/1.1 202 Accepted", ""},
      {"batch with a request",
       post("", R"([{"jsonrpc":"2.0","method":"x"},{"jsonrpc":"2.0","id":"a","method":"ping"}])"), "HTTP/1.1 200 OK",
       R"([{"jsonrpc":"2.0","id":"a","result":{}}])"},
      {"body that is not JSON", post("", "{"), "HTTP/1.1 400 Bad Request", "*"},
      {"empty body", post("", ""), "HTTP/1.1 400 Bad Request", "*"},
      {"nesting far too deep", post("", std::string(200000, '[') + std::string(200000, ']')),
       "HTTP/1.1 400 Bad Request", "*"},
  };
}

class ToolServerHttp : public ToolServerFixture {};

// Each case gets its own connection, so one that ends in "close" can't affect the next.
TEST_F(ToolServerHttp, AnswersEachRequestExactly) {
  for (const auto& c : http_cases()) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(fill(c.request, port, conversation->bearer_token, closed_token));
    // Ending the client's side produces the "stream ends" cases. It also lets read_all return
    // after a keep-alive answer, since the server then has to close.
    client.finish_sending();
    bool closed = false;
    auto responses = split_responses(client.read_all(&closed));
    EXPECT_TRUE(closed) << "the server kept the connection after the client's end";
    ASSERT_FALSE(responses.empty());
    // The interim answer is taken off the front, so the count and the checks below apply to the
    // final answer alone.
    if (c.interim_continue) {
      EXPECT_EQ(responses.front().raw, "HTTP/1.1 100 Continue\r\n\r\n");
      responses.erase(responses.begin());
      ASSERT_FALSE(responses.empty());
    }
    // Exactly one answer shows that no leftover bytes of a refused body were taken for another
    // request.
    ASSERT_EQ(responses.size(), 1u);
    const auto& r = responses.front();
    EXPECT_EQ(r.status_line, c.status_line);
    if (c.body != "*") EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Connection"), c.connection);
    // Empty bodies count too: a 202 or a 405 must say 0, not leave the header out.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  }
}

// Comparing whole answers as raw bytes fixes the order of the headers too and reveals any that
// shouldn't be there. The text answer has a Content-Type; the answers with an empty body have
// none.
TEST_F(ToolServerHttp, RefusalsCarryTheirExactHeaders) {
  struct Case {
    std::string request, raw;
  };
  const std::vector<Case> cases = {
      {"POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain; charset=utf-8\r\nWWW-Authenticate: Bearer "
       "realm=\"pelmora\"\r\nContent-Length: 12\r\nConnection: keep-alive\r\n\r\nunauthorized"},
      {"GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {token}\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST, DELETE\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"DELETE /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {token}\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {token}\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
  };
  // The notification above is answered 202; an empty body is not JSON and is answered 400, so it
  // stands here with a notification instead.
  auto fixed = cases;
  fixed[3].request = post("", R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  for (const auto& c : fixed) {
    SCOPED_TRACE(c.request);
    RawClient client(port);
    client.send(fill(c.request, port, conversation->bearer_token, closed_token));
    client.finish_sending();
    EXPECT_EQ(client.read_all(), c.raw);
  }
}

// A body that can't be parsed is answered on both levels, with HTTP 400 and with a JSON-RPC error
// of code -32700. The id is null because none could be read from the request.
TEST_F(ToolServerHttp, ParseErrorsAreJsonRpcErrors) {
  RawClient client(port);
  client.send(fill(post("", "{"), port, conversation->bearer_token, closed_token));
  const auto r = client.read_response();
  EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  const auto body = Json::parse(r.body);
  EXPECT_EQ(body["id"], nullptr);
  EXPECT_EQ(body["error"]["code"], -32700);
  EXPECT_TRUE(body["error"]["message"].get<std::string>().starts_with("Parse error: ")) << r.body;
}

TEST_F(ToolServerHttp, KeepsTheConnectionForFollowingRequests) {
  RawClient client(port);
  const auto request = fill(post("", kPing), port, conversation->bearer_token, closed_token);
  // Two requests in one write, then a third after the answers: each gets its own answer in order.
  client.send(request + request);
  // The server may receive both requests in one read, so the bytes behind the first body have to
  // be kept, or the second answer would not come.
  EXPECT_EQ(client.read_response().body, kPong);
  EXPECT_EQ(client.read_response().body, kPong);
  client.send(request);
  EXPECT_EQ(client.read_response().body, kPong);
  // A conversation closed between two requests of one connection makes the second one fail.
  {
    // Guards the map against the server's own use of it. The lock ends with the block, before the
    // next request, whose token lookup could otherwise wait on it.
    std::lock_guard lock(state->conversations_mutex);
    state->conversations.erase(conversation->agent_session_id);
  }
  client.send(request);
  // The token is checked for each request; having been accepted earlier on this connection counts
  // for nothing.
  EXPECT_EQ(client.read_response().status_line, "HTTP/1.1 401 Unauthorized");
}

TEST_F(ToolServerHttp, ConnectionCloseEndsTheConnection) {
  RawClient client(port);
  // Connection holds a comma-separated list compared without regard to case, so Close among other
  // options is enough and wins over keep-alive.
  client.send(fill(post("Connection: keep-alive, Close\r\n", kPing), port, conversation->bearer_token, closed_token));
  bool closed = false;
  // finish_sending isn't called here, so the end that read_all sees must come from the server.
  const auto responses = split_responses(client.read_all(&closed));
  EXPECT_TRUE(closed);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].header("Connection"), "close");
}

TEST_F(ToolServerHttp, StartsOnceAndAnswersTheSamePort) {
  // A second start with the same state must succeed and give back the first one's port, not a new
  // one.
  auto again = run_sync(start_tool_server(state));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), port);
}

}  // namespace
}  // namespace pelmora::testing
