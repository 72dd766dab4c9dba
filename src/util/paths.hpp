#pragma once
// Per-user folders: home, configuration and data bases, and the application's folders below them.
#include <filesystem>

#include "error/result.hpp"

namespace pelmora {

inline constexpr const char* kAppIdentifier = "app.pelmora";

// Each fails with the text "unknown path" when the home folder cannot be found.
Result<std::filesystem::path> home_dir();
Result<std::filesystem::path> config_dir();  // {config base}/app.pelmora
Result<std::filesystem::path> data_dir();    // {data base}/app.pelmora
Result<std::filesystem::path> log_dir();     // {data folder}/logs

}  // namespace pelmora
