/*
 * Limits how often a script run reports progress, and turns a failed statement into a bounded
 * record plus the decision whether the run goes on, both on the ScriptRun passed in.
 */
#include "script_file/script_run.hpp"

#include "pg/connect/session.hpp"

namespace pelmora {

namespace {
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
}

void throttle_script_progress(ScriptRun& run, std::string_view preview) {
  const auto now = std::chrono::steady_clock::now();
  if (now < run.last_progress || now - run.last_progress < kProgressEvery) return;
  run.last_progress = now;
  if (!run.on_progress) return;
  const auto& s = run.summary;
  // The count includes the statement now starting, so 5 counted means 4 done; the zero case keeps
  // the unsigned subtraction from wrapping.
  run.on_progress(ScriptProgress{run.execution_id, s.statements > 0 ? s.statements - 1 : 0, s.bytes_read, s.total_bytes,
                                 s.error_count, std::string(preview)});
}

bool record_statement_error(ScriptRun& run, std::uint64_t index, std::uint64_t line, const DbErrorDetails& details) {
  auto& s = run.summary;
  ++s.error_count;
  // After 600 errors error_count is 600, while errors holds the first 500.
  if (s.errors.size() < kKeptRecords) {
    std::string message = details.message;
    if (details.detail) message += "\n" + *details.detail;
    if (details.hint) message += "\nHint: " + *details.hint;
    s.errors.push_back(ScriptStatementError{index, line, std::move(message), details.code});
  }
  const bool connection_open = run.client && run.client->client && !run.client->client->is_closed();
  if (!run.stop_at_error && connection_open) return false;
  s.stopped = true;
  return true;
}

}  // namespace pelmora
