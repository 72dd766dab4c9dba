#include "logging/logger.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

#include "logging/log.hpp"
#include "logging/log_line.hpp"

namespace pelmora::log {

namespace {
// The one process-wide output, the equivalent of a global logging facade's installed logger.
struct Sink {
  std::mutex mutex;
  std::shared_ptr<LogFile> file;
};
Sink& sink() {
  static Sink s;
  return s;
}
std::shared_ptr<LogFile> current_file() {
  std::lock_guard lock(sink().mutex);
  return sink().file;
}
}  // namespace

void install_file_logger(const std::filesystem::path& folder) {
  auto file = std::make_shared<LogFile>(folder, "pelmora");
  std::lock_guard lock(sink().mutex);
  sink().file = std::move(file);
}

void uninstall_logger() {
  std::lock_guard lock(sink().mutex);
  sink().file.reset();
}

void write(Level level, std::string_view target, std::string_view message) {
  auto file = current_file();
  if (!file) return;
  const auto offset = stored_utc_offset().value_or(UtcOffset{});
  file->write_line(format_log_line(level, target, message, std::chrono::system_clock::now(), offset));
}

// Every record is written with one write call, so there is nothing buffered to flush.
void flush() {}

}  // namespace pelmora::log
