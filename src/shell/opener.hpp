#pragma once
#include <filesystem>

#include "error/result.hpp"

namespace pelmora {

// Opens a path with the desktop's default handler (xdg-open) and waits for the opener's verdict.
Status open_with_default_handler(const std::filesystem::path& path);

}  // namespace pelmora
