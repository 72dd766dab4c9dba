#include "json/write_text.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace pelmora::json {

namespace {

// Bytes copied as they are: printable ASCII other than `"` and `\`.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The first byte of `p`..`end` that is not copied as it is (`end` when there is none). Eight bytes are
// looked at a time: in `flagged` the top bit of a byte is set when it is below 0x20, a `"`, a `\`, or
// 0x80 and above; a borrow can set the bit of a later byte too, but only from a byte flagged itself, so the
// lowest bit set is the first such byte.
const unsigned char* plain_run_end(const unsigned char* p, const unsigned char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kTops = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t x = 0;
      std::memcpy(&x, p, sizeof x);
      const std::uint64_t quote = x ^ (kOnes * '"');
      const std::uint64_t backslash = x ^ (kOnes * '\\');
      const std::uint64_t flagged = ((x - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | x) & kTops;
      if (flagged != 0) return p + (std::countr_zero(flagged) >> 3U);
      p += 8;
    }
  }
  while (p != end && kPlain[*p]) ++p;
  return p;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes a UTF-8 sequence starting with `lead` (>= 0x80) takes, and the range its second byte
// must fall in (the ranges that rule out overlong forms, surrogates and code points above U+10FFFF);
// 0 for a byte that cannot start a sequence.
struct Lead {
  unsigned length;
  unsigned char low;
  unsigned char high;
};
constexpr Lead lead_of(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The bytes of the sequence starting at `p` that belong together: its whole length when it is valid
// (`valid` set), else the longest start of a valid sequence there (at least one byte), which stands for
// one U+FFFD. The byte that breaks a sequence begins the next one.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, bool& valid) {
  const Lead lead = lead_of(*p);
  valid = false;
  if (lead.length == 0) return 1;
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (p + k == end) return k;
    const unsigned char low = k == 1 ? lead.low : 0x80;
    const unsigned char high = k == 1 ? lead.high : 0xBF;
    if (p[k] < low || p[k] > high) return k;
  }
  valid = true;
  return lead.length;
}

void write_escaped_ascii(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: break;
  }
  constexpr std::string_view hex = "0123456789abcdef";
  const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4U], hex[c & 0xFU]};
  out.append(escaped, sizeof escaped);
}

}  // namespace

std::string dump_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void write_tree(std::string& out, const Json& value) { out.append(dump_text(value)); }

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    const auto* run = p;
    p = plain_run_end(p, end);
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (*p < 0x80) {
      write_escaped_ascii(out, *p);
      ++p;
      continue;
    }
    bool valid = false;
    const std::size_t n = utf8_sequence(p, end, valid);
    if (valid) out.append(reinterpret_cast<const char*>(p), n);
    else out.append(kReplacement);
    p += n;
  }
  out.push_back('"');
}

void write_number(std::string& out, std::uint64_t value) {
  std::array<char, 20> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), static_cast<std::size_t>(written.ptr - digits.data()));
}

}  // namespace pelmora::json
