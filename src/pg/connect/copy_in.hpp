#pragma once
// A COPY ... FROM STDIN in progress on one connection: the caller writes the data piece by piece and
// finishes it; a sink dropped before its finish ends the COPY with a failure, so none of its rows stay.
#include <cstdint>
#include <memory>
#include <string>

#include "error/result.hpp"
#include "pg/connect/pg_client.hpp"

namespace pelmora {

// The row count of a finished COPY's command status ("COPY 12").
std::uint64_t copied_rows(const std::vector<PgResult>& results);

class CopySink {
 public:
  // Sends the COPY statement; a refused statement gives the server's error, converted.
  static Task<Result<std::unique_ptr<CopySink>>> start(std::shared_ptr<PgClient> client, std::string sql);

  CopySink(std::shared_ptr<PgClient> client, std::shared_ptr<PgClient::CopyIn> copy)
      : client_(std::move(client)), copy_(std::move(copy)) {}
  ~CopySink();
  CopySink(const CopySink&) = delete;
  CopySink& operator=(const CopySink&) = delete;

  // One piece of data, in any cut (rows may span pieces).
  Task<Status> write(std::string bytes);
  // Ends the data; gives the number of rows the server stored.
  Task<Result<std::uint64_t>> finish();
  // Ends the data; gives the statement's results as the server sent them, a failure among them.
  Task<Result<std::vector<PgResult>>> finish_results();

 private:
  std::shared_ptr<PgClient> client_;
  std::shared_ptr<PgClient::CopyIn> copy_;
  bool ended_ = false;
};

}  // namespace pelmora
