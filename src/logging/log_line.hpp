#pragma once
// The local UTC offset and the log line format.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "logging/log.hpp"

namespace pelmora::log {

struct UtcOffset {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int total_seconds() const { return hours * 3600 + minutes * 60 + seconds; }
  bool negative() const { return hours < 0 || minutes < 0 || seconds < 0; }
};

// The offset east of UTC of the given instant under the process's time-zone rules; zero when the
// conversion fails or lies beyond +-25:59:59.
UtcOffset utc_offset_at(std::time_t instant);
UtcOffset offset_from_seconds(long seconds);

// Computes the offset the first time it is called; later calls change nothing.
void local_utc_offset_once();
std::optional<UtcOffset> stored_utc_offset();

// How many characters of one argument value a log line shows, and of a whole message.
inline constexpr std::size_t kLogValueLimit = 300;
inline constexpr std::size_t kLogMessageLimit = 16384;

// Control characters (C0, DEL, C1) and the Unicode line and paragraph separators written as escapes:
// "\n", "\r", "\t", else "\u{1b}" with the code point in hexadecimal. A record thus stays one line,
// whatever a value it quotes holds.
std::string escape_controls(std::string_view text);
// At most `limit` characters of `text`, followed, when cut, by "… ({} characters in all)".
std::string clip_for_log(std::string_view text, std::size_t limit = kLogValueLimit);

std::string offset_text(UtcOffset offset);  // "+01:00", "-03:30"
std::string target_text(std::string_view target);
std::string format_timestamp(std::chrono::system_clock::time_point now, UtcOffset offset);
std::string format_log_line(Level level, std::string_view target, std::string_view message,
                            std::chrono::system_clock::time_point now, UtcOffset offset);

}  // namespace pelmora::log
