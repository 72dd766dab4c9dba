#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace pelmora {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

// Sets or clears a variable for one test and puts the old value back after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(env(name)) { put(value); }
  ~ScopedEnv() { put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) {
    if (value) ::setenv(name_, value->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

ShellOptions options_for(std::vector<std::string> args) {
  args.insert(args.begin(), "pelmora");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return shell_options_from(static_cast<int>(argv.size()), argv.data());
}

// The web process inherits the shell's environment: the engine's compile thresholds are set for it and a
// value the user chose stays; without automation no inspector port can be asked for.
TEST(ShellOptions, EnvironmentHandedToTheWebProcess) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> user_jit, user_optimize;
    std::string jit, optimize;
    bool inspector_kept;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, "2000", "10000", false},
      {{}, "100", std::nullopt, "100", "10000", false},
      {{"--automation"}, std::nullopt, "5", "2000", "5", true},
  };
  for (const auto& c : cases) {
    ScopedEnv jit("JSC_thresholdForJITAfterWarmUp", c.user_jit);
    ScopedEnv optimize("JSC_thresholdForOptimizeAfterWarmUp", c.user_optimize);
    ScopedEnv inspector("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222");
    ScopedEnv inspector_http("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223");
    set_web_process_environment();
    const auto options = options_for(c.args);
    EXPECT_EQ(options.automation, c.args.size() == 1);
    EXPECT_EQ(env("JSC_thresholdForJITAfterWarmUp"), c.jit);
    EXPECT_EQ(env("JSC_thresholdForOptimizeAfterWarmUp"), c.optimize);
    EXPECT_EQ(env("WEBKIT_INSPECTOR_SERVER").has_value(), c.inspector_kept);
    EXPECT_EQ(env("WEBKIT_INSPECTOR_HTTP_SERVER").has_value(), c.inspector_kept);
  }
}

}  // namespace
}  // namespace pelmora
