/*
 * Serves HTTP/1.1 on loopback with one coroutine that accepts and one for each connection. A
 * connection feeds bytes from a fixed buffer to a RequestParser until a request is complete, has
 * answer_request produce the response, writes it and starts over, so the requests of one
 * connection are answered strictly in order. answer_request does its checks before it parses the
 * body, then passes JSON-RPC messages to the ToolEndpoint one at a time. Sockets and the endpoint
 * are owned by the coroutines themselves, because nothing waits for the detached tasks.
 */
#include "assistant/http/server.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "runtime/first_of.hpp"

namespace pelmora::http {

namespace {

using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

// Covers the whole head of a request, and with it the idle wait between two requests on a kept
// connection.
constexpr auto kHeadTime = std::chrono::seconds(300);
constexpr std::size_t kReadBuffer = 8192;
// Nesting deeper than this is refused as a parse error, as the usual JSON readers of this protocol do;
// deeper values could not be copied or written without running out of stack.
constexpr int kMaxJsonDepth = 128;

HttpResponse empty_response(std::uint16_t status) {
  HttpResponse r;
  r.status = status;
  return r;
}

// Parses the body as one JSON value; the reader's message on failure.
std::optional<Json> parse_body(const std::string& body, std::string& error) {
  try {
    // Returning false from the callback only discards a value while the parse goes on, so this
    // flag is what tells a too deep body from a good one. The outermost value has depth 0: a
    // number inside 129 nested arrays arrives with depth 129 and sets it.
    bool too_deep = false;
    Json value = Json::parse(
        body,
        [&too_deep](int depth, Json::parse_event_t, Json&) {
          if (depth > kMaxJsonDepth) too_deep = true;
          return !too_deep;
        },
        true);
    if (too_deep) {
      error = fmt::format("recursion limit exceeded (more than {} levels)", kMaxJsonDepth);
      return std::nullopt;
    }
    return value;
  } catch (const Json::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

// Reads some bytes before the deadline: the count, 0 at the end of the stream; none when the
// deadline passed; an error code otherwise.
struct ReadOutcome {
  std::size_t bytes = 0;
  bool timed_out = false;
  boost::system::error_code error;
};

Task<ReadOutcome> read_some(tcp::socket& socket, char* buffer, std::size_t size,
                            std::optional<std::chrono::steady_clock::time_point> deadline) {
  ReadOutcome out;
  if (!deadline) {
    out.bytes = co_await socket.async_read_some(asio::buffer(buffer, size),
                                                asio::redirect_error(asio::use_awaitable, out.error));
    co_return out;
  }
  asio::steady_timer timer(socket.get_executor(), *deadline);
  // Both operations report failure through an error code, so a reset connection or a cancelled
  // timer does not throw out of the race. The index of the result tells which finished first: 0
  // the read, 1 the timer.
  boost::system::error_code timer_error;
  auto result = co_await first_of(
      socket.async_read_some(asio::buffer(buffer, size), asio::redirect_error(asio::use_awaitable, out.error)),
      timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_error)));
  if (result.index() == 1) {
    out.timed_out = true;
    co_return out;
  }
  out.bytes = std::get<0>(result);
  co_return out;
}

// Sends the whole string or answers false. The string is held by reference, so it must live until
// the write ends; a temporary inside the co_await expression does.
Task<bool> write_all(tcp::socket& socket, const std::string& bytes) {
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

Task<void> serve_tool_connection(tcp::socket socket, std::shared_ptr<ToolEndpoint> endpoint, std::uint16_t port) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::array<char, kReadBuffer> buffer{};
  // Kept outside the request loop because one read can hold the end of one request and the start
  // of the next. If 500 bytes arrive and the first request takes 300, start is 300, end is 500,
  // and the next request begins with the remaining 200 without a read.
  std::size_t start = 0, end = 0;  // unread bytes
  RequestParser parser;
  for (;;) {
    parser.reset();
    // Fixed once per request, so a head that trickles in byte by byte does not extend its own
    // time.
    const auto deadline = std::chrono::steady_clock::now() + kHeadTime;
    bool continue_sent = false;
    while (parser.state() != RequestParser::State::Done && parser.state() != RequestParser::State::Failed) {
      // The parser pauses between head and body so that a client waiting for 100 Continue gets it
      // before the body is read. Only start_body() leaves this state.
      if (parser.state() == RequestParser::State::HeadDone) {
        if (!continue_sent && header_has_token(parser.request(), "expect", "100-continue")) {
          continue_sent = true;
          if (!co_await write_all(socket, "HTTP/1.1 100 Continue\r\n\r\n")) co_return;
        }
        parser.start_body();
        continue;
      }
      // Buffered bytes are used up before the socket is read again. The parser may take fewer than
      // it is offered, so the loop looks at its state after each feed.
      if (start < end) {
        start += parser.feed(std::string_view(buffer.data() + start, end - start));
        continue;
      }
      start = end = 0;
      const bool in_head = parser.state() == RequestParser::State::Head;
      auto read =
          co_await read_some(socket, buffer.data(), buffer.size(), in_head ? std::optional(deadline) : std::nullopt);
      if (read.timed_out) co_return;
      // The end of the stream is left to the parser, which knows how far the request had got.
      if (read.error == asio::error::eof || (!read.error && read.bytes == 0)) {
        parser.end_of_stream();
      } else if (read.error) {
        co_return;  // any other read failure ends the connection silently
      } else {
        end = read.bytes;
      }
    }
    if (parser.state() == RequestParser::State::Failed) {
      const auto& error = parser.error();
      // These two kinds get no response. Other head errors are answered, and then the connection
      // closes because it is no longer clear where a next request would begin.
      if (error.kind == HeadError::Kind::Closed || error.kind == HeadError::Kind::Io) co_return;
      (void)co_await write_all(socket, write_response(head_error_response(error), false));
      co_return;
    }
    const bool keep_alive = !header_has_token(parser.request(), "connection", "close");
    const auto response = co_await answer_request(parser.request(), *endpoint, port);
    if (!co_await write_all(socket, write_response(response, keep_alive))) co_return;
    if (!keep_alive) co_return;
  }
}

Task<void> accept_tool_connections(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ToolEndpoint> endpoint,
                                   std::uint16_t port) {
  for (;;) {
    boost::system::error_code ec;
    auto socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) continue;
    // Detached, so a slow connection does not hold up the next accept.
    spawn_detached(serve_tool_connection(std::move(socket), endpoint, port));
  }
}

}  // namespace

Json jsonrpc_reply(Json id, std::int64_t code, std::string_view message) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = std::move(id);
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  reply["error"] = std::move(error);
  return reply;
}

Task<HttpResponse> answer_request(HttpRequest& request, ToolEndpoint& endpoint, std::uint16_t port) {
  if (!host_allowed(request.header("host"), port)) co_return text_response(403, "forbidden");
  if (const auto* origin = request.header("origin")) {
    const std::string_view o(*origin);
    if (!o.starts_with("http://")) co_return text_response(403, "forbidden");
    const std::string rest(o.substr(7));
    if (!host_allowed(&rest, port)) co_return text_response(403, "forbidden");
  }
  if (request.path != "/mcp") co_return text_response(404, "not found");
  std::shared_ptr<Conversation> conversation;
  // A missing token and an unknown one both leave conversation null and get the same 401.
  if (auto token = bearer_token(request)) conversation = endpoint.authorize(*token);
  if (!conversation) {
    auto r = text_response(401, "unauthorized");
    r.extra_headers.emplace_back("WWW-Authenticate", "Bearer realm=\"pelmora\"");
    co_return r;
  }
  if (request.method == "DELETE") co_return empty_response(200);
  if (request.method != "POST") {
    auto r = empty_response(405);
    r.extra_headers.emplace_back("Allow", "POST, DELETE");
    co_return r;
  }
  std::string parse_error;
  auto message = parse_body(request.body, parse_error);
  if (!message)
    co_return json_response(400, jsonrpc_reply(nullptr, -32700, fmt::format("Parse error: {}", parse_error)));
  // Batch elements are handled one after another, and only those with a reply add to the array:
  // three messages of which one is a notification give two replies. An empty batch gets a single
  // error object instead of an array.
  if (message->is_array()) {
    if (message->empty()) co_return json_response(200, jsonrpc_reply(nullptr, -32600, "Invalid Request"));
    Json replies = Json::array();
    for (auto& element : *message) {
      auto reply = co_await endpoint.handle(std::move(element), conversation);
      if (reply) replies.push_back(std::move(*reply));
    }
    if (replies.empty()) co_return empty_response(202);
    co_return json_response(200, replies);
  }
  auto reply = co_await endpoint.handle(std::move(*message), conversation);
  if (!reply) co_return empty_response(202);
  co_return json_response(200, *reply);
}

Result<std::uint16_t> listen_tool_server(std::shared_ptr<ToolEndpoint> endpoint) {
  auto acceptor = std::make_shared<tcp::acceptor>(Runtime::get().executor());
  boost::system::error_code ec;
  const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor->open(where.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first failure. Port 0 lets
  // the system choose, which is why the real port is read back from the acceptor afterwards.
  if (!ec) acceptor->bind(where, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return AppError::assistant(fmt::format("Couldn't start the Assistant's server: {}", ec.message()));
  const auto local = acceptor->local_endpoint(ec);
  if (ec) return AppError::io_from(ec);
  const auto port = local.port();
  spawn_detached(accept_tool_connections(acceptor, std::move(endpoint), port));
  return port;
}

}  // namespace pelmora::http
