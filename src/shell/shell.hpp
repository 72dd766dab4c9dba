#pragma once
// The native shell: the GTK window "main" with its web view, the pelmora:// scheme, the IPC bridge,
// events to the page, dialogs, window-state persistence and automation for WebDriver.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "runtime/app_handle.hpp"
#include "shell/app_context.hpp"
#include "state/managed.hpp"

namespace pelmora {

struct ShellOptions {
  bool automation = false;     // allow WebDriver to control the view; nothing below applies without it
  bool withhold_show = false;  // ignore the page's show request (tests of the watchdog)
  std::optional<std::filesystem::path> dialog_answer_file;  // answer native choosers from a file
  bool force_render_error = false;  // ask the page to fail while rendering (tests of the crash screen)
};

// Reads the switches from the command line and, only with --automation, from the environment.
ShellOptions shell_options_from(int argc, char** argv);

// Sets the variables the web process reads at its start (it inherits the environment): the script
// engine's compile thresholds. A value the user has set stays. Changes the environment, so it is called
// before any other thread exists.
void set_web_process_environment();

class Shell : public AppHandle, public std::enable_shared_from_this<Shell> {
 public:
  static std::shared_ptr<Shell> create(AppContext context, std::shared_ptr<const CommandTable> commands,
                                       ShellOptions options);
  ~Shell() override;

  ManagedStates& states() { return states_; }
  const AppContext& context() const { return context_; }

  // Creates the hidden window, starts loading the page, runs `setup` on the main thread and then the
  // event loop until the window closes (the page's requests wait for the loop). Returns the loop's exit
  // status.
  int run(const std::function<void(Shell&)>& setup);

  // Main thread only: IPC commands that arrive between the two wait, then run in their order (the page's
  // files and its shell requests are answered meanwhile).
  void hold_commands();
  void release_commands();

  // Usable from any thread other than the main thread.
  bool window_visible();
  void show_window();

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  Result<Unit> open_path(const std::filesystem::path& path) override;

  struct Impl;

 private:
  Shell(AppContext context, std::shared_ptr<const CommandTable> commands, ShellOptions options);
  AppContext context_;
  std::shared_ptr<const CommandTable> commands_;
  ShellOptions options_;
  ManagedStates states_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmora
