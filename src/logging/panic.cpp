/*
 * Funnels explicit panics, uncaught exceptions and fatal signals into log_and_abort, which writes
 * one error record to the log and to standard error and then aborts. install_panic_hook has to run
 * before the terminate and signal paths lead here; panic works without it. Each thread's name is
 * kept in thread-local storage and read when the line is built.
 */
#include "logging/panic.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace pelmora {

namespace {
thread_local std::string t_thread_name;

// On Linux the main thread's id equals the process id.
bool is_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

std::string backtrace_text() {
  const char* flag = std::getenv("PELMORA_BACKTRACE");
  // Unset, empty and "0" all leave the backtrace off.
  if (flag == nullptr || std::strcmp(flag, "0") == 0 || *flag == '\0') return {};
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  if (n <= 0) return {};
  std::string out = "\nstack backtrace:";
  char** symbols = ::backtrace_symbols(frames, n);
  if (symbols == nullptr) return {};
  for (int i = 0; i < n; ++i) out += fmt::format("\n  {:>2}: {}", i, symbols[i]);
  std::free(symbols);  // NOLINT: allocated by backtrace_symbols
  return out;
}

[[noreturn]] void log_and_abort(std::string_view location, std::string_view message) {
  static std::atomic_flag in_panic = ATOMIC_FLAG_INIT;
  // Only the first caller reports. A second thread, or a fault raised while logging, goes straight
  // to the abort instead of looping.
  if (!in_panic.test_and_set()) {
    const auto line = panic_line(current_thread_name(), location, message) + backtrace_text();
    log::write(log::Level::Error, log::target::logging, line);
    log::flush();
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  // Keep the abort from re-entering the signal hook.
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void on_terminate() {
  // Stays in place when the thrown object doesn't derive from std::exception.
  std::string message = "panic payload is not a string";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      message = fmt::format("uncaught exception: {}", e.what());
    } catch (...) {
    }
  } else {
    message = "std::terminate called";
  }
  log_and_abort("<unknown>", message);
}

void on_fatal_signal(int sig) { log_and_abort("<unknown>", fmt::format("fatal signal {} ({})", sig, strsignal(sig))); }
}  // namespace

void set_current_thread_name(std::string name) {
  // The main thread's system name is the process's name in ps and top: it stays the program's own.
  if (!is_main_thread()) ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
  t_thread_name = std::move(name);
}

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  return is_main_thread() ? "main" : "unnamed";
}

std::string panic_line(std::string_view thread, std::string_view location, std::string_view message) {
  return fmt::format("panic in thread '{}' at {}: {}", thread, location, message);
}

void install_panic_hook() {
  std::set_terminate(on_terminate);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // The default action is restored as the handler starts, so the same signal raised again ends
    // the process.
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

void panic(std::string_view message, SourceLocation where) {
  log_and_abort(fmt::format("{}:{}:{}", where.file, where.line, where.column), message);
}

}  // namespace pelmora
