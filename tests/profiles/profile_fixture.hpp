#pragma once
// A loaded AppState in a fresh configuration folder, on the encrypted-file secret store, with the log
// written to a folder of its own; and a way to call the real command table.
#include <future>

#include "json/read.hpp"
#include "lib/commands.hpp"
#include "logging/logger.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace pelmora::testing {

class NullApp : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  Result<Unit> open_path(const std::filesystem::path&) override { return Unit{}; }
};

struct Answer {
  bool ok;
  Json value;
};

class ProfileFixture {
 public:
  ProfileFixture() {
    log::install_file_logger(logs / "logs");
    reload();
  }
  ~ProfileFixture() { log::uninstall_logger(); }

  // Loads the state again from the same folder, as a restart does.
  void reload() {
    auto loaded = load_app_state(config.path(), std::string("no keychain in this test"));
    if (!loaded.ok()) throw std::runtime_error(loaded.error().display());
    state = std::move(loaded).value();
    states = std::make_unique<ManagedStates>();
    states->manage(state);
  }

  Answer call(const std::string& name, Json payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    IpcRequest r;
    r.command = name;
    r.payload = std::move(payload);
    r.responder = Responder([promise](bool ok, Json v) { promise->set_value(Answer{ok, std::move(v)}); });
    table->dispatch(std::move(r), *states, std::make_shared<NullApp>());
    return future.get();
  }

  std::string log_text() const { return slurp(logs / "logs" / "pelmora.log"); }
  std::string file_text() const { return slurp(config / "connections.json"); }

  TempDir config;
  TempDir logs;
  std::shared_ptr<AppState> state;
  std::unique_ptr<ManagedStates> states;
  std::shared_ptr<const CommandTable> table = build_command_table();
};

}  // namespace pelmora::testing
