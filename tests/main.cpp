// The test program's entry. Like the app, it ends at once when its work is done: background threads of
// the run time, tunnels and drivers are not torn down by static destructors while they still run. Started
// with `--child=NAME`, it does that child work instead of its tests (see add_child_main).
//
// A watchdog stops a test that runs too long (PELMORA_TEST_LIMIT_S seconds, 150 by default): it prints the
// test's name and, when gdb is at hand, every thread's stack, then ends the program with a failure, so a hang
// shows where it is instead of running into the time limit of the whole run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "test_support.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define PELMORA_LEAK_CHECK 1
#endif
#endif

namespace {

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
  ~Watchdog() override {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(mutex_);
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    ++generation_;
    running_ = true;
    changed_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    running_ = false;
    changed_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (!running_) {
        changed_.wait(lock);
        continue;
      }
      const auto generation = generation_;
      if (changed_.wait_for(lock, limit_, [&] { return done_ || !running_ || generation_ != generation; })) {
        continue;
      }
      std::fprintf(stderr, "\n%s still runs after %lld s: stopping the tests\n", name_.c_str(),
                   static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      const std::string command =
          "gdb -p " + std::to_string(getpid()) + " -batch -nx -ex 'thread apply all bt' 1>&2 2>/dev/null </dev/null";
      if (std::system("command -v gdb >/dev/null 2>&1") == 0) {
        [[maybe_unused]] const int rc = std::system(command.c_str());
      }
      std::fflush(stderr);
      std::_Exit(3);
    }
  }

  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string name_;
  unsigned long generation_ = 0;
  bool running_ = false;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

std::chrono::seconds test_limit() {
  if (const char* text = std::getenv("PELMORA_TEST_LIMIT_S"); text != nullptr && *text != '\0') {
    const long seconds = std::strtol(text, nullptr, 10);
    if (seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(150);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto child_exit = pelmora::testing::run_child_main(argc, argv)) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*child_exit);
  }
  ::testing::InitGoogleTest(&argc, argv);
  // The listener list owns the watchdog; its thread ends with the program.
  ::testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<Watchdog>(test_limit()).release());
  const int result = RUN_ALL_TESTS();
#ifdef PELMORA_LEAK_CHECK
  // _Exit skips the leak check that would run at exit; run it here (it ends the program when it finds one).
  __lsan_do_leak_check();
#endif
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}
