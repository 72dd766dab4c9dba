#pragma once
// The logging facade: levels, targets, the filter, and the process-wide sink.
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pelmora::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);
// A record passes when its level is at least as severe as the limit for its target:
// info for the program's own targets and the page's, warning for everything else.
bool enabled(Level level, std::string_view target);

// Writes one record that passed the filter. Before the log file is open records are dropped.
void write(Level level, std::string_view target, std::string_view message);
void flush();

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  emit(Level::Debug, target, f, std::forward<Args>(args)...);
}

// Targets: the module paths of the code that logs.
namespace target {
inline constexpr std::string_view app = "pelmora_lib";
inline constexpr std::string_view logging = "pelmora_lib::logging";
inline constexpr std::string_view state = "pelmora_lib::state";
inline constexpr std::string_view secrets = "pelmora_lib::secrets";
inline constexpr std::string_view commands = "pelmora_lib::commands";
inline constexpr std::string_view pg_connect = "pelmora_lib::pg::connect";
inline constexpr std::string_view dump = "pelmora_lib::dump";
inline constexpr std::string_view csv_import = "pelmora_lib::csv_import";
inline constexpr std::string_view script_file = "pelmora_lib::script_file";
inline constexpr std::string_view object_commands = "pelmora_lib::object_commands";
inline constexpr std::string_view assistant = "pelmora_lib::assistant";
inline constexpr std::string_view assistant_agents = "pelmora_lib::assistant::agents";
inline constexpr std::string_view assistant_mcp = "pelmora_lib::assistant::mcp";
}  // namespace target

}  // namespace pelmora::log
