#pragma once
// The process-wide logger: installed once the log folder is known, before the window exists.
#include <filesystem>
#include <memory>

#include "logging/log_file.hpp"

namespace pelmora::log {

// Opens "{folder}/pelmora.log" and makes it the process-wide output. Throws std::system_error.
void install_file_logger(const std::filesystem::path& folder);
// Drops the output again (tests).
void uninstall_logger();

}  // namespace pelmora::log
