#pragma once
// Window geometry kept across starts in ".window-state.json": size, position, maximized, decorations and
// fullscreen. Visibility is never saved, so the window always starts hidden.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "error/result.hpp"

namespace pelmora {

struct WindowState {
  int width = 0, height = 0;
  int x = 0, y = 0;
  bool maximized = false;
  bool decorated = true;
  bool fullscreen = false;
};

std::map<std::string, WindowState> read_window_states(const std::string& text);
std::string write_window_states(const std::map<std::string, WindowState>& states);

std::optional<WindowState> load_window_state(const std::filesystem::path& file, const std::string& label);
Status save_window_state(const std::filesystem::path& file, const std::string& label, const WindowState& state);

}  // namespace pelmora
