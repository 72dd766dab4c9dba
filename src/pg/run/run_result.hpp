#pragma once
// The answer of a console run: one result per statement, the notices, and the transaction state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"
#include "pg/catalog/result_column.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

enum class TransactionState { Idle, Active, Failed, Unknown };
std::string_view transaction_state_name(TransactionState state);

// Rows as the server sent them: text, or none for SQL NULL.
using ResultRow = std::vector<std::optional<std::string>>;

struct StatementError {
  std::string message;
  std::optional<std::string> code;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  std::optional<std::uint32_t> position;  // 1-based, in UTF-16 units of the text sent for the statement
  std::optional<std::string> severity;
};

struct StatementResult {
  std::uint64_t index = 0;
  std::uint64_t start = 0;  // UTF-16 units in the request's text
  std::uint64_t end = 0;
  std::string command;
  bool returns_rows = false;
  std::vector<ResultColumn> columns;
  std::vector<ResultRow> rows;
  std::uint64_t row_count = 0;
  bool truncated = false;
  std::uint64_t elapsed_ms = 0;
  std::optional<StatementError> error;
};

struct RunSqlResult {
  std::vector<StatementResult> results;
  std::vector<Notice> notices;
  TransactionState transaction = TransactionState::Unknown;
  std::uint64_t elapsed_ms = 0;
};

// Writes the member "rows": one array per row, each value a string or null.
void serialize_rows_field(json::Json& object, const std::vector<ResultRow>& rows);

void to_json(json::Json& j, TransactionState state);
void to_json(json::Json& j, const StatementError& error);
void to_json(json::Json& j, const StatementResult& result);
void to_json(json::Json& j, const Notice& notice);
void to_json(json::Json& j, const RunSqlResult& result);

}  // namespace pelmora
