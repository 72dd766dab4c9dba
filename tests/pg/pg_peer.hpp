#pragma once
// Shared pieces of the database and tunnel tests: the peers' settings from PELMORA_TEST_*, running a
// task to its end from a test, and profiles pointing at the test server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "models/profile.hpp"
#include "runtime/runtime.hpp"

namespace pelmora::testing {

inline std::optional<std::string> test_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
inline std::string must_env(const char* name) { return test_env(name).value_or(""); }

#define PELMORA_NEED_PG()                                                            \
  do {                                                                               \
    if (!::pelmora::testing::test_env("PELMORA_TEST_PG_PORT"))                       \
      GTEST_SKIP() << "PostgreSQL peer not configured (PELMORA_TEST_PG_PORT unset)"; \
  } while (0)
#define PELMORA_NEED_SSH()                                                      \
  do {                                                                          \
    PELMORA_NEED_PG();                                                          \
    if (!::pelmora::testing::test_env("PELMORA_TEST_SSH_PORT"))                 \
      GTEST_SKIP() << "sshd peer not configured (PELMORA_TEST_SSH_PORT unset)"; \
  } while (0)

// Runs a task on the run time and waits for its result.
template <class T>
T run_sync(Task<T> task) {
  std::optional<T> out;
  std::promise<void> done;
  auto finished = done.get_future();
  asio::co_spawn(
      Runtime::get().executor(), [&]() -> Task<void> { out.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) {
        if (e) done.set_exception(e);
        else done.set_value();
      });
  finished.get();
  return std::move(*out);
}
inline void run_sync(Task<void> task) {
  std::promise<void> done;
  auto finished = done.get_future();
  asio::co_spawn(Runtime::get().executor(), std::move(task), [&](std::exception_ptr e) {
    if (e) done.set_exception(e);
    else done.set_value();
  });
  finished.get();
}

inline std::uint16_t pg_port() { return static_cast<std::uint16_t>(std::stoi(must_env("PELMORA_TEST_PG_PORT"))); }

// A manual profile for the test server as the password user, TLS "prefer".
inline ConnectionProfile pg_profile(std::string id = "p1") {
  ConnectionProfile p;
  p.id = std::move(id);
  p.name = "test server";
  p.source.kind = SourceKind::Manual;
  p.source.host = must_env("PELMORA_TEST_PG_HOST");
  p.source.port = pg_port();
  p.database = must_env("PELMORA_TEST_PG_DB");
  p.username = must_env("PELMORA_TEST_PG_USER");
  p.has_password = true;
  return p;
}

}  // namespace pelmora::testing

namespace pelmora::testing {
// The variable's value, or "" when the peer is not configured (the caller skips).
inline std::string test_env_or_skip(const char* name) { return test_env(name).value_or(""); }
}  // namespace pelmora::testing

namespace pelmora::testing {
// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::pair<std::string, std::string>> vars) {
    for (auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
}  // namespace pelmora::testing
