#pragma once
// Start-up time stamps for measuring where the first second goes. With PELMORA_STARTUP_TRACE set, each
// phase is written once to standard error as "pelmora-startup: {phase} {µs}", the microseconds on the
// monotonic clock, so a benchmark that started the process can line them up with its own clock.
#include <string_view>

namespace pelmora {

bool startup_trace_enabled();
void startup_mark(std::string_view phase);

}  // namespace pelmora
