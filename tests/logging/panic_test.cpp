#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "logging/logger.hpp"
#include "logging/panic.hpp"
#include "test_support.hpp"

namespace pelmora {
namespace {

// Run as a child: logs to PELMORA_PANIC_PROBE and fails in the way PELMORA_PANIC_KIND names.
void fail_fatally() {
  install_panic_hook();
  log::install_file_logger(std::getenv("PELMORA_PANIC_PROBE"));
  const std::string kind = std::getenv("PELMORA_PANIC_KIND");
  if (kind == "panic") panic("boom");
  if (kind == "exception") {
    std::thread([] {
      set_current_thread_name("pelmora-worker");
      throw std::runtime_error("worker failed");
    }).join();
  }
  if (kind == "unnamed") {
    std::thread([] { throw std::runtime_error("nameless"); }).join();
  }
  if (kind == "signal") std::raise(SIGSEGV);
}
[[maybe_unused]] const bool fail_fatally_added = testing::add_child_main("panic", &fail_fatally);

TEST(Panic, EveryFatalErrorIsLoggedThenTheProcessAborts) {
  struct Case {
    std::string kind;
    std::string expected;
  };
  const Case cases[] = {
      {"panic", "ERROR [logging] panic in thread 'main' at "},
      {"exception", "ERROR [logging] panic in thread 'pelmora-worker' at <unknown>: uncaught exception: worker failed"},
      {"unnamed", "ERROR [logging] panic in thread 'unnamed' at <unknown>: uncaught exception: nameless"},
      {"signal", "ERROR [logging] panic in thread 'main' at <unknown>: fatal signal 11 (Segmentation fault)"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto r = testing::run_child({testing::self_exe(), "--child=panic"},
                                {"PELMORA_PANIC_PROBE=" + dir.path().string(), "PELMORA_PANIC_KIND=" + c.kind});
    EXPECT_EQ(r.signal, SIGABRT) << c.kind << ": " << r.output;
    const auto log = testing::read_file_text(dir.path() / "pelmora.log");
    EXPECT_NE(log.find(c.expected), std::string::npos) << c.kind << ": " << log;
    if (c.kind == "panic") {
      EXPECT_NE(log.find("panic_test.cpp:"), std::string::npos) << log;
      EXPECT_NE(log.find(": boom\n"), std::string::npos) << log;
    }
  }
}

// Naming the main thread must not rename the process: ps and top show the program's own name.
TEST(Panic, NamingTheMainThreadKeepsTheProcessName) {
  const auto before = testing::read_file_text("/proc/self/comm");
  set_current_thread_name("main");
  EXPECT_EQ(testing::read_file_text("/proc/self/comm"), before);
  EXPECT_EQ(current_thread_name(), "main");
  std::string worker_comm;
  std::thread([&] {
    set_current_thread_name("pelmora-worker");
    worker_comm = testing::read_file_text("/proc/thread-self/comm");
  }).join();
  EXPECT_EQ(worker_comm, "pelmora-worker\n");
}

}  // namespace
}  // namespace pelmora
