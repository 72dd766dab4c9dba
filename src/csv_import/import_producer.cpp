/*
 * Turns a CSV file into blocks of COPY data and sends them through a channel, blocking whenever
 * the receiver is slower. One path passes the file's own bytes through a scanner; the other parses
 * the records and writes the wanted columns anew. Both update the shared counters, look at the
 * cancelled flag between blocks and finish with a single closing message, unless the receiver has
 * closed the channel first.
 */
#include "csv_import/import_producer.hpp"

#include <fmt/format.h>

#include <boost/asio/use_future.hpp>

#include "csv_import/copy_encoding.hpp"
#include "csv_import/csv_file.hpp"

namespace pelmora {

namespace {

// Blocks while the channel is full; false once the receiving side has closed it.
bool send(ImportChannel& channel, CopyChunk chunk) {
  // With use_future an error code from the channel becomes an exception thrown by get(), which is
  // how a closed channel ends up as false.
  try {
    channel.async_send(boost::system::error_code{}, std::move(chunk), asio::use_future).get();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

CopyChunk failed(AppError e) { return CopyChunk{CopyChunk::Kind::Failed, {}, std::move(e)}; }
CopyChunk data(std::string bytes) { return CopyChunk{CopyChunk::Kind::Data, std::move(bytes), std::nullopt}; }
CopyChunk end() { return CopyChunk{CopyChunk::Kind::End, {}, std::nullopt}; }
CopyChunk stopped() { return CopyChunk{CopyChunk::Kind::Stopped, {}, std::nullopt}; }

// A run that was given no flag can't be cancelled.
bool is_cancelled(const CsvImportCounters& c) { return c.cancelled && c.cancelled->load(); }

void pass_through(const ProducerInput& in, ImportChannel& channel, CsvImportCounters& counters) {
  // Wrong options are reported before the file is opened.
  auto chars = validate_csv_options(in.options);
  if (!chars.ok()) return (void)send(channel, failed(chars.take_error()));
  auto file = open_csv_file(in.path);
  if (!file.ok()) return (void)send(channel, failed(file.take_error()));
  PassThroughScanner scanner(chars->quote);
  std::uint64_t line_feeds = 0;
  const std::uint64_t skipped = in.options.header ? 1 : 0;
  for (;;) {
    if (is_cancelled(counters)) return (void)send(channel, stopped());
    std::string block(kCopyBlockBytes, '\0');
    auto got = file->file->read_some(block.data(), block.size());
    if (!got.ok()) return (void)send(channel, failed(got.take_error()));
    if (got.value() == 0) break;
    block.resize(got.value());
    counters.bytes_read += got.value();
    auto out = scanner.feed(std::move(block), line_feeds);
    // The header's line feed isn't a row: with a header, 5 line feeds give 4 rows, and the
    // comparison keeps 0 from wrapping around.
    counters.rows_sent = line_feeds > skipped ? line_feeds - skipped : 0;
    // A block may yield nothing to send yet. When sending fails nobody is receiving, so no closing
    // message follows.
    if (!out.empty() && !send(channel, data(std::move(out)))) return;
  }
  // Sends what the scanner still gives back at the end of the file; it has to go out before End.
  auto rest = scanner.finish(line_feeds);
  if (!rest.empty() && !send(channel, data(std::move(rest)))) return;
  send(channel, end());
}

void re_encode(const ProducerInput& in, ImportChannel& channel, CsvImportCounters& counters) {
  auto file = open_csv_file(in.path);
  if (!file.ok()) return (void)send(channel, failed(file.take_error()));
  auto reader = build_csv_reader(std::move(file).value(), in.options);
  if (!reader.ok()) return (void)send(channel, failed(reader.take_error()));
  std::string buffer;
  // The size is checked after a line is added, so the extra room takes the line that carries the
  // buffer past the block size.
  buffer.reserve(kCopyBlockBytes + 4096);
  std::uint64_t base = 0;
  CsvRecord record;
  bool first = true;
  for (;;) {
    auto got = reader->read(record);
    if (!got.ok()) return (void)send(channel, failed(got.take_error()));
    if (!got.value()) break;
    if (first && in.options.header) {
      first = false;
      // Progress is counted from the end of the header.
      base = reader->position();
      continue;
    }
    first = false;
    // The indices refer to a record of full width, so a shorter or longer one stops the import
    // instead of shifting or missing columns.
    if (record.size() != in.expected_columns) {
      return (void)send(
          channel, failed(AppError::invalid_input(fmt::format("Line {} has {} fields, but the file has {} columns.",
                                                              record.line(), record.size(), in.expected_columns))));
    }
    write_copy_csv_line(record, in.indices, in.options.null_string, buffer);
    ++counters.rows_sent;
    if (buffer.size() >= kCopyBlockBytes) {
      // Adds only what was read since the last block: with base 1000 and position 132000 that is
      // 131000 bytes.
      counters.bytes_read += reader->position() - base;
      if (is_cancelled(counters)) return (void)send(channel, stopped());
      base = reader->position();
      std::string full;
      full.reserve(kCopyBlockBytes + 4096);
      // The swap hands the filled block over and leaves buffer empty with its capacity already
      // reserved.
      full.swap(buffer);
      if (!send(channel, data(std::move(full)))) return;
    }
  }
  const auto pos = reader->position();
  counters.bytes_read += pos > base ? pos - base : 0;
  if (!buffer.empty() && !send(channel, data(std::move(buffer)))) return;
  send(channel, end());
}

}  // namespace

// Exceptions from either path are turned into a Failed message here, so the receiver isn't left
// waiting for a last one. The channel and the counters are references and must outlive the call.
void csv_import_producer(ProducerInput input, ImportChannel& channel, CsvImportCounters& counters) {
  try {
    if (input.mode == ImportMode::PassThrough) pass_through(input, channel, counters);
    else re_encode(input, channel, counters);
  } catch (const std::exception& e) {
    send(channel, failed(AppError::invalid_input(fmt::format("The file can't be read: {}", e.what()))));
  }
}

}  // namespace pelmora
