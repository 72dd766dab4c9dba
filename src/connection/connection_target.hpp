#pragma once
// Where a profile connects, as log lines name it.
#include <string>

#include "models/profile.hpp"

namespace pelmora {

// Never a user name, a password or a query parameter.
std::string describe_connection_target(const ConnectionProfile& profile);

}  // namespace pelmora
