/*
 * Brings the program from a created shell to one whose commands can be served. `setup_app` runs
 * the steps in order and logs a failure, which `run` then turns into a panic. The steps load the
 * state, settle the secret store and hand the shared stores to the shell. When the keychain is
 * slow, the choice of store finishes later on the main thread, with commands held until then.
 */
#include "lib/setup.hpp"

#include <thread>

#include "assistant/state.hpp"
#include "commands/sidebar_layout.hpp"
#include "logging/log.hpp"
#include "logging/panic.hpp"
#include "saved_scripts/store.hpp"
#include "secrets/keychain.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace pelmora {

namespace {
// A failure after the setup step returned ends the process as a failure inside it would.
[[noreturn]] void fail_setup(const std::string& reason) {
  // Logged with the same words `setup_app` uses, so early and late failures look alike in the log.
  log::error(log::target::app, "startup failed: {}", reason);
  panic(fmt::format("Failed to setup app: error encountered during setup hook: {}", reason));
}

Status setup_steps(Shell& shell) {
  // A missing log folder is not fatal at this point: the start-up line then shows "unknown" with
  // the reason.
  const auto logs = log_dir();
  const auto logs_text = logs.ok() ? logs->string() : fmt::format("unknown ({})", logs.error().display());
  log::info(log::target::logging, "Pelmora {} starting on {} {} ({} build); logs in {}", shell.context().version,
            "linux", "x86_64", "release", logs_text);

  // The `std::thread` constructor throws `std::system_error` when no thread can be started. The
  // thread gets a shared pointer, which keeps the shell alive through its sleep.
  try {
    std::thread(show_window_watchdog, shell.shared_from_this()).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }

  PELMORA_TRY(auto config, config_dir());
  PELMORA_TRY(auto state, load_app_state_files(config));
  if (keychain_readiness_known()) {
    PELMORA_CHECK(choose_secret_store(*state, config, keychain_ready()));
  } else {
    // The keychain has not answered yet (it is asked on its own thread since the process started). The
    // page loads meanwhile; its commands wait until the secret store is chosen, so every command sees
    // the settled choice.
    shell.hold_commands();
    // The wait happens on this thread so that the main thread stays free to load the page. The
    // captures are copies, because `setup_steps` returns before they are used.
    std::thread([shell = shell.shared_from_this(), state, config] {
      set_current_thread_name("keychain-wait");
      const auto& failure = keychain_ready();
      // The store is chosen before the commands are released; the other way round, a command could
      // run with no store settled. `failure` is copied into the closure, although it is a
      // reference outside.
      run_on_main([shell, state, config, failure] {
        auto chosen = choose_secret_store(*state, config, failure);
        if (!chosen.ok()) fail_setup(chosen.error().display());
        shell->release_commands();
      });
    }).detach();
  }
  // The state is registered even while the store is still undecided; holding the commands covers
  // that gap.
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
  // Checked only once, after the sleep: a window already shown ends the thread without a log line.
  if (shell->window_visible()) return;
  log::warn(log::target::app, "the page didn't show the window in time; showing it");
  shell->show_window();
}

}  // namespace pelmora
