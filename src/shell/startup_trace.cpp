#include "shell/startup_trace.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace pelmora {

bool startup_trace_enabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("PELMORA_STARTUP_TRACE");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return enabled;
}

void startup_mark(std::string_view phase) {
  if (!startup_trace_enabled()) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long us = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  std::lock_guard lock(mutex);
  if (!seen.emplace(phase).second) return;
  std::fprintf(stderr, "pelmora-startup: %.*s %lld\n", static_cast<int>(phase.size()), phase.data(), us);
  std::fflush(stderr);
}

}  // namespace pelmora
