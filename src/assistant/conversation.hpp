#pragma once
// One Assistant conversation: what it is about, its agent, the token its agent authenticates with,
// and the slot of its running turn and agent process.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/async_lock.hpp"

namespace pelmora {

enum class AgentKind { Claude, Codex };
enum class Purpose { Chat, Inline };

std::string_view agent_id(AgentKind kind);            // "claude", "codex"
std::string_view agent_display_name(AgentKind kind);  // "Claude Code", "Codex"
std::string_view agent_executable(AgentKind kind);    // "claude", "codex"

struct AgentProcess;

// The turn state of a conversation, behind its asynchronous mutex.
struct TurnSlot {
  std::optional<std::uint64_t> active_turn;
  std::shared_ptr<AgentProcess> process;
  std::uint64_t process_generation = 0;
  std::uint64_t turn_counter = 0;
  std::uint64_t generation_counter = 0;
};

struct Conversation {
  std::string agent_session_id;
  std::string bearer_token;  // never logged, shown or sent to the page
  std::string connection_id;
  std::string connection_name;
  std::string session_id;
  std::string database;
  std::optional<std::string> table;
  std::optional<std::string> server_version;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  AgentKind agent = AgentKind::Claude;
  Purpose purpose = Purpose::Chat;

  std::optional<std::string> cli_session_id() const {
    std::lock_guard lock(cli_mutex_);
    return cli_session_id_;
  }
  void set_cli_session_id(std::optional<std::string> id) {
    std::lock_guard lock(cli_mutex_);
    cli_session_id_ = std::move(id);
  }

  AsyncMutex turn_mutex;
  TurnSlot turn;  // only under turn_mutex

 private:
  mutable std::mutex cli_mutex_;
  std::optional<std::string> cli_session_id_;
};

// A bearer token: 64 lower-case hexadecimal characters from the system's random source.
std::string new_bearer_token();
// Whether two texts are equal, looking at every byte whatever the first difference.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace pelmora
