#pragma once
// Shared pieces of the Assistant's tests: an application handle that records events, an Assistant
// state with conversations, and a plain socket client for the tool server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/mcp/tool_server.hpp"
#include "assistant/state.hpp"
#include "pg/pg_peer.hpp"
#include "runtime/app_handle.hpp"
#include "state/app_state.hpp"
#include "test_support.hpp"
#include "util/uuid.hpp"

namespace pelmora::testing {

using Json = nlohmann::ordered_json;

struct RecordedEvent {
  std::string name;
  Json payload;
};

// Records every event; tests wait for the ones they expect.
class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(m_);
    events_.push_back({std::string(event), payload});
    changed_.notify_all();
    if (on_event) on_event(events_.back());
  }
  Result<Unit> open_path(const std::filesystem::path&) override { return Unit{}; }

  std::vector<RecordedEvent> events(std::string_view name = {}) {
    std::lock_guard lock(m_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }
  // Waits (at most 30 s, then fails) for an event that matches.
  RecordedEvent wait_for(std::string_view name, const std::function<bool(const Json&)>& match = {}) {
    std::unique_lock lock(m_);
    RecordedEvent found;
    const bool ok = changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& e : events_)
        if (e.name == name && (!match || match(e.payload))) {
          found = e;
          return true;
        }
      return false;
    });
    EXPECT_TRUE(ok) << "no " << name << " event came";
    return found;
  }
  void clear() {
    std::lock_guard lock(m_);
    events_.clear();
  }
  std::function<void(const RecordedEvent&)> on_event;  // set before the events it should see

 private:
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

inline std::shared_ptr<AssistantState> make_assistant_state(const std::filesystem::path& workdir,
                                                            std::shared_ptr<RecordingApp> app,
                                                            std::shared_ptr<AppState> app_state = nullptr) {
  return std::make_shared<AssistantState>(workdir, AssistantHost(std::move(app), std::move(app_state)));
}

// A conversation registered in the state, as a start would make it.
inline std::shared_ptr<Conversation> add_conversation(AssistantState& state, std::string connection_id = "c1",
                                                      std::string session_id = "s1", std::string database = "db") {
  auto c = std::make_shared<Conversation>();
  c->agent_session_id = new_uuid_v4();
  c->bearer_token = new_bearer_token();
  c->connection_id = std::move(connection_id);
  c->connection_name = "Test connection";
  c->session_id = std::move(session_id);
  c->database = std::move(database);
  std::lock_guard lock(state.conversations_mutex);
  state.conversations[c->agent_session_id] = c;
  return c;
}

// One response as received.
struct RawResponse {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0) return v;
    return "<none>";
  }
};

// Splits everything a connection received into responses (interim ones included).
inline std::vector<RawResponse> split_responses(std::string data) {
  std::vector<RawResponse> out;
  while (!data.empty()) {
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) break;
    RawResponse r;
    const std::string head = data.substr(0, end);
    std::size_t pos = head.find("\r\n");
    r.status_line = head.substr(0, pos);
    std::size_t length = 0;
    while (pos != std::string::npos) {
      const auto next = head.find("\r\n", pos + 2);
      const auto line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      const auto colon = line.find(": ");
      r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      if (strcasecmp(r.headers.back().first.c_str(), "content-length") == 0)
        length = std::stoul(r.headers.back().second);
      pos = next;
    }
    if (data.size() < end + 4 + length) break;  // not all of it has arrived
    r.body = data.substr(end + 4, length);
    r.raw = data.substr(0, end + 4 + length);
    data.erase(0, end + 4 + length);
    out.push_back(std::move(r));
  }
  return out;
}

// A blocking loopback client with a receive limit, so a server that never answers fails the test.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // Reads until the server closes; `closed` tells whether it did before the receive limit.
  std::string read_all(bool* closed = nullptr) {
    std::string out;
    char buf[65536];
    for (;;) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) {
        if (closed) *closed = true;
        return out;
      }
      if (n < 0) {
        // a reset is the server's close with bytes of the request left unread
        if (closed) *closed = errno == ECONNRESET;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads one whole response (after any interim 100).
  RawResponse read_response() {
    for (;;) {
      auto responses = split_responses(pending_);
      std::size_t used = 0;
      for (auto& r : responses) {
        used += r.raw.size();
        if (!r.status_line.starts_with("HTTP/1.1 100")) {
          pending_.erase(0, used);
          return r;
        }
      }
      char buf[65536];
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace pelmora::testing
