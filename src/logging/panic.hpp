#pragma once
// The fatal-error hook: a fatal error anywhere is logged with its thread and location, then the
// process aborts.
#include <source_location>
#include <string>
#include <string_view>

namespace pelmora {

// Names the calling thread for fatal-error lines (and for the system, truncated to 15 bytes).
void set_current_thread_name(std::string name);
std::string current_thread_name();

// Installs the hook for uncaught exceptions, std::terminate and fatal signals.
void install_panic_hook();

// Logs "panic in thread '{}' at {}: {}{}" and aborts the process.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// The text of the panic line (without the backtrace), for tests.
std::string panic_line(std::string_view thread, std::string_view location, std::string_view message);

}  // namespace pelmora
