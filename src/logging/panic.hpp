#pragma once
// The fatal-error hook: a fatal error anywhere is logged with its thread and location, then the
// process aborts.
#include <string>
#include <string_view>

namespace pelmora {

// Where a fatal error was raised: file, line and column of the caller.
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return SourceLocation{file, line, column};
  }
};

// Names the calling thread for fatal-error lines (and for the system, truncated to 15 bytes).
void set_current_thread_name(std::string name);
std::string current_thread_name();

// Installs the hook for uncaught exceptions, std::terminate and fatal signals.
void install_panic_hook();

// Logs "panic in thread '{}' at {}: {}{}" and aborts the process.
[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

// The text of the panic line (without the backtrace), for tests.
std::string panic_line(std::string_view thread, std::string_view location, std::string_view message);

}  // namespace pelmora
