#pragma once
// The agents' output streams: Claude Code's stream-json and Codex's JSON lines turned into the
// Assistant's events (text blocks as they grow, the agent's own session or thread id, turn ends).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace pelmora {

struct AssistantState;
struct Conversation;

struct ReaderEvent {
  enum class Kind { Text, CliSession, TurnEnd };
  Kind kind = Kind::Text;
  std::string block_id;              // Text
  std::string text;                  // Text: the block's whole text; CliSession: the id
  bool done = false;                 // Text
  std::optional<std::string> error;  // TurnEnd
};

class ClaudeLines {
 public:
  void line(const nlohmann::json& record, std::vector<ReaderEvent>& out);

 private:
  std::optional<std::string> message_id_;
  std::map<std::uint64_t, std::string> blocks_;
  std::set<std::string> streamed_;
};

class CodexLines {
 public:
  explicit CodexLines(std::string prefix) : prefix_(std::move(prefix)) {}
  void line(const nlohmann::json& record, std::vector<ReaderEvent>& out);
  const std::optional<std::string>& last_error() const { return last_error_; }

 private:
  std::string prefix_;
  std::optional<std::string> last_error_;
};

std::string claude_result_error(const nlohmann::json& record);
std::string codex_error_text(const std::string& message);

Task<void> read_claude_stream(std::unique_ptr<asio::posix::stream_descriptor> out,
                              std::shared_ptr<AssistantState> state, std::shared_ptr<Conversation> conversation,
                              std::uint64_t generation);
Task<void> read_codex_stream(std::unique_ptr<asio::posix::stream_descriptor> out, std::string prefix,
                             std::shared_ptr<AssistantState> state, std::shared_ptr<Conversation> conversation,
                             std::uint64_t generation);

// The "assistant-event" payloads.
void emit_text_event(const AssistantState& state, const std::string& agent_session_id, const std::string& block_id,
                     const std::string& text, bool done);
void emit_cli_session_event(const AssistantState& state, const std::string& agent_session_id, const std::string& id);
void emit_turn_end(const AssistantState& state, const std::string& agent_session_id, std::optional<std::string> error,
                   bool stopped);

// The text with every occurrence of the secret replaced by "***".
std::string hide_secret(std::string text, std::string_view secret);

}  // namespace pelmora
