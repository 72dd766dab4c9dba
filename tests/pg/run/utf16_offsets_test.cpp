/*
 * Checks conversions between UTF-8 byte offsets, UTF-16 units and server character positions
 * against expected values on one shared text.
 */
#include "pg/run/utf16_offsets.hpp"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

// "a", U+1F600 (4 bytes, 2 units), "é" (2 bytes, 1 unit), an invalid byte (1 unit), "b".
const std::string kText =
    "a\xF0\x9F\x98\x80\xC3\xA9\xFF"
    "b";

TEST(Utf16Offsets, BytesToUnits) {
  // Byte 2 lies inside the four-byte character and counts it whole, giving 3; offsets past the 9
  // bytes stay at 6.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0}, {1, 1}, {2, 3}, {5, 3}, {6, 4}, {7, 4}, {8, 5}, {9, 6}, {100, 6},
  };
  for (const auto& [byte, units] : cases) EXPECT_EQ(utf16_offset_from_byte(kText, byte), units) << byte;
  EXPECT_EQ(utf16_length(kText), 6u);
  EXPECT_EQ(utf16_length(""), 0u);
}

TEST(Utf16Offsets, UnitsToBytes) {
  // Unit 2 falls between the two surrogates and moves on to byte 5, the character's end.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0}, {1, 1}, {2, 5}, {3, 5}, {4, 7}, {5, 8}, {6, 9}, {7, 9}, {1000, 9},
  };
  for (const auto& [units, byte] : cases) EXPECT_EQ(byte_offset_from_utf16(kText, units), byte) << units;
}

TEST(Utf16Offsets, OneConverterAnswersInAnyOrder) {
  Utf16Offsets offsets(kText);
  // Going back from 9 to 1 and repeating 7 must not change the answers.
  for (const std::uint64_t byte : {0, 5, 9, 1, 7, 7, 2, 0})
    EXPECT_EQ(offsets.to_utf16(byte), utf16_offset_from_byte(kText, byte)) << byte;
  for (const std::uint64_t units : {6, 0, 3, 2, 4, 1, 5})
    EXPECT_EQ(offsets.to_byte(units), byte_offset_from_utf16(kText, units)) << units;
  EXPECT_EQ(offsets.to_utf16(6), 4u);
}

TEST(Utf16Offsets, ServerPositions) {
  // Characters: a, U+1F600, é, U+FFFD, b; the server counts characters from 1.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {8, 9},
  };
  // Past the end, positions count on instead of stopping: 8 gives 9, one more for the surrogate
  // pair.
  for (const auto& [server, units] : cases) EXPECT_EQ(utf16_position_from_server(kText, server), units) << server;
}

}  // namespace
}  // namespace pelmora
