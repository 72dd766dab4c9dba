#pragma once
// The answer of a console run: one result per statement, the notices, and the transaction state.
#include <cstddef>
#include <cstdint>
#include <memory>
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

// One row as the server sent it: each value its text, or none for SQL NULL.
using ResultRow = std::vector<std::optional<std::string>>;

// The rows of a statement, as the server sent them. Rows that came together in one driver result stay
// in it (nothing is copied); rows taken one at a time are copied into one buffer.
class ResultRows {
 public:
  std::size_t size() const { return kept_rows_ + starts_.size(); }
  bool empty() const { return size() == 0; }
  // The number of values of a row, and one value (none for SQL NULL); `row` < size().
  std::size_t width(std::size_t row) const;
  std::optional<std::string_view> value(std::size_t row, std::size_t column) const;
  // A copy of one row.
  ResultRow row(std::size_t row) const;

  // Keeps the first `count` rows of a driver result as they are, ahead of any copied rows; replaces
  // rows kept before.
  void keep(std::shared_ptr<const pg_result> result, std::size_t count);
  // Copies row `row` of a driver result.
  void copy(const pg_result* result, int row);

  // The rows as JSON text: one array per row, each value a string or null.
  void write_text(std::string& out) const;
  // The bytes of the values together, for sizing the text ahead.
  std::size_t value_bytes() const;
  // The memory the rows take, a bound on their values' bytes found without looking at each value (a
  // driver result kept whole counts with its every row).
  std::size_t held_bytes() const;

 private:
  static constexpr std::size_t kNull = static_cast<std::size_t>(-1);
  struct Value {
    std::size_t offset;
    std::size_t length;  // kNull for SQL NULL
  };
  std::shared_ptr<const pg_result> kept_;
  std::size_t kept_rows_ = 0;
  std::string text_;                 // the copied values' bytes, one after another
  std::vector<Value> values_;        // the copied values, row after row
  std::vector<std::size_t> starts_;  // each copied row's first value
};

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
  ResultRows rows;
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
void serialize_rows_field(json::Json& object, const ResultRows& rows);
// The same rows as JSON text: the array alone.
void write_rows(std::string& out, const ResultRows& rows);

void to_json(json::Json& j, TransactionState state);
void to_json(json::Json& j, const StatementError& error);
void to_json(json::Json& j, const StatementResult& result);
void to_json(json::Json& j, const Notice& notice);
void to_json(json::Json& j, const RunSqlResult& result);
// The answer's JSON text, the same as the tree's (a console's rows are written without building one).
void write_json(std::string& out, const RunSqlResult& result);
// How much the answer's rows hold, from each statement's held_bytes: what writing its text costs, near
// enough, found at once.
std::size_t held_row_bytes(const RunSqlResult& result);
void write_json(std::string& out, const Notice& notice);

}  // namespace pelmora
