#pragma once
// The statement runner: runs the SQL of one console request on the tab's connection and builds the
// answer the console shows. Row-returning queries go through the cursor "pelmora_rows", fetching at
// most the row limit plus one row inside their own transaction (or a savepoint inside the user's);
// everything else runs as sent. It never fails: a failure becomes the error of the statement it hit.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pg/connect/session.hpp"
#include "pg/run/run_result.hpp"

namespace pelmora {

struct RunOptions {
  std::uint64_t row_limit = 1000;  // at least 1
  bool pooler_mode = false;        // nothing is prepared; every statement runs as sent
  bool read_only_pooler = false;   // each statement in its own read-only transaction
  // Raised when the run is cancelled: no further statement starts (the running one ends by the
  // server's cancel, and the runner still closes what it opened).
  std::shared_ptr<const std::atomic<bool>> stop;
};

inline constexpr std::string_view kCopyRefusal =
    "COPY ... FROM STDIN / TO STDOUT streams through psql's own channel and isn't supported in the console. Use "
    "COPY with a server file, or the export.";
inline constexpr std::string_view kPoolerTransactionRefusal =
    "This connection is read-only behind a pooler, so each statement runs in its own read-only transaction; "
    "transaction commands aren't available.";

// `caret` counts UTF-16 units of `sql`, as the page's editor does; with it only the statement at the
// caret runs. Statement offsets and error positions in the answer count the same units.
Task<RunSqlResult> run_statements(std::shared_ptr<TabClient> tab, std::string sql, std::optional<std::uint64_t> caret,
                                  RunOptions options);

// Whether the connection has a transaction block open, asked with one query.
Task<TransactionState> probe_transaction_state(PgClient& client);

// Ends a block after a failure with `text` (ROLLBACK, or ROLLBACK TO SAVEPOINT ...), sent again should
// the server cancel it: a cancel request signals the server process twice, and a signal that lands after
// the cancelled statement's error cancels the next statement, which is this one, leaving the block open
// and failed, so that the console's next run would meet "current transaction is aborted".
Task<void> end_failed_block(PgClient& client, std::string text = "ROLLBACK");

}  // namespace pelmora
