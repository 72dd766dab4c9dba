/*
 * Loads a CSV file with a single COPY. The mapping becomes a plan and the plan becomes the
 * statement; a producer on the blocking pool then reads the file and passes blocks through a
 * channel to a coroutine that writes them to the server. Both sides share a ProducerRun with the
 * channel, the counters and the end signal. The producer is stopped and awaited before the COPY is
 * finished or dropped.
 */
#include "csv_import/csv_import.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <boost/asio/as_tuple.hpp>

#include "csv_import/copy_error.hpp"
#include "csv_import/import_producer.hpp"
#include "logging/command_log.hpp"
#include "pg/connect/copy_in.hpp"
#include "pg/connect/session.hpp"
#include "pg/mod/errors.hpp"
#include "pg/mod/quoting.hpp"
#include "runtime/first_of.hpp"

namespace pelmora {

namespace {

// The shortest gap between two progress events; the last blocks may go out without one.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// The two lists run in parallel: file column indices[k] goes to table column names[k].
struct Plan {
  std::vector<std::size_t> indices;
  std::vector<std::string> names;
  ImportMode mode = ImportMode::PassThrough;
};

Result<Plan> plan_of(const ImportCsvArgs& args) {
  PELMORA_CHECK(validate_csv_options(args.options));
  Plan plan;
  for (std::size_t i = 0; i < args.mapping.size(); ++i) {
    if (!args.mapping[i]) continue;
    plan.indices.push_back(i);
    plan.names.push_back(*args.mapping[i]);
  }
  if (plan.indices.empty())
    return AppError::invalid_input("Map at least one column of the file to a column of the table.");
  // A mapping of id, none, name gives the indices 0 and 2, two out of three, so the file is
  // re-encoded; its raw bytes would still hold the skipped column.
  plan.mode = plan.indices.size() == args.mapping.size() ? ImportMode::PassThrough : ImportMode::ReEncode;
  return plan;
}

std::string options_text(const ImportCsvArgs& args, const Plan& plan, const CsvChars& chars) {
  // This form must match what write_copy_csv_line writes: commas, double quotes and an unquoted \N
  // for NULL, whatever characters the file itself uses.
  if (plan.mode == ImportMode::ReEncode)
    return fmt::format("FORMAT csv, HEADER false, DELIMITER ',', QUOTE '\"', NULL {}", dollar_quote("\\N"));
  auto text = fmt::format("FORMAT csv, HEADER {}, DELIMITER {}, QUOTE {}", args.options.header ? "true" : "false",
                          dollar_quote(delimiter_text(args.options)), dollar_quote(std::string(1, chars.quote)));
  // Left out when empty, because in CSV format the server already takes an unquoted empty field as
  // NULL.
  if (!args.options.null_string.empty()) text += fmt::format(", NULL {}", dollar_quote(args.options.null_string));
  return text;
}

Result<std::string> statement_of(const ImportCsvArgs& args, const Plan& plan) {
  PELMORA_TRY(const auto chars, validate_csv_options(args.options));
  if (plan.mode == ImportMode::PassThrough && args.options.null_string == "\\.") {
    // A \. line is the end of COPY data, so it cannot stand for NULL in the file's own bytes.
    return AppError::invalid_input(
        "The NULL text can't be \\. because COPY reads a line of \\. as the end of the data. Choose another NULL "
        "text, or skip a column of the file.");
  }
  std::string columns;
  for (const auto& name : plan.names) {
    if (!columns.empty()) columns += ", ";
    columns += '"' + escape_char(name, '"', "\"\"") + '"';
  }
  return fmt::format("COPY {} ({}) FROM STDIN WITH ({})", qualified_name(args.schema, args.table), columns,
                     options_text(args, plan, chars));
}

// Error mapping needs the indices only when the lines sent can differ from the file's lines.
std::optional<std::vector<std::size_t>> index_list(const Plan& plan) {
  if (plan.mode == ImportMode::ReEncode) return plan.indices;
  return std::nullopt;
}

// The producer on the blocking pool; `done` is signalled when it has ended.
struct ProducerRun {
  ImportChannel channel{Runtime::get().executor(), kImportChannelBlocks};
  // Room for one signal lets the producer end before anyone waits for it.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done{Runtime::get().executor(), 1};
  CsvImportCounters counters;
};

// The posted task holds its own reference to the run, so the channel and the counters live until
// the producer is through with them.
void start_producer(std::shared_ptr<ProducerRun> run, ProducerInput input) {
  asio::post(Runtime::get().blocking_pool(), [run, input = std::move(input)]() mutable {
    csv_import_producer(std::move(input), run->channel, run->counters);
    run->done.try_send(boost::system::error_code{});
  });
}

// To be called once per run: the producer signals its end a single time, so a second wait would
// have nothing to receive.
Task<void> stop_producer(std::shared_ptr<ProducerRun> run) {
  // Closing fails every send from now on; a send already waiting on a full channel is only released by
  // a cancel (closing completes waiting receives, not waiting sends).
  run->channel.close();
  run->channel.cancel();
  co_await run->done.async_receive(asio::as_tuple(asio::use_awaitable));
}

struct LoopEnd {
  std::optional<AppError> error;  // none: the producer reached the end of the file
};

Task<LoopEnd> send_blocks(std::shared_ptr<ProducerRun> run, CopySink& sink, CancelHandles handles,
                          const ImportCsvArgs& args, const Plan& plan, std::uint64_t total_bytes,
                          const CsvImportProgressSink& on_progress) {
  auto last_progress = std::chrono::steady_clock::now();
  for (;;) {
    // The cancel wait runs beside the receive, so a cancel gets through even while no block is
    // ready.
    auto next =
        co_await first_of(run->channel.async_receive(asio::as_tuple(asio::use_awaitable)), wait_cancelled(handles));
    if (next.index() == 1) co_return LoopEnd{AppError::cancelled()};
    auto [ec, chunk] = std::move(std::get<0>(next));
    // The receive failed before an End chunk came, so the data can't be taken as complete.
    if (ec) co_return LoopEnd{AppError::invalid_input("The file reader stopped before the end of the file.")};
    switch (chunk.kind) {
      case CopyChunk::Kind::End: co_return LoopEnd{};
      case CopyChunk::Kind::Failed: co_return LoopEnd{std::move(*chunk.error)};
      case CopyChunk::Kind::Stopped: co_return LoopEnd{AppError::cancelled()};
      case CopyChunk::Kind::Data: break;
    }
    auto sent = co_await sink.write(std::move(chunk.bytes));
    // With no server context, map_copy_error hands the error back unchanged.
    if (!sent.ok())
      co_return LoopEnd{map_copy_error(sent.error(), std::nullopt, args.path, args.options, index_list(plan))};
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress >= kProgressEvery) {
      last_progress = now;
      if (on_progress) {
        // The size was taken before the reading began; the cap keeps the reported bytes from
        // passing it if the file grows meanwhile.
        on_progress(CsvImportProgress{args.execution_id, std::min(run->counters.bytes_read.load(), total_bytes),
                                      total_bytes, run->counters.rows_sent.load()});
      }
    }
  }
}

}  // namespace

// The task keeps references to args and on_progress while it is suspended, so the caller must keep
// both alive until it ends.
Task<Result<CsvImportResult>> load_csv_file(std::shared_ptr<TabClient> tab, CancelHandles handles,
                                            const ImportCsvArgs& args, const CsvImportProgressSink& on_progress) {
  PELMORA_CO_TRY(const auto plan, plan_of(args));
  PELMORA_CO_TRY(const auto sql, statement_of(args, plan));
  std::error_code size_error;
  const auto total_bytes = std::filesystem::file_size(args.path, size_error);
  if (size_error) co_return AppError::io_from(size_error);

  const auto started = std::chrono::steady_clock::now();
  auto run = std::make_shared<ProducerRun>();
  // Set before the producer starts, so that both sides look at the same flag from the first block.
  run->counters.cancelled = handles.cancelled;
  start_producer(run, ProducerInput{args.path, args.options, plan.indices, plan.mode, args.mapping.size()});

  auto sink = co_await CopySink::start(tab->client, sql);
  if (!sink.ok()) {
    // The producer was started before the COPY and may be waiting on a full channel, so it has to
    // be released on this path too.
    co_await stop_producer(run);
    co_return map_copy_error(sink.error(), std::nullopt, args.path, args.options, std::nullopt);
  }
  auto end = co_await send_blocks(run, *sink.value(), handles, args, plan, total_bytes, on_progress);
  co_await stop_producer(run);
  // The data is complete only when the producer reached the end of the file and nobody cancelled:
  // anything else leaves the COPY unfinished, so the server keeps none of its rows.
  if (!end.error && handles.cancelled->load()) end.error = AppError::cancelled();
  if (end.error) {
    // The sink is dropped here without finish_results, which is what would complete the COPY.
    sink.value().reset();
    co_return std::move(*end.error);
  }
  auto results = co_await sink.value()->finish_results();
  if (!results.ok()) co_return map_copy_error(results.error(), std::nullopt, args.path, args.options, index_list(plan));
  // Sending every block is not yet success: the server can still refuse the rows here, and the
  // first failed result decides. Its context field carries the line number that map_copy_error
  // looks for.
  for (const auto& r : results.value()) {
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_FATAL_ERROR && status != PGRES_BAD_RESPONSE) continue;
    const char* context = PQresultErrorField(r.get(), PG_DIAG_CONTEXT);
    co_return map_copy_error(pg_error_from(r.get()), context ? std::optional<std::string>(context) : std::nullopt,
                             args.path, args.options, index_list(plan));
  }
  // The byte count is the file's size, not the number of bytes sent, which re-encoding can change.
  co_return CsvImportResult{copied_rows(results.value()), total_bytes,
                            elapsed_ms(std::chrono::steady_clock::now() - started)};
}

void to_json(json::Json& j, const CsvImportResult& r) {
  j = json::Json::object();
  j["rows"] = r.rows;
  j["bytes"] = r.bytes;
  j["elapsedMs"] = r.elapsed_ms;
}

void to_json(json::Json& j, const CsvImportProgress& p) {
  j = json::Json::object();
  j["executionId"] = p.execution_id;
  j["bytesRead"] = p.bytes_read;
  j["totalBytes"] = p.total_bytes;
  j["rows"] = p.rows;
}

// Builds its text through the same two steps as load_csv_file, so both give the same statement for
// the same arguments.
Result<std::string> copy_statement(const ImportCsvArgs& args) {
  PELMORA_TRY(const auto plan, plan_of(args));
  return statement_of(args, plan);
}

}  // namespace pelmora
