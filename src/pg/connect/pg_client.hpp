#pragma once
// A PostgreSQL client connection on libpq in non-blocking mode, driven by the run time: the socket is
// watched by Asio on one of the run time's single-threaded I/O loops, no thread waits for the server. One driver task
// per connection is the only reader of its socket; requests are queued and run one at a time, each to its end (its
// unread results are drained even when nobody waits for them any more), so the next request always finds the connection
// ready. Server notices go to the connection's notice queue.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "pg/connect/cancel_token.hpp"
#include "runtime/runtime.hpp"

struct pg_result;

namespace pelmora {

// One server notice as queued.
struct Notice {
  std::string severity;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};

// The unbounded notice queue of a connection: the driver pushes, readers drain.
class NoticeQueue {
 public:
  void push(Notice n);
  std::vector<Notice> drain();

 private:
  std::mutex m_;
  std::deque<Notice> queue_;
};

struct PgResultFree {
  void operator()(pg_result* r) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultFree>;

// The driver's connection parameters, all given explicitly.
struct ConnectParams {
  std::vector<std::pair<std::string, std::string>> params;
  std::chrono::milliseconds connect_timeout{10000};
  std::shared_ptr<const TlsConfig> tls;  // kept for the connection's cancel token
};

// Refusals of texts the driver would cut at a NUL character (every request is checked before it is sent).
inline constexpr const char* kNulInTextValue = "Text values can't contain the NUL character.";
inline constexpr const char* kNulInSqlText = "SQL text can't contain the NUL character.";

class PgClient {
 public:
  struct Impl;
  explicit PgClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ~PgClient();
  PgClient(const PgClient&) = delete;
  PgClient& operator=(const PgClient&) = delete;

  // Connects and starts the driver task. A failure carries the driver's error, converted.
  static Task<Result<std::shared_ptr<PgClient>>> connect(ConnectParams params, std::shared_ptr<NoticeQueue> notices);

  // Sends a text with the simple query protocol (one or more statements) and gives all its results,
  // failed ones included; an error only when the connection itself failed.
  Task<Result<std::vector<PgResult>>> simple_query(std::string sql);
  // The extended protocol with text parameters (absent = NULL).
  Task<Result<std::vector<PgResult>>> query_params(std::string sql, std::vector<std::optional<std::string>> params);
  // The extended protocol with every parameter's type declared (OIDs, one per parameter), so that a
  // parameter the statement does not use, or uses only through a cast, needs no inference.
  Task<Result<std::vector<PgResult>>> query_typed(std::string sql, std::vector<std::optional<std::string>> params,
                                                  std::vector<unsigned> types);
  // Single-row mode: each row result goes to `on_row` as it arrives (on the driver task); the returned
  // list holds the other results (the final one, or the error).
  using RowSink = std::function<void(PgResult)>;
  Task<Result<std::vector<PgResult>>> query_rows(std::string sql, std::vector<std::optional<std::string>> params,
                                                 RowSink on_row);

  // Single-row mode on the simple query protocol: one Query message that may hold several
  // statements; row results go to `on_row` as above, the other results come back in order.
  Task<Result<std::vector<PgResult>>> simple_query_rows(std::string sql, RowSink on_row);
  // Parses the text as the unnamed prepared statement and describes it, executing nothing, in one
  // round trip. The results are the parse outcome and, when it succeeded, the description (PQnfields,
  // PQftype, ...). Inside a transaction block this runs under a savepoint that is rolled back
  // afterwards, so that a text the server refuses leaves the block as it was.
  Task<Result<std::vector<PgResult>>> describe(std::string sql);

  // Requests sent back to back: each step after the first goes out as soon as the one before it has
  // ended, without waiting for the caller in between, and only when its `when` (asked on the driver
  // with the results of the step before) holds; otherwise neither it nor the steps after it are
  // sent. The answer has one entry per step that was sent, in order; a failed connection ends it with
  // its error. An empty list sends nothing.
  struct Step {
    enum class Kind { Simple, SimpleRows, Describe };
    Kind kind = Kind::Simple;  // as simple_query, simple_query_rows, describe
    std::string sql;
    RowSink on_row;                                          // SimpleRows
    std::function<bool(const std::vector<PgResult>&)> when;  // absent: always
  };
  Task<std::vector<Result<std::vector<PgResult>>>> chain(std::vector<Step> steps);

  // Runs a text and fails with the first failed result, converted.
  Task<Status> execute(std::string sql);

  // COPY ... FROM STDIN with the data sent by the caller (pg/connect/copy_in.hpp wraps these in a sink).
  // The start gives the COPY once the server takes data; a statement that ended without taking data
  // gives its results instead (`results` of the CopyIn), and a failed one its error.
  struct CopyIn;
  Task<Result<std::shared_ptr<CopyIn>>> copy_in_start(std::string sql);
  // Queues one piece of data; completes once the bytes have been handed to the socket.
  Task<Status> copy_in_put(std::shared_ptr<CopyIn> copy, std::string data);
  // Ends the data and gives the statement's results (the row count is in the command status).
  Task<Result<std::vector<PgResult>>> copy_in_end(std::shared_ptr<CopyIn> copy);
  // Ends the data with a failure, so that the server stores none of the COPY's rows; nobody waits.
  void copy_in_abort(std::shared_ptr<CopyIn> copy, std::string reason);

  // The driver's transaction status (libpq's PGTransactionStatusType) as seen by the driver task.
  Task<int> transaction_status();
  // A setting the server reports to the driver (libpq's PQparameterStatus), as last reported; nothing
  // when the server has not reported it or the connection is gone.
  Task<std::optional<std::string>> parameter_status(std::string name);

  bool is_closed() const;
  // The connection's strand on its I/O loop, where its driver runs: a task spawned here hands its
  // requests over and is resumed with their results on the loop's thread, without a wake-up of another
  // thread. Work spawned here must not block: other connections may share the loop.
  asio::any_io_executor executor() const;
  CancelToken cancel_token() const;
  int backend_pid() const;

 private:
  Task<Result<std::vector<PgResult>>> submit(std::string sql,
                                             std::optional<std::vector<std::optional<std::string>>> params,
                                             RowSink on_row, std::vector<unsigned> types = {});
  std::shared_ptr<Impl> impl_;
};

// The first failed result of a list, converted; ok when none failed.
Status first_error(const std::vector<PgResult>& results);

}  // namespace pelmora
