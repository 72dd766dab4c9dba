#pragma once
// The display address of a connection string, which never shows a user name or a password.
#include <string>
#include <string_view>

namespace pelmora {

// URL form: the user-info becomes "***" and the query is dropped. key=value form: only the host,
// hostaddr, port and dbname settings, as written, joined by single spaces.
std::string masked_address(std::string_view text);

}  // namespace pelmora
