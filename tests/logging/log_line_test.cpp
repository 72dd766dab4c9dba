#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "logging/log_line.hpp"
#include "test_support.hpp"

namespace pelmora::log {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2025-03-02 08:05:03.042 UTC
const system_clock::time_point kInstant = system_clock::time_point(milliseconds(1740902703042LL));

TEST(LogLine, LayoutOfLevelsTargetsAndOffsets) {
  struct Case {
    Level level;
    std::string target;
    UtcOffset offset;
    std::string line;
  };
  const Case cases[] = {
      {Level::Warn, "pelmora_lib::commands", {1, 0, 0}, "2025-03-02 09:05:03.042 +01:00 WARN  [commands] m\n"},
      {Level::Info, "pelmora_lib", {0, 0, 0}, "2025-03-02 08:05:03.042 +00:00 INFO  [app] m\n"},
      {Level::Error,
       "pelmora_lib::assistant::mcp",
       {0, 0, 0},
       "2025-03-02 08:05:03.042 +00:00 ERROR [assistant::mcp] m\n"},
      {Level::Info, "webview::src/App.tsx", {0, 0, 0}, "2025-03-02 08:05:03.042 +00:00 INFO  [webview] m\n"},
      {Level::Info, "webview", {0, 0, 0}, "2025-03-02 08:05:03.042 +00:00 INFO  [webview] m\n"},
      {Level::Warn, "hyper", {0, 0, 0}, "2025-03-02 08:05:03.042 +00:00 WARN  [hyper] m\n"},
      {Level::Warn, "libssh::session", {0, 0, 0}, "2025-03-02 08:05:03.042 +00:00 WARN  [libssh::session] m\n"},
      {Level::Debug, "pelmora_libx", {0, 0, 0}, "2025-03-02 08:05:03.042 +00:00 DEBUG [x] m\n"},
      {Level::Trace,
       "pelmora_lib::pg::connect",
       {-3, -30, 0},
       "2025-03-02 04:35:03.042 -03:30 TRACE [pg::connect] m\n"},
      {Level::Info, "pelmora_lib::state", {5, 45, 0}, "2025-03-02 13:50:03.042 +05:45 INFO  [state] m\n"},
      // a negative offset of seconds only still shows its sign
      {Level::Info, "pelmora_lib", {0, 0, -30}, "2025-03-02 08:04:33.042 -00:00 INFO  [app] m\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_log_line(c.level, c.target, "m", kInstant, c.offset), c.line) << c.target;
}

TEST(LogLine, EveryRecordIsOneLine) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"two\nlines", "two\\nlines"},
      {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
      {std::string("nul\0tab\tbell\a", 13), "nul\\u{0}tab\\tbell\\u{7}"},
      {"esc\x1b[31m del\x7f", "esc\\u{1b}[31m del\\u{7f}"},
      {"nel\u0085 ls\u2028 ps\u2029", "nel\\u{85} ls\\u{2028} ps\\u{2029}"},
      {"caf\u00e9 \u2026 \\n stays", "caf\u00e9 \u2026 \\n stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(Level::Warn, "pelmora_lib", c.message, kInstant, UtcOffset{}),
              format_timestamp(kInstant, UtcOffset{}) + " WARN  [app] " + c.shown + "\n");
  }
  // A forged record stays inside the one it was written in.
  const auto line = format_log_line(Level::Info, "webview::page\nx", "a\n2025-01-01 00:00:00.000 +00:00 ERROR [app] b",
                                    kInstant, UtcOffset{});
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST(LogLine, LongValuesAreCut) {
  EXPECT_EQ(clip_for_log("short"), "short");
  EXPECT_EQ(clip_for_log(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(clip_for_log(std::string(301, 'a')), std::string(300, 'a') + "\u2026 (301 characters in all)");
  // Characters, not bytes: a cut never splits one.
  std::string accents;
  for (int i = 0; i < 5; ++i) accents += "\u00e9";
  EXPECT_EQ(clip_for_log(accents, 3), "\u00e9\u00e9\u00e9\u2026 (5 characters in all)");
  const auto line = format_log_line(Level::Error, "pelmora_lib", std::string(1 << 20, 'x'), kInstant, UtcOffset{});
  EXPECT_LT(line.size(), kLogMessageLimit + 200);
}

TEST(LogLine, DateRollsOverWithTheOffset) {
  // 2024-12-31 23:30:00.999 UTC is already the new year at +05:45.
  const auto t = system_clock::time_point(milliseconds(1735687800999LL));
  EXPECT_EQ(format_timestamp(t, {5, 45, 0}), "2025-01-01 05:15:00.999 +05:45");
  EXPECT_EQ(format_timestamp(t, {-3, -30, 0}), "2024-12-31 20:00:00.999 -03:30");
}

TEST(LogLine, FilterByTarget) {
  struct Case {
    Level level;
    std::string target;
    bool written;
  };
  const Case cases[] = {
      {Level::Info, "pelmora_lib", true},
      {Level::Info, "pelmora_lib::state", true},
      {Level::Debug, "pelmora_lib::logging", false},
      {Level::Trace, "pelmora_lib", false},
      {Level::Info, "webview", true},
      {Level::Info, "webview::main.tsx", true},
      {Level::Debug, "webview", false},
      {Level::Info, "pelmora_libx", false},
      {Level::Info, "hyper", false},
      {Level::Warn, "hyper", true},
      {Level::Error, "anything", true},
      {Level::Info, "webviewer", false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled(c.level, c.target), c.written) << c.target;
}

TEST(LogLine, OffsetRange) {
  EXPECT_EQ(offset_text(offset_from_seconds(93599)), "+25:59");
  EXPECT_EQ(offset_text(offset_from_seconds(93600)), "+00:00");
  EXPECT_EQ(offset_text(offset_from_seconds(-93600)), "+00:00");
  EXPECT_EQ(offset_text(offset_from_seconds(-12600)), "-03:30");
}

// Run as a child with TZ set: prints the offset the program computes once at start.
void print_start_offset() {
  local_utc_offset_once();
  std::printf("OFFSET=%s\n", offset_text(*stored_utc_offset()).c_str());
}
[[maybe_unused]] const bool print_start_offset_added = testing::add_child_main("log-offset", &print_start_offset);

TEST(LogLine, LocalOffsetFromTimeZoneRules) {
  struct Case {
    std::string tz;
    std::string offset;
  };
  // POSIX TZ strings: the sign is west-positive.
  const Case cases[] = {{"NST3:30", "-03:30"}, {"NPT-5:45", "+05:45"}, {"UTC0", "+00:00"}, {"XXX-14", "+14:00"}};
  for (const auto& c : cases) {
    auto r = testing::run_child({testing::self_exe(), "--child=log-offset"}, {"TZ=" + c.tz});
    EXPECT_NE(r.output.find("OFFSET=" + c.offset + "\n"), std::string::npos) << c.tz << ": " << r.output;
  }
}

}  // namespace
}  // namespace pelmora::log
