#pragma once
#include <string>

#include "error/result.hpp"
#include "runtime/app_handle.hpp"

namespace pelmora {

// Creates the log folder if needed, opens it in the file manager and answers its path.
Result<std::string> open_log_dir(AppHandle& app);

}  // namespace pelmora
