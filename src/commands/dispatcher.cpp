/*
 * Looks a request up by command name and answers it, either before dispatch returns or from a
 * detached task. Arguments are read inside the body, so an unreadable one surfaces as ArgError and
 * its text becomes the rejection.
 */
#include "commands/dispatcher.hpp"

#include "logging/panic.hpp"

namespace pelmora {

// Adding a name again replaces its earlier entry.
void CommandTable::add(std::string name, Entry entry) { entries_[std::move(name)] = std::move(entry); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

void send_reply(Responder& responder, Reply reply) {
  if (!reply.ok) responder.reject(std::move(reply.value));
  else if (reply.text) responder.resolve(std::move(*reply.text));
  else responder.resolve(std::move(reply.value));
}

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

namespace {
// A coroutine function, not a capturing lambda: the frame owns its parameters for the task's whole life.
Task<void> run_command_task(CommandTable::TaskBody body, std::shared_ptr<Call> call) {
  // Taken before the body runs, so the answer can still be sent after the body has thrown.
  auto responder = call->take_responder();
  std::optional<Reply> r;
  std::optional<std::string> arg_failure;
  try {
    r = co_await body(call);
  } catch (const ArgError& e) {
    arg_failure = e.what();
  }
  if (arg_failure) responder.reject(*arg_failure);
  else send_reply(responder, std::move(*r));
}
}  // namespace

bool CommandTable::dispatch(IpcRequest request, const ManagedStates& states, std::shared_ptr<AppHandle> app) const {
  auto it = entries_.find(request.command);
  if (it == entries_.end()) {
    request.responder.reject(fmt::format("Command {} not found", request.command));
    return false;
  }
  if (it->second.at_once) {
    Call call(std::move(request), states, std::move(app));
    auto responder = call.take_responder();
    try {
      send_reply(responder, it->second.at_once(call));
    } catch (const ArgError& e) {
      responder.reject(e.what());
    }
    return true;
  }
  // Shared ownership keeps the call alive after dispatch returns; the at-once path can use a
  // local.
  auto call = std::make_shared<Call>(std::move(request), states, std::move(app));
  spawn_detached(run_command_task(it->second.task, std::move(call)));
  return true;
}

}  // namespace pelmora
