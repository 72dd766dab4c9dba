// The Assistant's tool server: the round trip of tools/call query for 100 rows over loopback HTTP
// (p50/p95 over 500 calls, one kept-alive connection, as an agent makes them), and the memory that
// 20 open conversations add.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "assistant/conversations.hpp"
#include "assistant/mcp/tool_server.hpp"
#include "assistant/state.hpp"
#include "bench_support.hpp"
#include "runtime/app_handle.hpp"

using namespace pelmora;
using namespace pelmora::bench;

namespace {

// Stands in for the application behind the tool server: events are dropped and every open_path
// reports success, so the benchmark needs no window.
struct QuietApp : AppHandle {
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  Result<Unit> open_path(const std::filesystem::path&) override { return Unit{}; }
};

// Resident size of this process from the VmRSS line; stol skips the blanks after the six-character
// label and stops before the unit. Gives 0 when no such line is found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Sends one request and reads its whole answer (Content-Length framed).
bool round_trip(int fd, const std::string& request, std::string& buffer) {
  // MSG_NOSIGNAL makes a closed peer show up as a failed send instead of a SIGPIPE that would end
  // the process. A partial send counts as failure too.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  char chunk[65536];
  for (;;) {
    const auto head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto at = buffer.find("Content-Length: ");
      const auto length = std::stoul(buffer.substr(at + 16));
      // The body starts 4 bytes after head_end, past the blank line. With head_end 120 and length
      // 500, the answer is whole once 624 bytes are buffered; until then the loop reads more.
      if (buffer.size() >= head_end + 4 + length) {
        // Only this answer is removed, so the next call on the same connection begins its search
        // at the next answer's head.
        buffer.erase(0, head_end + 4 + length);
        return true;
      }
    }
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main() {
  if (!under_services()) return 1;
  auto app = make_bench_app("s1", env("PELMORA_TEST_PG_DB"));
  if (!app) return 1;
  auto state =
      std::make_shared<AssistantState>(app->dir / "assistant", AssistantHost(std::make_shared<QuietApp>(), app->state));
  state->set_policy(AssistantPolicy{true, true, {}, {"c1"}});

  // Taken once the app and assistant state exist, so their memory stays out of the difference
  // printed below.
  const long before = rss_kib();
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    AssistantStartInput in;
    in.connection_id = "c1";
    in.connection_name = "bench";
    in.session_id = "s1";
    in.database = env("PELMORA_TEST_PG_DB");
    auto id = run_sync(assistant_start(state, in));
    if (!id.ok()) {
      std::fprintf(stderr, "assistant_start: %s\n", id.error().display().c_str());
      return 1;
    }
    ids.push_back(id.value());
  }
  std::printf("assistant_20_conversations_rss: %ld KiB\n", rss_kib() - before);

  auto conversation = state->find_conversation(ids.front()).value();
  const auto port = *state->port;
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"query","arguments":{"sql":"select g, md5(g::text) from generate_series(1, 100) g","limit":50}}})";
  // HTTP/1.1 without a Connection header keeps the socket open, so this one text can be sent again
  // in each round.
  const auto request = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      port, conversation->bearer_token, body.size(), body);

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Switches off Nagle's algorithm, so that a small request is not held back waiting for an
  // acknowledgement, which would distort the times.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  std::string buffer;
  for (int i = 0; i < 20; ++i) round_trip(fd, request, buffer);  // warm-up: connection, plans, caches
  std::vector<double> times;
  for (int i = 0; i < 500; ++i) {
    const auto start = Clock::now();
    if (!round_trip(fd, request, buffer)) return 1;
    times.push_back(ms_since(start));
  }
  ::close(fd);
  // The percentiles are read by position, which needs ascending order: of 500 times, index 250
  // gives p50 and 500 * 95 / 100 = 475 gives p95.
  std::sort(times.begin(), times.end());
  std::printf("assistant_tool_query_100_rows_p50: %.2f ms\n", times[times.size() / 2]);
  std::printf("assistant_tool_query_100_rows_p95: %.2f ms\n", times[times.size() * 95 / 100]);
  return 0;
}
