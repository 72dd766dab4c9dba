#pragma once
// The search folders of the user's login shell, learnt once per process, and the agents' executables.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/conversation.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

// The PATH given to every agent process.
Task<std::string> login_shell_path();
// The first executable regular file named for the agent in the search folders.
Task<std::optional<std::filesystem::path>> resolve_agent_path(AgentKind agent);

// The pieces, for tests: the folder list from the inherited PATH, the shell's answer and the home
// folder; the shell's print command; the lookup in a given folder list.
std::vector<std::string> merge_search_folders(std::string_view inherited, std::string_view shell_answer,
                                              std::string_view home);
std::string login_print_command(std::string_view shell);
std::optional<std::filesystem::path> find_executable(const std::vector<std::string>& folders, std::string_view name);
// Runs the shell with "-lc" and the print command, at most 3 seconds; none when it gives nothing.
Task<std::optional<std::string>> ask_login_shell(std::string shell);

}  // namespace pelmora
