#pragma once
// The records of a script run: its options, its kept errors and warnings, the summary the page gets
// and the progress event's payload.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.hpp"

namespace pelmora {

struct ScriptOptions {
  bool stop_on_error = true;
  bool single_transaction = false;
};
// An object with the optional members stopOnError and singleTransaction, or an array of up to two
// booleans in that order.
ScriptOptions read_json(const json::Json& v, Tag<ScriptOptions>);

struct ScriptStatementError {
  std::uint64_t index = 0;
  std::uint64_t line = 0;
  std::string message;
  std::optional<std::string> code;
};
void to_json(json::Json& j, const ScriptStatementError& e);

struct ScriptWarning {
  std::uint64_t line = 0;
  std::string message;
};
void to_json(json::Json& j, const ScriptWarning& w);

struct ScriptRunSummary {
  std::uint64_t statements = 0;
  std::vector<ScriptStatementError> errors;
  std::uint64_t error_count = 0;
  std::vector<ScriptWarning> warnings;
  std::uint64_t warning_count = 0;
  std::uint64_t copied_rows = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t elapsed_ms = 0;
  bool cancelled = false;
  bool stopped = false;
  bool rolled_back = false;
};
void to_json(json::Json& j, const ScriptRunSummary& s);

struct ScriptProgress {
  std::string execution_id;
  std::uint64_t statements_done = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t errors = 0;
  std::string current_preview;
};
void to_json(json::Json& j, const ScriptProgress& p);

inline constexpr const char* kScriptProgressEvent = "script-progress";
// How many error and warning records a run keeps; the counters go on counting.
inline constexpr std::size_t kKeptRecords = 500;

}  // namespace pelmora
