#include "pg/run/run_result.hpp"

namespace pelmora {

namespace {
template <class T>
json::Json or_null(const std::optional<T>& v) {
  return v ? json::Json(*v) : json::Json(nullptr);
}
}  // namespace

std::string_view transaction_state_name(TransactionState state) {
  switch (state) {
    case TransactionState::Idle: return "idle";
    case TransactionState::Active: return "active";
    case TransactionState::Failed: return "failed";
    case TransactionState::Unknown: break;
  }
  return "unknown";
}

void serialize_rows_field(json::Json& object, const std::vector<ResultRow>& rows) {
  auto out = json::Json::array();
  for (const auto& row : rows) {
    auto values = json::Json::array();
    for (const auto& v : row) values.push_back(or_null(v));
    out.push_back(std::move(values));
  }
  object["rows"] = std::move(out);
}

void to_json(json::Json& j, TransactionState state) { j = std::string(transaction_state_name(state)); }

void to_json(json::Json& j, const StatementError& e) {
  j = json::Json::object();
  j["message"] = e.message;
  j["code"] = or_null(e.code);
  j["detail"] = or_null(e.detail);
  j["hint"] = or_null(e.hint);
  j["position"] = or_null(e.position);
  j["severity"] = or_null(e.severity);
}

void to_json(json::Json& j, const StatementResult& r) {
  j = json::Json::object();
  j["index"] = r.index;
  j["start"] = r.start;
  j["end"] = r.end;
  j["command"] = r.command;
  j["returnsRows"] = r.returns_rows;
  j["columns"] = r.columns;
  serialize_rows_field(j, r.rows);
  j["rowCount"] = r.row_count;
  j["truncated"] = r.truncated;
  j["elapsedMs"] = r.elapsed_ms;
  j["error"] = or_null(r.error);
}

void to_json(json::Json& j, const Notice& n) {
  j = json::Json::object();
  j["severity"] = n.severity;
  j["message"] = n.message;
  j["detail"] = or_null(n.detail);
  j["hint"] = or_null(n.hint);
}

void to_json(json::Json& j, const RunSqlResult& r) {
  j = json::Json::object();
  j["results"] = r.results;
  j["notices"] = r.notices;
  j["transaction"] = r.transaction;
  j["elapsedMs"] = r.elapsed_ms;
}

}  // namespace pelmora
