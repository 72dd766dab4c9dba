#pragma once
// One turn of a conversation: the system prompt, the agent's command line, its process and input.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assistant/conversation.hpp"
#include "error/result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct AssistantState;

std::string build_system_prompt(const Conversation& conversation);
bool is_batch_script(const std::filesystem::path& executable);
Result<std::filesystem::path> write_prompt_file(const std::filesystem::path& workdir,
                                                const std::string& agent_session_id, const std::string& prompt);
std::string json_string_literal(std::string_view text);

struct PromptArg {
  bool is_file = false;
  std::string value;  // the text, or the file's path
};
std::vector<std::string> claude_command_line(const std::string& url, const std::string& header, const PromptArg& prompt,
                                             const std::optional<std::string>& resume,
                                             const std::optional<std::string>& model,
                                             const std::optional<std::string>& effort);
std::vector<std::string> codex_command_line(const std::filesystem::path& workdir, const std::string& url,
                                            const std::optional<std::string>& developer_instructions,
                                            const std::optional<std::string>& resume,
                                            const std::optional<std::string>& model,
                                            const std::optional<std::string>& effort);

// An id that is safe to hand to an agent after "--resume": letters, digits, "-" and "_", not
// beginning with "-".
bool is_safe_resume_id(std::string_view id);

// Delivers the user's text to the conversation's agent and marks the turn as running.
Task<Status> assistant_send(std::shared_ptr<AssistantState> state, std::string agent_session_id, std::string text);

}  // namespace pelmora
