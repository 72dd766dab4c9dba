#pragma once
// Native open and save file choosers for the page.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace pelmora {

enum class DialogKind { Open, Save };

using DialogAnswer = std::function<void(std::optional<std::string> path)>;

// Shows the chooser (on the main thread) and answers the chosen path or none.
void show_file_dialog(GtkWindow* parent, DialogKind kind, const nlohmann::json& options, DialogAnswer answer);

// Under automation, tests may answer choosers from a file: its first line is the path (an empty file means
// the user cancelled); the request's options are written beside it as "{file}.request.json".
std::optional<std::string> scripted_dialog_answer(const std::filesystem::path& answer_file, DialogKind kind,
                                                  const nlohmann::json& options);

}  // namespace pelmora
