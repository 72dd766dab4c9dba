#pragma once
// pgAdmin 4's servers.json: its `Servers` object turned into the import's entries, one per server in
// the order of their numeric keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connection/profile_input.hpp"
#include "json/read.hpp"

namespace pelmora {

// One connection read from a file and ready to be saved (its input has no id).
struct ImportCandidate {
  ConnectionProfileInput input;
  std::optional<std::string> warning;
};
// An entry of a parsed file: a candidate, or the text that says why it cannot be imported.
using ImportEntry = std::variant<ImportCandidate, std::string>;

inline constexpr const char* kPgAdminPasswordWarning =
    "pgAdmin doesn't export passwords; add it by editing the connection";

// Whether key `a` sorts before key `b`: by the number each reads as (optional "+", decimal digits,
// no overflow); a key that does not read so counts as the largest 64-bit number.
bool numeric_key_less(std::string_view a, std::string_view b);

ImportEntry convert_pgadmin_server(std::size_t position, const json::Json& server);

// The entries of a `Servers` object. Never fails as a whole.
std::vector<ImportEntry> read_pgadmin_servers(const json::Json& servers);

}  // namespace pelmora
