#pragma once
// The Assistant's shared state: its working folder, the bridge to the shell, and its data-sharing policy.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/app_handle.hpp"

namespace pelmora {

struct AssistantPolicy {
  std::vector<std::string> values_connections;
  std::vector<std::string> allowed_connections;
  bool indexes = false;
  bool values = false;
};

// How the Assistant reaches the shell: events to every web view (and, with sessions, a session's
// "assistant" client).
class AssistantHost {
 public:
  explicit AssistantHost(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) { app_->emit(event, payload); }

 private:
  std::shared_ptr<AppHandle> app_;
};

struct AssistantState {
  AssistantState(std::filesystem::path workdir, AssistantHost host) : workdir(std::move(workdir)), host(std::move(host)) {}
  std::filesystem::path workdir;  // {data}/assistant, created when first needed
  AssistantHost host;
  std::mutex mutex;
  AssistantPolicy policy;
};

}  // namespace pelmora
