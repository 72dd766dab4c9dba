#pragma once
// What the backend needs of the native shell, usable from any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/result.hpp"

namespace pelmora {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event with a JSON payload to every web view of the application.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Opens a path with the desktop's default handler; the error text is the opener's message.
  virtual Result<Unit> open_path(const std::filesystem::path& path) = 0;
};

}  // namespace pelmora
