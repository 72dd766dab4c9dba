#pragma once
// Byte scanning for the statement splitter: counting line feeds, testing for ASCII, finding bytes, and
// classifying 64 bytes at a time into bit masks (bit k stands for byte k). SSE2 where the compiler has
// it (every x86-64), plain loops elsewhere; the classification also in AVX2, for processors that have
// it. All give the same results.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#include <immintrin.h>
#define PELMORA_SPLIT_AVX2 1
#endif

namespace pelmora::split_scan {

// The number of bits set in each byte value (the popcount instruction is not in every x86-64).
inline constexpr auto kBitsSet = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<std::uint8_t>(std::popcount(b));
  return t;
}();

// Line feeds in p[from, to).
inline std::size_t count_line_feeds(const unsigned char* p, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  std::size_t k = from;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  // Sixteen bytes at a time: per-byte counters (a LF compares as -1) summed every 255 blocks.
  while (to - k >= 16) {
    __m128i counters = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((to - k) / 16, 255);
    for (std::size_t b = 0; b < blocks; ++b, k += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, lf));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  // The rest: the sixteen bytes that end at `to`, less those before k (they may lie before `from`,
  // but p[0, to) may be read).
  if (k < to && to >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + to - 16));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf))) >> (16 - (to - k));
    return count + kBitsSet[hits & 0xFF] + kBitsSet[hits >> 8];
  }
#endif
  for (; k < to; ++k) count += p[k] == '\n' ? 1 : 0;
  return count;
}

// The bytes c among p[0, count) as a mask, for count <= 64: bit k for byte k.
inline std::uint64_t bytes_equal64(const unsigned char* p, std::size_t count, unsigned char c) {
  std::uint64_t m = 0;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(static_cast<char>(c));
  for (; count - k >= 16; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v)))) << k;
  }
#endif
  for (; k < count; ++k) m |= static_cast<std::uint64_t>(p[k] == c) << k;
  return m;
}

// is_ascii without vector instructions: eight bytes at a time, the last eight ending at the end (they
// may overlap the ones before).
inline bool is_ascii_by_words(const unsigned char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0;; k += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + std::min(k, n - 8), 8);
      bits |= word;
      if (k + 8 >= n) break;
    }
    return (bits & 0x8080808080808080ull) == 0;
  }
  if (n >= 4) {
    std::uint32_t front = 0, back = 0;
    std::memcpy(&front, p, 4);
    std::memcpy(&back, p + n - 4, 4);
    return ((front | back) & 0x80808080u) == 0;
  }
  unsigned char any = 0;
  for (std::size_t k = 0; k < n; ++k) any |= p[k];
  return any < 0x80;
}

inline bool is_ascii(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    // Blocks of sixteen, the last one ending at the end (it may overlap the one before).
    __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    for (std::size_t k = 0; k + 16 < n; k += 16)
      bits = _mm_or_si128(bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
    return _mm_movemask_epi8(bits) == 0;
  }
#endif
  return is_ascii_by_words(p, n);
}

// The index of the first of bytes a or b in p[from, n), or n; p[0, n) may be read.
inline std::size_t find_either(const unsigned char* p, std::size_t from, std::size_t n, unsigned char a,
                               unsigned char b) {
  std::size_t k = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
  const auto hits_at = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
  };
  for (; n - k >= 16; k += 16)
    if (const auto hits = hits_at(k); hits != 0) return k + static_cast<std::size_t>(std::countr_zero(hits));
  // The rest: the sixteen bytes that end at n, less those before k.
  if (k < n && n >= 16) {
    const auto hits = hits_at(n - 16) >> (16 - (n - k));
    return hits != 0 ? k + static_cast<std::size_t>(std::countr_zero(hits)) : n;
  }
#endif
  for (; k < n; ++k)
    if (p[k] == a || p[k] == b) return k;
  return n;
}

// The line feeds of a text by blocks of 64 bytes, built in one pass that also tells whether the text is
// all ASCII: counting the line feeds before any index then takes a look-up and a bit count.
class LineIndex {
 public:
  // Indexes p[0, n); returns whether all its bytes are ASCII.
  bool build(const unsigned char* p, std::size_t n);
  // Line feeds in [0, i), for i <= n.
  std::size_t before(std::size_t i) const {
    const std::size_t b = i >> 6;
    return counts_[b] + static_cast<std::size_t>(std::popcount(masks_[b] & ((std::uint64_t{1} << (i & 63)) - 1)));
  }
  // The line feeds of block b (bytes [64 b, 64 b + 64) of the text) as a mask: bit k for byte 64 b + k.
  std::uint64_t block(std::size_t b) const { return masks_[b]; }

 private:
  std::vector<std::uint64_t> masks_;   // bit k of masks_[b]: a LF at 64 b + k
  std::vector<std::uint64_t> counts_;  // line feeds before block b
};

// 64 bytes as bit masks.
struct Window {
  std::uint64_t ident = 0;       // letter, digit, underscore, dollar sign, any byte of 0x80 or above
  std::uint64_t word_start = 0;  // letter, underscore, any byte of 0x80 or above
  std::uint64_t letter_b = 0;    // b, B: where BEGIN may start
  std::uint64_t letter_ce = 0;   // c, C, e, E: where CASE and END may start
  std::uint64_t stops = 0;       // apostrophe, double quote, hyphen, slash, semicolon, dollar sign
  std::uint64_t apostrophes = 0;
  std::uint64_t double_quotes = 0;
};

// Bit k set where an odd number of bits of m are set at k and below: for a mask of quotes, the bytes
// from each opening quote up to (not including) its closing one, where every quote opens or closes.
constexpr std::uint64_t prefix_xor(std::uint64_t m) {
  m ^= m << 1;
  m ^= m << 2;
  m ^= m << 4;
  m ^= m << 8;
  m ^= m << 16;
  m ^= m << 32;
  return m;
}

// classify64 byte by byte, where there are no vector instructions.
inline Window classify64_by_bytes(const unsigned char* p) {
  Window w;
  for (int k = 0; k < 64; ++k) {
    const unsigned char c = p[k];
    const bool start = static_cast<unsigned>((c | 0x20) - 'a') <= 'z' - 'a' || c == '_' || c >= 0x80;
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (start) w.word_start |= bit;
    if (start || (c >= '0' && c <= '9') || c == '$') w.ident |= bit;
    if ((c | 0x20) == 'b') w.letter_b |= bit;
    if ((c | 0x20) == 'c' || (c | 0x20) == 'e') w.letter_ce |= bit;
    if (c == '\'' || c == '"' || c == '-' || c == '/' || c == ';' || c == '$') w.stops |= bit;
    if (c == '\'') w.apostrophes |= bit;
    if (c == '"') w.double_quotes |= bit;
  }
  return w;
}

// Classifies p[0, 64).
inline Window classify64(const unsigned char* p) {
#if defined(__SSE2__)
  Window w;
  // Byte ranges are tested with signed comparisons: x + (0x80 - low) < -128 + count exactly when
  // low <= x < low + count (as unsigned bytes).
  const auto bias = [](int low) { return _mm_set1_epi8(static_cast<char>(0x80 - low)); };
  const auto limit = [](int count) { return _mm_set1_epi8(static_cast<char>(-128 + count)); };
  const __m128i lower_bit = _mm_set1_epi8(0x20);
  const __m128i letter_bias = bias('a'), letter_limit = limit(26), lower_b = _mm_set1_epi8('b');
  const __m128i lower_c = _mm_set1_epi8('c'), lower_e = _mm_set1_epi8('e');
  const __m128i digit_bias = bias('0'), digit_limit = limit(10);
  const __m128i underscore = _mm_set1_epi8('_'), dollar = _mm_set1_epi8('$');
  const __m128i apostrophe = _mm_set1_epi8('\''), double_quote = _mm_set1_epi8('"');
  const __m128i hyphen = _mm_set1_epi8('-'), slash = _mm_set1_epi8('/'), semicolon = _mm_set1_epi8(';');
  const auto mask = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
  for (std::ptrdiff_t k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Letters of either case: v | 0x20 is a lower-case letter. Bytes of 0x80 or above come from
    // their top bit.
    const __m128i lower = _mm_or_si128(v, lower_bit);
    const __m128i letter_index = _mm_add_epi8(lower, letter_bias);
    const __m128i letter = _mm_cmplt_epi8(letter_index, letter_limit);
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, digit_bias), digit_limit);
    const __m128i is_dollar = _mm_cmpeq_epi8(v, dollar);
    const __m128i start = _mm_or_si128(letter, _mm_cmpeq_epi8(v, underscore));
    const __m128i is_apostrophe = _mm_cmpeq_epi8(v, apostrophe), is_double_quote = _mm_cmpeq_epi8(v, double_quote);
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(is_apostrophe, is_double_quote), is_dollar),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, hyphen), _mm_cmpeq_epi8(v, slash)), _mm_cmpeq_epi8(v, semicolon)));
    const std::uint64_t high = mask(v);
    const int shift = 16 * k;
    w.word_start |= (mask(start) | high) << shift;
    w.ident |= (mask(_mm_or_si128(start, _mm_or_si128(digit, is_dollar))) | high) << shift;
    w.letter_b |= mask(_mm_cmpeq_epi8(lower, lower_b)) << shift;
    w.letter_ce |= mask(_mm_or_si128(_mm_cmpeq_epi8(lower, lower_c), _mm_cmpeq_epi8(lower, lower_e))) << shift;
    w.stops |= mask(stop) << shift;
    w.apostrophes |= mask(is_apostrophe) << shift;
    w.double_quotes |= mask(is_double_quote) << shift;
  }
  return w;
#else
  return classify64_by_bytes(p);
#endif
}

#if defined(PELMORA_SPLIT_AVX2)
// (Lambdas would not be compiled for AVX2: the helpers of classify64_avx2 are functions of their own.)
__attribute__((target("avx2"))) inline std::uint64_t mask32(__m256i m) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

// classify64_avx2 looks bytes below 0x80 up by their two halves: each bit stands for a set of bytes
// whose high halves and low halves are given by the two tables (a byte is in it when the bit is set
// in both entries), and a class is a union of such sets.
namespace nibble {
enum : std::uint8_t {
  kLettersAtoO = 1,      // 0x41-0x4F, 0x61-0x6F
  kLettersPtoZ = 2,      // 0x50-0x5A, 0x70-0x7A
  kUnderscore = 4,       // 0x5F
  kDigit = 8,            // 0x30-0x39
  kDollar = 16,          // 0x24
  kQuoteDashSlash = 32,  // 0x22, 0x24, 0x27, 0x2D, 0x2F
  kSemicolon = 64,       // 0x3B
  kLetterB = 128,        // 0x42, 0x62
  kWordStart = kLettersAtoO | kLettersPtoZ | kUnderscore,
  kIdent = kWordStart | kDigit | kDollar,
  kStop = kDollar | kQuoteDashSlash | kSemicolon,
};
inline constexpr auto kByLow = [] {
  std::array<std::uint8_t, 16> t{};
  for (int lo = 0; lo < 16; ++lo) {
    std::uint8_t v = 0;
    if (lo >= 1) v |= kLettersAtoO;
    if (lo <= 0xA) v |= kLettersPtoZ;
    if (lo == 0xF) v |= kUnderscore;
    if (lo <= 9) v |= kDigit;
    if (lo == 4) v |= kDollar;
    if (lo == 2 || lo == 4 || lo == 7 || lo == 0xD || lo == 0xF) v |= kQuoteDashSlash;
    if (lo == 0xB) v |= kSemicolon;
    if (lo == 2) v |= kLetterB;
    t[static_cast<std::size_t>(lo)] = v;
  }
  return t;
}();
inline constexpr std::array<std::uint8_t, 16> kByHigh = {
    0,
    0,
    kDollar | kQuoteDashSlash,
    kDigit | kSemicolon,
    kLettersAtoO | kLetterB,
    kLettersPtoZ | kUnderscore,
    kLettersAtoO | kLetterB,
    kLettersPtoZ};  // 0x80 and above: none (the top bit is looked at apart)
}  // namespace nibble

__attribute__((target("avx2"))) inline __m256i nibble_table(const std::array<std::uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// The bytes whose bits share some with the class: and'ed with the class's bits, then added with
// saturation to 0x7F, each has its top bit set when it is in the class.
__attribute__((target("avx2"))) inline std::uint64_t in_class(__m256i bits, std::uint8_t cls) {
  return mask32(
      _mm256_adds_epu8(_mm256_and_si256(bits, _mm256_set1_epi8(static_cast<char>(cls))), _mm256_set1_epi8(0x7F)));
}

// classify64 with 32 bytes at a time; only for processors with AVX2 (has_avx2).
__attribute__((target("avx2"))) inline Window classify64_avx2(const unsigned char* p) {
  Window w;
  const __m256i by_low = nibble_table(nibble::kByLow), by_high = nibble_table(nibble::kByHigh);
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  for (std::ptrdiff_t k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    const __m256i low = _mm256_and_si256(v, low_half);
    const __m256i high_half = _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half);
    const __m256i bits = _mm256_and_si256(_mm256_shuffle_epi8(by_low, low), _mm256_shuffle_epi8(by_high, high_half));
    const std::uint64_t high = mask32(v);
    const int shift = 32 * k;
    w.word_start |= (in_class(bits, nibble::kWordStart) | high) << shift;
    w.ident |= (in_class(bits, nibble::kIdent) | high) << shift;
    w.letter_b |= mask32(bits) << shift;  // kLetterB is the top bit
    const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    w.letter_ce |= mask32(_mm256_or_si256(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('c')),
                                          _mm256_cmpeq_epi8(lower, _mm256_set1_epi8('e'))))
                   << shift;
    w.stops |= in_class(bits, nibble::kStop) << shift;
    w.apostrophes |= mask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''))) << shift;
    w.double_quotes |= mask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'))) << shift;
  }
  return w;
}

// The line feeds of 64 bytes as a mask, and their top bits or'ed into `high`.
__attribute__((target("avx2"))) inline std::uint64_t line_feeds64_avx2(const unsigned char* p, __m256i& high) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  high = _mm256_or_si256(high, _mm256_or_si256(a, b));
  return mask32(_mm256_cmpeq_epi8(a, lf)) | mask32(_mm256_cmpeq_epi8(b, lf)) << 32;
}

// LineIndex::build's loop over whole blocks; returns whether they are all ASCII.
__attribute__((target("avx2,popcnt"))) inline bool index_blocks_avx2(const unsigned char* p, std::size_t blocks,
                                                                     std::uint64_t* masks, std::uint64_t* counts) {
  __m256i high = _mm256_setzero_si256();
  std::uint64_t count = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint64_t m = line_feeds64_avx2(p + 64 * b, high);
    masks[b] = m;
    counts[b] = count;
    count += static_cast<std::uint64_t>(__builtin_popcountll(m));
  }
  counts[blocks] = count;
  return _mm256_movemask_epi8(high) == 0;
}

// The readings the splitter is compiled in: for any x86-64 processor, for AVX2 with the bit-count
// instructions that come with it (POPCNT, BMI1's TZCNT), and for AVX-512 BW and VBMI besides.
enum class Reading { plain, avx2, avx512 };

// The widest reading this processor has, chosen once. PELMORA_SPLIT_READING=plain or =avx2 keeps the
// splitter to a narrower one (the test command runs the splitter's suites under each, whatever
// processor it runs on).
inline Reading widest_reading() {
  static const Reading widest = [] {
    __builtin_cpu_init();
    const char* value = std::getenv("PELMORA_SPLIT_READING");
    const std::string_view allowed = value != nullptr ? value : "";
    const bool avx2 = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0 &&
                      __builtin_cpu_supports("bmi") != 0;
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                        __builtin_cpu_supports("avx512vbmi") != 0;
    if (allowed == "plain" || !avx2) return Reading::plain;
    if (allowed == "avx2" || !avx512) return Reading::avx2;
    return Reading::avx512;
  }();
  return widest;
}

inline bool has_avx2() { return widest_reading() != Reading::plain; }
inline bool has_avx512() { return widest_reading() == Reading::avx512; }

// The classes of the bytes below 0x80 in the bits of the nibble tables, one byte per byte value, for
// classify64_avx512's look-up by the low seven bits.
inline constexpr auto kByByte = [] {
  std::array<std::uint8_t, 128> t{};
  for (std::size_t c = 0; c < 128; ++c)
    t[c] = static_cast<std::uint8_t>(nibble::kByLow[c & 0x0F] & nibble::kByHigh[c >> 4]);
  return t;
}();

// The bytes whose class bits share some with the class.
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t in_class512(__m512i bits, std::uint8_t cls) {
  return _mm512_test_epi8_mask(bits, _mm512_set1_epi8(static_cast<char>(cls)));
}

// classify64 with the 64 bytes in one register; only for processors with AVX-512 BW and VBMI
// (has_avx512). A byte of 0x80 or above is in the classes of letters and in no other.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline Window classify64_avx512(const unsigned char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i low_table = _mm512_loadu_si512(kByByte.data());
  const __m512i high_table = _mm512_loadu_si512(kByByte.data() + 64);
  const __m512i bits = _mm512_permutex2var_epi8(low_table, v, high_table);  // by the low seven bits
  const std::uint64_t high = _mm512_movepi8_mask(v);
  Window w;
  w.word_start = in_class512(bits, nibble::kWordStart) | high;
  w.ident = in_class512(bits, nibble::kIdent) | high;
  w.letter_b = in_class512(bits, nibble::kLetterB) & ~high;
  w.stops = in_class512(bits, nibble::kStop) & ~high;
  const __m512i lower = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  w.letter_ce =
      _mm512_cmpeq_epi8_mask(lower, _mm512_set1_epi8('c')) | _mm512_cmpeq_epi8_mask(lower, _mm512_set1_epi8('e'));
  w.apostrophes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\''));
  w.double_quotes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  return w;
}

// index_blocks_avx2 with AVX-512 BW (has_avx512).
__attribute__((target("avx512f,avx512bw,popcnt"))) inline bool index_blocks_avx512(const unsigned char* p,
                                                                                   std::size_t blocks,
                                                                                   std::uint64_t* masks,
                                                                                   std::uint64_t* counts) {
  const __m512i lf = _mm512_set1_epi8('\n');
  __m512i high = _mm512_setzero_si512();
  std::uint64_t count = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const __m512i v = _mm512_loadu_si512(p + 64 * b);
    high = _mm512_or_si512(high, v);
    const std::uint64_t m = _mm512_cmpeq_epi8_mask(v, lf);
    masks[b] = m;
    counts[b] = count;
    count += static_cast<std::uint64_t>(__builtin_popcountll(m));
  }
  counts[blocks] = count;
  return _mm512_movepi8_mask(high) == 0;
}

#endif

// LineIndex::build's loop without AVX2.
inline bool index_blocks(const unsigned char* p, std::size_t blocks, std::uint64_t* masks, std::uint64_t* counts) {
  std::uint64_t count = 0;
  unsigned char high = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint64_t m = 0;
    const unsigned char* q = p + 64 * b;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    __m128i top = _mm_setzero_si128();
    for (std::ptrdiff_t k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
      top = _mm_or_si128(top, v);
      m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * k);
    }
    high |= _mm_movemask_epi8(top) != 0 ? 0x80 : 0;
#else
    for (int k = 0; k < 64; ++k) {
      m |= static_cast<std::uint64_t>(q[k] == '\n') << k;
      high |= q[k];
    }
#endif
    masks[b] = m;
    counts[b] = count;
    count += static_cast<std::uint64_t>(std::popcount(m));
  }
  counts[blocks] = count;
  return high < 0x80;
}

inline bool LineIndex::build(const unsigned char* p, std::size_t n) {
  // One more block than the whole ones: the partial block at the end, or an empty one for index n.
  const std::size_t whole = n / 64;
  masks_.resize(whole + 1);
  counts_.resize(whole + 2);
#if defined(PELMORA_SPLIT_AVX2)
  const Reading reading = widest_reading();
  bool ascii = reading == Reading::avx512 ? index_blocks_avx512(p, whole, masks_.data(), counts_.data())
               : reading == Reading::avx2 ? index_blocks_avx2(p, whole, masks_.data(), counts_.data())
                                          : index_blocks(p, whole, masks_.data(), counts_.data());
#else
  bool ascii = index_blocks(p, whole, masks_.data(), counts_.data());
#endif
  std::uint64_t m = 0;
  for (std::size_t k = 64 * whole; k < n; ++k) {
    m |= static_cast<std::uint64_t>(p[k] == '\n') << (k - 64 * whole);
    ascii = ascii && p[k] < 0x80;
  }
  masks_[whole] = m;
  counts_[whole + 1] = counts_[whole] + static_cast<std::uint64_t>(std::popcount(m));
  return ascii;
}

}  // namespace pelmora::split_scan
