#include "shell/dialogs.hpp"

#include <memory>

#include "util/files.hpp"

namespace pelmora {

namespace {
struct DialogCall {
  DialogAnswer answer;
};

std::string str_member(const nlohmann::json& o, const char* key) {
  if (o.is_object() && o.contains(key) && o[key].is_string()) return o[key].get<std::string>();
  return {};
}
}  // namespace

void show_file_dialog(GtkWindow* parent, DialogKind kind, const nlohmann::json& options, DialogAnswer answer) {
  const bool directory = kind == DialogKind::Open && options.is_object() && options.value("directory", false);
  const auto action = kind == DialogKind::Save
                          ? GTK_FILE_CHOOSER_ACTION_SAVE
                          : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  std::string title = str_member(options, "title");
  if (title.empty()) title = kind == DialogKind::Save ? "Save File" : (directory ? "Open Folder" : "Open File");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  auto* fc = GTK_FILE_CHOOSER(chooser);
  if (kind == DialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);

  const auto default_path = str_member(options, "defaultPath");
  if (!default_path.empty()) {
    const std::filesystem::path p(default_path);
    if (kind == DialogKind::Save) {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    } else if (std::filesystem::is_directory(p)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else {
      gtk_file_chooser_set_filename(fc, p.c_str());
    }
  }
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, str_member(f, "name").c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& ext : f["extensions"])
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  auto call = std::make_unique<DialogCall>(DialogCall{std::move(answer)});
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         path = name;
                         g_free(name);
                       }
                     }
                     g_object_unref(dialog);
                     call->answer(path);
                   }),
                   call.release());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::optional<std::string> scripted_dialog_answer(const std::filesystem::path& answer_file, DialogKind kind,
                                                  const nlohmann::json& options) {
  nlohmann::json request = {{"kind", kind == DialogKind::Save ? "save" : "open"}, {"options", options}};
  auto request_file = answer_file;
  request_file += ".request.json";
  auto temp = request_file;
  temp += ".tmp";
  (void)replace_file(request_file, temp, request.dump());
  auto text = read_file(answer_file);
  if (!text.ok()) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace pelmora
