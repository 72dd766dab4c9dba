#include "pg/run/split_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pelmora::split_scan {
namespace {

// The byte classes of the splitter, byte by byte: every byte of 0x80 or above counts as a letter.
Window classify_bytewise(const unsigned char* p) {
  Window w;
  for (int k = 0; k < 64; ++k) {
    const unsigned char c = p[k];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (letter || c == '_') w.word_start |= bit;
    if (letter || c == '_' || (c >= '0' && c <= '9') || c == '$') w.ident |= bit;
    if (c == 'b' || c == 'B') w.letter_b |= bit;
    if (c == 'c' || c == 'C' || c == 'e' || c == 'E') w.letter_ce |= bit;
    if (c == '\'' || c == '"' || c == '-' || c == '/' || c == ';' || c == '$') w.stops |= bit;
    if (c == '\'') w.apostrophes |= bit;
    if (c == '"') w.double_quotes |= bit;
  }
  return w;
}

void expect_same(const Window& got, const Window& expected) {
  EXPECT_EQ(got.ident, expected.ident);
  EXPECT_EQ(got.word_start, expected.word_start);
  EXPECT_EQ(got.letter_b, expected.letter_b);
  EXPECT_EQ(got.letter_ce, expected.letter_ce);
  EXPECT_EQ(got.stops, expected.stops);
  EXPECT_EQ(got.apostrophes, expected.apostrophes);
  EXPECT_EQ(got.double_quotes, expected.double_quotes);
}

// Every byte value at every position of a window, among random neighbours, in each way of classifying
// that the build has (the vector code's range tests are where a byte at a range's edge would slip).
TEST(SplitScan, WindowsClassifyEveryByteAsTheSplitterDoes) {
  std::mt19937 rng(7);
  std::vector<unsigned char> bytes(64);
  for (int value = 0; value < 256; ++value) {
    for (int at = 0; at < 64; ++at) {
      for (auto& b : bytes) b = static_cast<unsigned char>(rng());
      bytes[static_cast<std::size_t>(at)] = static_cast<unsigned char>(value);
      SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(at));
      const auto expected = classify_bytewise(bytes.data());
      expect_same(classify64(bytes.data()), expected);
      expect_same(classify64_by_bytes(bytes.data()), expected);
#if defined(PELMORA_SPLIT_AVX2)
      if (has_avx2()) expect_same(classify64_avx2(bytes.data()), expected);
      if (has_avx512()) expect_same(classify64_avx512(bytes.data()), expected);
#endif
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Line feeds, ASCII and byte search over every range of a text, where the vector code reads blocks
// that may start before the range, and the word-wise ASCII test reads words that overlap.
TEST(SplitScan, CountsAndSearchesAgreeWithPlainLoopsOverEveryRange) {
  std::mt19937 rng(11);
  const std::string alphabet = "ab\n*/'\\";
  std::string text(80, ' ');
  for (auto& c : text) c = alphabet[rng() % alphabet.size()];
  text[40] = static_cast<char>(0xC3);  // one non-ASCII byte
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t from = 0; from <= text.size(); ++from) {
    for (std::size_t to = from; to <= text.size(); ++to) {
      SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
      std::size_t lines = 0, first = to;
      bool ascii = true;
      for (std::size_t k = from; k < to; ++k) {
        lines += text[k] == '\n' ? 1 : 0;
        if (first == to && (text[k] == '*' || text[k] == '/')) first = k;
        ascii = ascii && p[k] < 0x80;
      }
      ASSERT_EQ(count_line_feeds(p, from, to), lines);
      ASSERT_EQ(find_either(p, from, to, '*', '/'), first);
      ASSERT_EQ(is_ascii(std::string_view(text).substr(from, to - from)), ascii);
      ASSERT_EQ(is_ascii_by_words(p + from, to - from), ascii);
    }
  }
}

// The line index over texts of every length around the 64-byte blocks, in each way of building it
// that the build has: line feeds before every index, and whether the text is ASCII.
TEST(SplitScan, LineIndexCountsTheLineFeedsBeforeEveryIndex) {
  std::mt19937 rng(13);
  for (std::size_t n = 0; n <= 200; ++n) {
    std::string text(n, ' ');
    for (auto& c : text) c = "a\n;"[rng() % 3];
    if (n > 0 && n % 3 == 0) text[rng() % n] = static_cast<char>(0x80 + rng() % 128);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    LineIndex index;
    SCOPED_TRACE(n);
    ASSERT_EQ(index.build(p, n), is_ascii(text));
    std::size_t lines = 0;
    for (std::size_t i = 0; i <= n; ++i) {
      ASSERT_EQ(index.before(i), lines) << "at " << i;
      if (i < n && text[i] == '\n') ++lines;
    }
    using Build = bool (*)(const unsigned char*, std::size_t, std::uint64_t*, std::uint64_t*);
    std::vector<Build> builds = {index_blocks};
#if defined(PELMORA_SPLIT_AVX2)
    if (has_avx2()) builds.push_back(index_blocks_avx2);
    if (has_avx512()) builds.push_back(index_blocks_avx512);
#endif
    for (std::size_t k = 0; k < builds.size(); ++k) {
      SCOPED_TRACE("way " + std::to_string(k));
      std::vector<std::uint64_t> masks(n / 64 + 1), counts(n / 64 + 2);
      EXPECT_EQ(builds[k](p, n / 64, masks.data(), counts.data()), is_ascii(text.substr(0, n / 64 * 64)));
      for (std::size_t b = 0; b < n / 64; ++b) {
        EXPECT_EQ(counts[b], index.before(64 * b));
        EXPECT_EQ(counts[b + 1] - counts[b], static_cast<std::size_t>(std::popcount(masks[b])));
      }
    }
  }
}

}  // namespace
}  // namespace pelmora::split_scan
