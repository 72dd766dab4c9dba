// libFuzzer target for the CSV reader and the pass-through scanner. Built only with
// -DPELMORA_BUILD_FUZZ=ON (clang): cmake --build build --target csv_reader_fuzz && build/csv_reader_fuzz.
// Checks: the records never depend on how the input is cut; quoting every field and reading the
// result again gives the same records; the pass-through bytes never depend on the block cuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "csv_import/copy_encoding.hpp"
#include "csv_import/csv_reader.hpp"

namespace {

using namespace pelmora;
using Records = std::vector<std::vector<std::string>>;

Records read_cut(const std::string& text, CsvChars chars, std::size_t piece, std::size_t buffer) {
  std::size_t at = 0;
  CsvReader reader(
      [&](char* dst, std::size_t n) -> Result<std::size_t> {
        const std::size_t k = std::min({n, piece, text.size() - at});
        std::copy_n(text.data() + at, k, dst);
        at += k;
        return k;
      },
      chars, buffer);
  Records out;
  CsvRecord record;
  for (;;) {
    auto got = reader.read(record);
    if (!got.ok()) std::abort();
    if (!got.value()) return out;
    out.push_back(record.fields());
  }
}

std::string quoted_all(const Records& records, CsvChars chars) {
  std::string out;
  for (const auto& r : records) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i > 0) out.push_back(chars.delimiter);
      out.push_back(chars.quote);
      for (const char c : r[i]) {
        out.push_back(c);
        if (c == chars.quote) out.push_back(c);
      }
      out.push_back(chars.quote);
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  CsvChars chars{static_cast<char>(data[0] & 0x7f), static_cast<char>(data[1] & 0x7f)};
  if (chars.delimiter == chars.quote || chars.delimiter == '\r' || chars.delimiter == '\n' || chars.quote == '\r' ||
      chars.quote == '\n')
    return 0;
  const std::size_t piece = 1 + data[2] % 7;
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

  const auto whole = read_cut(text, chars, text.size() + 1, 8192);
  if (read_cut(text, chars, piece, 1 + piece % 3) != whole) std::abort();
  const auto again = read_cut(quoted_all(whole, chars), chars, piece, 8192);
  if (again != whole) std::abort();

  std::uint64_t lf_whole = 0, lf_cut = 0;
  PassThroughScanner a(chars.quote), b(chars.quote);
  std::string sent_whole = a.feed(text, lf_whole) + a.finish(lf_whole);
  std::string sent_cut;
  for (std::size_t at = 0; at < text.size(); at += piece) sent_cut += b.feed(text.substr(at, piece), lf_cut);
  sent_cut += b.finish(lf_cut);
  if (sent_whole != sent_cut || lf_whole != lf_cut) std::abort();
  return 0;
}
