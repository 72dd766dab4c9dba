#pragma once
// Small texts of the Assistant's tool answers and step records.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora {

// 0, 999, 1,000, 1,234,567
std::string group_thousands(std::uint64_t n);
// "1 row", "0 rows", "1,000 rows"
std::string rows_phrase(std::uint64_t n);
// The text whole when it fits `limit` bytes; else cut at a character boundary at or below limit - 15
// with "… (truncated)" appended.
std::string cut_text(std::string_view text, std::size_t limit);

}  // namespace pelmora
