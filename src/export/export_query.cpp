/*
 * Writes the rows of one query to a file while they arrive. run_export accepts exactly one
 * statement, learns its columns beforehand unless the session is in pooler mode, and runs it with
 * a callback that feeds a shared RowStream. That callback cannot return an error, so the stream
 * remembers a failure or a cancel and ignores later rows. Once the run has ended, run_export
 * checks both and only then finishes the file.
 */
#include "export/export_query.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>

#include "pg/connect/session.hpp"
#include "pg/mod/errors.hpp"
#include "pg/run/split_statements.hpp"
#include "pg/run/type_names.hpp"

namespace pelmora {

namespace {

// The writing side of a query export: fed one row at a time on the connection's driver.
struct RowStream {
  std::filesystem::path destination;
  ExportFormat format = ExportFormat::Csv;
  std::vector<ResultColumn> columns;
  // A flag of its own, because a result may have no columns and an empty list would not tell
  // "known" from "not yet".
  bool columns_known = false;
  std::optional<ExportWriter> writer;
  std::optional<AppError> failure;
  std::uint64_t rows = 0;
  bool stopped = false;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::string execution_id;
  ExportProgressSink on_progress;
  // A member so that its memory is reused from row to row; it is cleared before each one.
  std::vector<CellView> cells;

  // The first caller wins: columns from a description are neither replaced nor added twice. Names
  // learned here come without a type.
  void learn_columns(const pg_result* r) {
    if (columns_known) return;
    columns_known = true;
    for (int i = 0; i < PQnfields(r); ++i) columns.push_back(ResultColumn{PQfname(r, i), "unknown", 0});
  }

  bool open_writer() {
    // A failed open is not tried again for the next row, and false always means that failure is
    // set.
    if (writer || failure) return !failure;
    auto opened = ExportWriter::open(destination, format, columns);
    if (!opened.ok()) {
      failure = opened.take_error();
      return false;
    }
    writer.emplace(std::move(opened).value());
    return true;
  }

  void on_row(const pg_result* r) {
    if (stopped || failure) return;
    if (cancelled->load()) {
      stopped = true;
      return;
    }
    // Must come before the writer opens, since opening takes the columns.
    learn_columns(r);
    if (!open_writer()) return;
    const int n = PQnfields(r);
    cells.clear();
    for (int i = 0; i < n; ++i) {
      // libpq returns an empty text for NULL too, so only this test keeps the two apart.
      if (PQgetisnull(r, 0, i)) cells.emplace_back(std::nullopt);
      else cells.emplace_back(std::string_view(PQgetvalue(r, 0, i), static_cast<std::size_t>(PQgetlength(r, 0, i))));
    }
    if (auto written = writer->write_row(cells); !written.ok()) {
      failure = written.take_error();
      return;
    }
    ++rows;
    // Counts only written rows: 1,200 rows report at 500 and 1,000, and run_export adds the final
    // 1,200.
    if (rows % kExportProgressEvery == 0) progress();
  }

  void progress() const {
    if (on_progress) on_progress(ExportProgress{execution_id, rows});
  }
};

// The statement's result columns from a description, without running it.
Task<Result<std::vector<ResultColumn>>> described(PgClient& client, const std::string& sql) {
  auto answer = co_await client.describe(sql);
  if (!answer.ok()) co_return answer.take_error();
  if (auto e = first_error(answer.value()); !e.ok()) co_return e.take_error();
  // The column description is read from the second result, so a shorter answer has none.
  if (answer.value().size() < 2) co_return AppError::invalid_input("That statement returns no rows to export.");
  const pg_result* d = answer.value()[1].get();
  std::vector<ResultColumn> columns;
  for (int i = 0; i < PQnfields(d); ++i) {
    const auto oid = static_cast<std::uint32_t>(PQftype(d, i));
    const auto name = builtin_type_name(oid);
    // A type that is not built in is named "unknown" but keeps its oid.
    columns.push_back(ResultColumn{PQfname(d, i), name ? sql_type_name(*name) : "unknown", oid});
  }
  // A statement such as INSERT without RETURNING can be described, but with no columns.
  if (columns.empty()) co_return AppError::invalid_input("That statement returns no rows to export.");
  co_return columns;
}

// Runs the statement with every row going to the stream. On a read-only connection it runs inside
// BEGIN READ ONLY and ROLLBACK, each sent as a message of its own, so that nothing it does stays
// even where the session's read-only setting is not in force (behind a pooler).
Task<Status> stream_rows(PgClient& client, const std::string& sql, bool read_only, std::shared_ptr<RowStream> stream) {
  // The callback shares ownership, so the stream lives as long as the client keeps the callback.
  auto sink = [stream](PgResult r) { stream->on_row(r.get()); };
  std::vector<PgClient::Step> steps;
  if (read_only) steps.push_back({PgClient::Step::Kind::Simple, "BEGIN READ ONLY", nullptr, nullptr});
  // In the read-only case the condition looks at the results of BEGIN, so that the statement does
  // not run outside the transaction when BEGIN failed.
  steps.push_back({PgClient::Step::Kind::SimpleRows, sql, sink,
                   read_only ? [](const std::vector<PgResult>& begun) { return first_error(begun).ok(); }
                             : std::function<bool(const std::vector<PgResult>&)>()});
  if (read_only) steps.push_back({PgClient::Step::Kind::Simple, "ROLLBACK", nullptr, nullptr});
  auto answers = co_await client.chain(std::move(steps));
  // Answers are checked in order, so the first error is the one reported, ahead of the "not sent"
  // message below.
  for (auto& answer : answers) {
    if (!answer.ok()) co_return answer.take_error();
    if (auto e = first_error(answer.value()); !e.ok()) co_return e.take_error();
  }
  // BEGIN takes the first place when read-only, which moves the statement's answer to index 1.
  const std::size_t statement = read_only ? 1 : 0;
  if (answers.size() <= statement) co_return AppError::message("The statement was not sent.");
  // A query without rows never reaches on_row; its closing result still names the columns.
  for (const auto& r : answers[statement].value())
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) stream->learn_columns(r.get());
  co_return ok_status();
}

}  // namespace

Task<Result<ExportResult>> run_export(Session& session, TabClient& tab, CancelHandles handles,
                                      const ExportQueryArgs& args, const ExportProgressSink& on_progress) {
  const auto statements = split_sql_text(args.sql);
  if (statements.size() != 1) co_return AppError::invalid_input("Export takes exactly one query.");
  const auto& sql = statements.front().text;

  auto stream = std::make_shared<RowStream>();
  stream->destination = args.dest_path;
  stream->format = args.format;
  stream->cancelled = handles.cancelled;
  stream->execution_id = args.execution_id;
  stream->on_progress = on_progress;
  // In pooler mode the names come from the results instead, and the types stay "unknown".
  if (!session.config->pooler_mode) {
    auto columns = co_await described(*tab.client, sql);
    if (!columns.ok()) co_return columns.take_error();
    stream->columns = std::move(columns).value();
    stream->columns_known = true;
  }
  auto ran = co_await stream_rows(*tab.client, sql, session.config->read_only, stream);
  if (!ran.ok()) co_return ran.take_error();
  // The statement can succeed on the server while writing failed here, so this is checked even
  // after a good run.
  if (stream->failure) co_return std::move(*stream->failure);
  // A cancelled export leaves no file behind, finished or not.
  if (stream->stopped || handles.cancelled->load()) co_return AppError::cancelled();
  // With no rows the writer was never opened; opening it now still produces a file for an empty
  // result.
  if (!stream->open_writer()) co_return std::move(*stream->failure);
  if (auto finished = stream->writer->finish(); !finished.ok()) co_return finished.take_error();
  stream->progress();
  ExportResult result{stream->rows, {}};
  for (const auto& c : stream->columns) result.columns.push_back(c.name);
  co_return result;
}

void to_json(json::Json& j, const ExportProgress& p) {
  j = json::Json::object();
  j["executionId"] = p.execution_id;
  j["rowsWritten"] = p.rows_written;
}

}  // namespace pelmora
