/*
 * Reads each agent's default model and effort from its own configuration files and puts them
 * beside the models and efforts it offers. A missing file, malformed JSON or a member of the wrong
 * type becomes an absent value, so callers get a usable AgentSettings. Claude's models are a fixed
 * list, while Codex's come from a cached catalog that is filtered and sorted here. Names pass the
 * two name checks before they become a default or a catalog id.
 */
#include "assistant/detect/settings.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "json/read.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

nlohmann::json read_json_file(const std::filesystem::path& path) {
  try {
    const auto text = read_file(path);
    // Nesting is checked on the raw text, before the parser works through it. Empty text makes
    // parse throw, so a missing file also ends as an empty object.
    json::check_nesting(text);
    return nlohmann::json::parse(text);
  } catch (const std::exception&) {
    return nlohmann::json::object();
  }
}

std::filesystem::path agent_folder(const char* variable, const char* dot_folder) {
  // A non-empty variable names the folder itself, so dot_folder is not appended to it.
  if (const char* v = std::getenv(variable); v != nullptr && *v != '\0') return v;
  const auto home = home_folder();
  if (home.empty()) return {};
  return std::filesystem::path(home) / dot_folder;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Takes 1 to 100 bytes of ASCII letters, digits and the listed marks. "a-b" passes, but "-a" fails
// because of its first character.
bool is_valid_model_name(std::string_view name) {
  if (name.empty() || name.size() > 100 || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._:/[]-@").find(c) != std::string_view::npos;
  });
}

bool is_valid_effort_name(std::string_view name) {
  return !name.empty() && name.size() <= 16 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string home_folder() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  // getpwuid_r keeps the strings of pw in this buffer, so it must live until pw_dir has been
  // copied into the returned string.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

// The first line with the key decides: if its value is unquoted or empty the answer is none, and
// later lines are not tried. For key "model", the line `model = "abc" # note` is cut at '#',
// trimmed and unquoted to abc.
std::optional<std::string> toml_string_value(std::string_view toml, std::string_view key) {
  while (!toml.empty()) {
    const auto lf = toml.find('\n');
    std::string_view line = toml.substr(0, lf);
    toml = lf == std::string_view::npos ? std::string_view() : toml.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_whitespace(line);
    // A line starting with "[" opens a table, and keys after it belong to that table, so the
    // search for a top-level key ends here.
    if (line.starts_with("[")) return std::nullopt;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_whitespace(line.substr(0, eq)) != key) continue;
    auto value = line.substr(eq + 1);
    value = trim_whitespace(value.substr(0, value.find('#')));
    // The size check keeps a lone quote mark from serving as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      auto inner = value.substr(1, value.size() - 2);
      if (inner.empty()) return std::nullopt;
      return std::string(inner);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Entries without visibility "list" or with an unusable slug are skipped one by one, so a bad
// entry does not cost the rest of the catalog.
std::vector<AgentModel> read_codex_catalog(const nlohmann::json& document) {
  std::vector<std::pair<std::int64_t, AgentModel>> entries;
  const auto models = document.is_object() ? document.find("models") : document.end();
  if (!document.is_object() || models == document.end() || !models->is_array()) return {};
  for (const auto& e : *models) {
    if (!e.is_object() || string_member(e, "visibility") != "list") continue;
    const auto slug = string_member(e, "slug");
    if (!slug || !is_valid_model_name(*slug)) continue;
    AgentModel m;
    m.id = *slug;
    if (auto it = e.find("supported_reasoning_levels"); it != e.end() && it->is_array())
      for (const auto& level : *it)
        if (auto effort = string_member(level, "effort"); effort && is_valid_effort_name(*effort))
          m.efforts.push_back(*effort);
    m.name = string_member(e, "display_name").value_or(*slug);
    m.description = string_member(e, "description");
    m.default_effort = string_member(e, "default_reasoning_level");
    // An entry without an integer priority keeps the maximum and sorts behind those with a smaller
    // number.
    std::int64_t priority = std::numeric_limits<std::int64_t>::max();
    // An unsigned value above the signed maximum also keeps that maximum. Converted instead,
    // 9223372036854775808 would turn negative and jump to the front.
    if (auto it = e.find("priority");
        it != e.end() && it->is_number_integer() &&
        !(it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(priority)))
      priority = it->get<std::int64_t>();
    entries.emplace_back(priority, std::move(m));
  }
  // Stability keeps catalog order among equals: priorities 2, none, 1, 2 come out as 1, the first
  // 2, the second 2, none.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AgentModel> out;
  out.reserve(entries.size());
  for (auto& [p, m] : entries) out.push_back(std::move(m));
  return out;
}

AgentSettings read_agent_settings(AgentKind agent) {
  AgentSettings s;
  if (agent == AgentKind::Claude) {
    const auto doc = read_json_file(agent_folder("CLAUDE_CONFIG_DIR", ".claude") / "settings.json");
    // A name that fails the check leaves the default unset; it is not reported.
    if (auto m = string_member(doc, "model"); m && is_valid_model_name(*m)) s.model = m;
    if (auto e = string_member(doc, "effortLevel"); e && is_valid_effort_name(*e)) s.effort = e;
    for (const char* name : {"Fable", "Opus", "Sonnet", "Haiku"}) {
      AgentModel m;
      m.name = name;
      m.id = name;
      // The id is the lower-case name, so "Opus" is shown and "opus" is the id.
      std::transform(m.id.begin(), m.id.end(), m.id.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
      m.description = fmt::format("The latest {} model", name);
      s.models.push_back(std::move(m));
    }
    s.efforts = {"low", "medium", "high", "xhigh", "max"};
    return s;
  }
  const auto folder = agent_folder("CODEX_HOME", ".codex");
  // Without a readable cache the model list is empty, while the general efforts below are still
  // filled in.
  s.models = read_codex_catalog(read_json_file(folder / "models_cache.json"));
  s.efforts = {"low", "medium", "high", "xhigh"};
  const auto toml = read_file(folder / "config.toml");
  if (auto m = toml_string_value(toml, "model"); m && is_valid_model_name(*m)) s.model = m;
  if (auto e = toml_string_value(toml, "model_reasoning_effort"); e && is_valid_effort_name(*e)) s.effort = e;
  return s;
}

// Absent optionals are written as null, so the five keys are present for each model, in the order
// set here.
nlohmann::ordered_json to_json(const AgentModel& model) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = model.id;
  j["name"] = model.name;
  j["description"] = model.description ? nlohmann::ordered_json(*model.description) : nlohmann::ordered_json(nullptr);
  j["efforts"] = model.efforts;
  j["defaultEffort"] =
      model.default_effort ? nlohmann::ordered_json(*model.default_effort) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace pelmora
