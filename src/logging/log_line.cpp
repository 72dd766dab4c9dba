/*
 * Turns a level, target, message and time into one finished log line, and decides separately
 * through enabled which levels a target may log. format_log_line joins the pieces: the timestamp
 * shifted by the UTC offset, the padded level, the shortened target, and the message clipped and
 * escaped. The offset is the one piece of shared state: local_utc_offset_once fills it, and
 * stored_utc_offset hands it out afterwards.
 */
#include "logging/log_line.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace pelmora::log {

namespace {
struct OffsetSlot {
  std::once_flag once;
  std::optional<UtcOffset> value;
};
OffsetSlot& offset_slot() {
  static OffsetSlot slot;
  return slot;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  // Shifts day zero to 1 March of year 0, so a leap day falls at the end of a counted year. For z
  // = 0 this gives 719468, hence era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1
  // January; the last step moves year 1969 on to 1970.
  z += 719468;
  // Rounds down for negative day counts too, which keeps doe within 0 to 146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

bool enabled(Level level, std::string_view target) {
  auto under = [&](std::string_view root) {
    // A target matches the root itself or a path below it: "webview::x" matches, "webviewer" does
    // not.
    return target == root || (target.size() > root.size() + 1 && target.substr(0, root.size()) == root &&
                              target.substr(root.size(), 2) == "::");
  };
  const Level limit = under("pelmora_lib") || under("webview") ? Level::Info : Level::Warn;
  return static_cast<int>(level) <= static_cast<int>(limit);
}

UtcOffset offset_from_seconds(long seconds) {
  // 93599 is 25 * 3600 + 59 * 60 + 59; anything further out becomes a zero offset.
  if (seconds < -93599 || seconds > 93599) return {};
  // Division truncates toward zero, so the parts share one sign: -12600 gives -3 hours and -30
  // minutes, and -1800 gives 0 hours and -30 minutes.
  return UtcOffset{static_cast<int>(seconds / 3600), static_cast<int>((seconds % 3600) / 60),
                   static_cast<int>(seconds % 60)};
}

UtcOffset utc_offset_at(std::time_t instant) {
  std::tm local{};
  if (localtime_r(&instant, &local) == nullptr) return {};
  return offset_from_seconds(local.tm_gmtoff);
}

void local_utc_offset_once() {
  auto& slot = offset_slot();
  std::call_once(slot.once, [&] {
    // localtime_r isn't required to read the time-zone setting itself, so it is loaded first.
    tzset();
    slot.value = utc_offset_at(std::time(nullptr));
  });
}

// Empty until local_utc_offset_once has run. The read takes no lock, so that call has to finish
// before other threads start logging.
std::optional<UtcOffset> stored_utc_offset() { return offset_slot().value; }

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Yields 0 past the end, so a sequence cut off at the end of the text matches neither
    // multi-byte case and is copied as it stands.
    const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // C1 controls, U+0080..U+009F
      out += fmt::format("\\u{{{:x}}}", next(1));
      ++i;
    } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {  // U+2028, U+2029
      out += fmt::format("\\u{{{:x}}}", 0x2000 + (next(2) - 0x80));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string clip_for_log(std::string_view text, std::size_t limit) {
  // Characters are counted as UTF-8 sequences: every byte that is not a continuation byte starts one.
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Remembers where the first surplus character starts, while counting goes on for the total.
    // With limit 3, "abcde" is cut at byte 3 and reported as 5 characters.
    if (chars == limit) cut = i;
    ++chars;
  }
  if (chars <= limit) return std::string(text);
  return fmt::format("{}\u2026 ({} characters in all)", text.substr(0, cut), chars);
}

std::string offset_text(UtcOffset o) {
  // The sign is written separately because zero hours can't carry one: 0 hours and -30 minutes
  // give "-00:30".
  return fmt::format("{}{:02}:{:02}", o.negative() ? '-' : '+', std::abs(o.hours), std::abs(o.minutes));
}

std::string target_text(std::string_view target) {
  constexpr std::string_view lib = "pelmora_lib";
  if (target.size() < 7) return std::string(target);
  if (target.substr(0, 7) == "webview") return "webview";
  if (target == lib) return "app";
  if (target.substr(0, lib.size()) == lib) {
    auto rest = target.substr(lib.size());
    if (rest.substr(0, 2) == "::") rest.remove_prefix(2);
    return std::string(rest);
  }
  return std::string(target);
}

std::string format_timestamp(std::chrono::system_clock::time_point now, UtcOffset offset) {
  using namespace std::chrono;
  const auto ms_total = duration_cast<milliseconds>(now.time_since_epoch()).count();
  long long secs = ms_total / 1000;
  long long ms = ms_total % 1000;
  // Before 1970 the remainder is negative, so a second is borrowed: -1 ms becomes second -1 with
  // 999 ms. The time of day below is corrected the same way.
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  secs += offset.total_seconds();
  long long days = secs / 86400;
  long long sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  long long y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {}", y, m, d, sod / 3600, (sod % 3600) / 60, sod % 60,
                     ms, offset_text(offset));
}

std::string format_log_line(Level level, std::string_view target, std::string_view message,
                            std::chrono::system_clock::time_point now, UtcOffset offset) {
  // Clipping comes before escaping, so the limit counts the message's own characters and no escape
  // is cut in half.
  return fmt::format("{} {:<5} [{}] {}\n", format_timestamp(now, offset), level_name(level),
                     escape_controls(target_text(target)), escape_controls(clip_for_log(message, kLogMessageLimit)));
}

}  // namespace pelmora::log
