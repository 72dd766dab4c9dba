#pragma once
// Random (version 4) UUIDs in the lowercase hyphenated form: 8-4-4-4-12 hexadecimal digits.
#include <string>

namespace pelmora {

std::string new_uuid_v4();

}  // namespace pelmora
