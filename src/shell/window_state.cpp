#include "shell/window_state.hpp"

#include <nlohmann/json.hpp>

#include "json/read.hpp"
#include "util/files.hpp"

namespace pelmora {

std::map<std::string, WindowState> read_window_states(const std::string& text) {
  std::map<std::string, WindowState> out;
  try {
    json::check_nesting(text);
  } catch (const json::ReadError&) {
    return out;
  }
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& item : doc.items()) {
    const auto& v = item.value();
    if (!v.is_object()) continue;
    WindowState s;
    auto num = [&](const char* k, int& dst) {
      if (v.contains(k) && v[k].is_number_integer()) dst = v[k].get<int>();
    };
    auto flag = [&](const char* k, bool& dst) {
      if (v.contains(k) && v[k].is_boolean()) dst = v[k].get<bool>();
    };
    num("width", s.width);
    num("height", s.height);
    num("x", s.x);
    num("y", s.y);
    flag("maximized", s.maximized);
    flag("decorated", s.decorated);
    flag("fullscreen", s.fullscreen);
    out[item.key()] = s;
  }
  return out;
}

std::string write_window_states(const std::map<std::string, WindowState>& states) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {
        {"width", s.width},         {"height", s.height},        {"x", s.x}, {"y", s.y}, {"maximized", s.maximized},
        {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  }
  return doc.dump();
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file, const std::string& label) {
  auto text = read_file(file);
  if (!text.ok()) return std::nullopt;
  auto states = read_window_states(*text);
  auto it = states.find(label);
  if (it == states.end() || it->second.width <= 0 || it->second.height <= 0) return std::nullopt;
  return it->second;
}

Status save_window_state(const std::filesystem::path& file, const std::string& label, const WindowState& state) {
  std::map<std::string, WindowState> states;
  if (auto text = read_file(file); text.ok()) states = read_window_states(*text);
  states[label] = state;
  PELMORA_CHECK(create_dir_all(file.parent_path()));
  auto temp = file;
  temp += ".tmp";
  return replace_file(file, temp, write_window_states(states));
}

}  // namespace pelmora
