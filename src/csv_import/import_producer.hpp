#pragma once
// The file side of a CSV import: reads the file on the blocking pool and hands COPY data to the
// command's task through a channel of at most four blocks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "csv_import/csv_options.hpp"
#include "error/result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

inline constexpr std::size_t kCopyBlockBytes = 131072;
inline constexpr std::size_t kImportChannelBlocks = 4;

// One message from the producer. The last one is always End (the whole file was sent), Failed (with
// the error) or Stopped (the run was cancelled).
struct CopyChunk {
  enum class Kind { Data, End, Failed, Stopped };
  Kind kind = Kind::Data;
  std::string bytes;
  std::optional<AppError> error;
};

using ImportChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, CopyChunk)>;

struct CsvImportCounters {
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::atomic<std::uint64_t> bytes_read{0};
  std::atomic<std::uint64_t> rows_sent{0};
};

enum class ImportMode { PassThrough, ReEncode };

struct ProducerInput {
  std::string path;
  CsvOptions options;
  std::vector<std::size_t> indices;  // the file columns loaded, in file order
  ImportMode mode = ImportMode::PassThrough;
  std::size_t expected_columns = 0;
};

// Runs to the end of the file, a failure, the cancelled flag or a closed channel; blocking.
void csv_import_producer(ProducerInput input, ImportChannel& channel, CsvImportCounters& counters);

}  // namespace pelmora
