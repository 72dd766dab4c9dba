#include "lib/setup.hpp"

#include <thread>

#include "assistant/state.hpp"
#include "commands/sidebar_layout.hpp"
#include "logging/log.hpp"
#include "logging/panic.hpp"
#include "saved_scripts/store.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace pelmora {

namespace {
Status setup_steps(Shell& shell) {
  const auto logs = log_dir();
  const auto logs_text = logs.ok() ? logs->string() : fmt::format("unknown ({})", logs.error().display());
  log::info(log::target::logging, "Pelmora {} starting on {} {} ({} build); logs in {}", shell.context().version,
            "linux", "x86_64", "release", logs_text);

  try {
    std::thread(show_window_watchdog, shell.shared_from_this()).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }

  PELMORA_TRY(auto config, config_dir());
  PELMORA_TRY(auto state, load_app_state(config));
  shell.states().manage(state);
  PELMORA_TRY(auto home, home_dir());
  PELMORA_CHECK(create_dir_all(config));

  PELMORA_TRY(auto scripts, load_saved_scripts(config, home));
  shell.states().manage(scripts);

  PELMORA_CHECK(create_dir_all(config));
  auto layout = std::make_shared<SidebarLayoutStore>();
  layout->path = config / "sidebar_layout.json";
  shell.states().manage(layout);

  PELMORA_TRY(auto data, data_dir());
  shell.states().manage(
      std::make_shared<AssistantState>(data / "assistant", AssistantHost(shell.shared_from_this(), state)));
  return ok_status();
}
}  // namespace

Status setup_app(Shell& shell) {
  auto result = setup_steps(shell);
  if (!result.ok()) log::error(log::target::app, "startup failed: {}", result.error().display());
  return result;
}

void show_window_watchdog(std::shared_ptr<Shell> shell) {
  set_current_thread_name("watchdog");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  if (shell->window_visible()) return;
  log::warn(log::target::app, "the page didn't show the window in time; showing it");
  shell->show_window();
}

}  // namespace pelmora
