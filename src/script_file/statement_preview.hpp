#pragma once
// The short form of a statement that the progress display shows while it runs.
#include <string>
#include <string_view>

namespace pelmora {

// Leading comments dropped, white space runs joined into single spaces, at most 80 characters; a
// longer text gets "…" after its first 80.
std::string statement_preview(std::string_view text);

}  // namespace pelmora
