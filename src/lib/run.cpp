#include "lib/run.hpp"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "lib/commands.hpp"
#include "lib/setup.hpp"
#include "logging/log.hpp"
#include "logging/log_line.hpp"
#include "logging/logger.hpp"
#include "logging/panic.hpp"
#include "pg/connect/session_config.hpp"
#include "runtime/allocator.hpp"
#include "secrets/keychain.hpp"
#include "shell/shell.hpp"
#include "shell/startup_trace.hpp"
#include "util/paths.hpp"

namespace pelmora {

void run(int argc, char** argv) {
  startup_mark("main");
  tune_allocator();
  log::local_utc_offset_once();
  install_panic_hook();
  set_current_thread_name("main");
  // The driver must never pick up PG* variables behind a profile's back; the environment is changed
  // here, before any other thread exists.
  scrub_driver_environment();
  set_web_process_environment();
  // Whether the keychain answers is asked over D-Bus, which can take a while (a session bus started on
  // demand, a slow Secret Service): it is asked at once on a thread of its own while the window and
  // the web view are built. The setup step waits for the answer before it chooses the secret store, so
  // no command ever sees another choice.
  std::thread([] {
    set_current_thread_name("keychain-check");
    (void)keychain_ready();
  }).detach();

  // The logging output: the rotating file in the log folder.
  try {
    auto logs = log_dir();
    if (!logs.ok()) throw std::runtime_error(logs.error().display());
    log::install_file_logger(*logs);
  } catch (const std::exception& e) {
    panic(fmt::format("error while running pelmora application: {}", e.what()));
  }

  const auto options = shell_options_from(argc, argv);
  auto commands = build_command_table();
  auto context = build_app_context_on_thread();
  auto shell = Shell::create(std::move(context), std::move(commands), options);

  const int status = shell->run([](Shell& s) {
    auto ok = setup_app(s);
    if (!ok.ok())
      panic(fmt::format("Failed to setup app: error encountered during setup hook: {}", ok.error().display()));
  });
  log::info(log::target::app, "Pelmora exiting");
  log::flush();
  // Nothing is torn down: every persisted file was written when it changed.
  std::_Exit(status);
}

}  // namespace pelmora
