/*
 * Converts script options from JSON and the run's records to JSON, where the member names written
 * here are the ones the receiver has to read.
 */
#include "script_file/script_types.hpp"

#include "json/read.hpp"

namespace pelmora {

// An omitted option keeps its default, so {} and [] both mean stop at the first error without a
// single transaction, and [false] changes only the first of the two.
ScriptOptions read_json(const json::Json& v, Tag<ScriptOptions>) {
  ScriptOptions out;
  if (v.is_array()) {
    if (v.size() > 2) json::invalid_length(v.size(), "struct ScriptOptions with 2 elements");
    if (!v.empty()) out.stop_on_error = json::read_bool(v[0]);
    if (v.size() > 1) out.single_transaction = json::read_bool(v[1]);
    return out;
  }
  json::Record r(v, "ScriptOptions");
  if (const auto* s = r.find("stopOnError")) out.stop_on_error = json::read_bool(*s);
  if (const auto* s = r.find("singleTransaction")) out.single_transaction = json::read_bool(*s);
  return out;
}

void to_json(json::Json& j, const ScriptStatementError& e) {
  j = json::Json::object();
  j["index"] = e.index;
  j["line"] = e.line;
  j["message"] = e.message;
  // The member is written even without a code, as null, so the object keeps the same shape.
  j["code"] = e.code ? json::Json(*e.code) : json::Json(nullptr);
}

void to_json(json::Json& j, const ScriptWarning& w) {
  j = json::Json::object();
  j["line"] = w.line;
  j["message"] = w.message;
}

void to_json(json::Json& j, const ScriptRunSummary& s) {
  j = json::Json::object();
  j["statements"] = s.statements;
  j["errors"] = s.errors;
  // Can exceed the length of errors, which stops growing at kKeptRecords; the same holds for
  // warningCount and warnings.
  j["errorCount"] = s.error_count;
  j["warnings"] = s.warnings;
  j["warningCount"] = s.warning_count;
  j["copiedRows"] = s.copied_rows;
  j["bytesRead"] = s.bytes_read;
  j["totalBytes"] = s.total_bytes;
  j["elapsedMs"] = s.elapsed_ms;
  j["cancelled"] = s.cancelled;
  j["stopped"] = s.stopped;
  j["rolledBack"] = s.rolled_back;
}

void to_json(json::Json& j, const ScriptProgress& p) {
  j = json::Json::object();
  j["executionId"] = p.execution_id;
  j["statementsDone"] = p.statements_done;
  j["bytesRead"] = p.bytes_read;
  j["totalBytes"] = p.total_bytes;
  j["errors"] = p.errors;
  j["currentPreview"] = p.current_preview;
}

}  // namespace pelmora
