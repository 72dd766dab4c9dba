/*
 * Drives one COPY through a start, any number of writes and one finish, on a client that the sink
 * keeps alive.
 */
#include "pg/connect/copy_in.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

namespace pelmora {

// The first result with a command status decides. PQcmdTuples gives an empty text when there is no
// count, and from_chars then leaves n at 0.
std::uint64_t copied_rows(const std::vector<PgResult>& results) {
  for (const auto& r : results) {
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) continue;
    const char* text = PQcmdTuples(r.get());
    std::uint64_t n = 0;
    if (text != nullptr) std::from_chars(text, text + std::strlen(text), n);
    return n;
  }
  return 0;
}

Task<Result<std::unique_ptr<CopySink>>> CopySink::start(std::shared_ptr<PgClient> client, std::string sql) {
  auto copy = co_await client->copy_in_start(std::move(sql));
  if (!copy.ok()) co_return copy.take_error();
  co_return std::make_unique<CopySink>(std::move(client), std::move(copy).value());
}

CopySink::~CopySink() {
  if (!ended_) client_->copy_in_abort(copy_, "the COPY was stopped before the end of its data");
}

Task<Status> CopySink::write(std::string bytes) { return client_->copy_in_put(copy_, std::move(bytes)); }

Task<Result<std::vector<PgResult>>> CopySink::finish_results() {
  // Set before the wait, so the destructor no longer aborts even when ending the COPY fails.
  ended_ = true;
  co_return co_await client_->copy_in_end(copy_);
}

Task<Result<std::uint64_t>> CopySink::finish() {
  auto results = co_await finish_results();
  if (!results.ok()) co_return results.take_error();
  // Errors are looked for before counting, because copied_rows skips failed results.
  if (auto e = first_error(results.value()); !e.ok()) co_return e.take_error();
  co_return copied_rows(results.value());
}

}  // namespace pelmora
