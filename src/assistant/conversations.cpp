/*
 * Opens conversations from the page's input and later stops or closes them. Starting checks the
 * request, fills gaps from the agent's own settings, makes sure the tool server runs, and only
 * then publishes a Conversation in the shared map under its new id. Stop and close both go through
 * close_conversation, which empties the turn slot and denies pending approvals; close also takes
 * the conversation out of the map first. The map and the approvals each have their own mutex in
 * AssistantState, while a turn slot is guarded by its conversation's turn_mutex.
 */
#include "assistant/conversations.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "assistant/agents/agent_process.hpp"
#include "assistant/agents/stream.hpp"
#include "assistant/detect/settings.hpp"
#include "assistant/mcp/tool_server.hpp"
#include "json/read.hpp"
#include "logging/log.hpp"
#include "util/uuid.hpp"

namespace pelmora {

namespace {

using Json = nlohmann::ordered_json;

// Treats an empty string like a missing value, so that an empty model or effort still falls back
// to the agent's settings.
std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

AgentKind read_agent(const Json& v) {
  const auto s = json::read_string(v);
  if (s == "claude") return AgentKind::Claude;
  if (s == "codex") return AgentKind::Codex;
  json::unknown_variant(s, {"claude", "codex"});
}

Purpose read_purpose(const Json& v) {
  const auto s = json::read_string(v);
  if (s == "chat") return Purpose::Chat;
  if (s == "inline") return Purpose::Inline;
  json::unknown_variant(s, {"chat", "inline"});
}

std::optional<std::string> opt_text(const Json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  return json::read_string(*v);
}

}  // namespace

AssistantStartInput read_start_input(const Json& value) {
  AssistantStartInput in;
  if (value.is_array()) {
    // Only model and effort, the last two positions, may be left off, hence 9 to 11 elements.
    // Table, server version and resume id may be null but must keep their places, or the later
    // values would shift.
    if (value.size() < 9 || value.size() > 11)
      json::invalid_length(value.size(), "struct AssistantStartInput with 11 elements");
    in.agent = read_agent(value[0]);
    in.purpose = read_purpose(value[1]);
    in.connection_id = json::read_string(value[2]);
    in.connection_name = json::read_string(value[3]);
    in.session_id = json::read_string(value[4]);
    in.database = json::read_string(value[5]);
    in.table = opt_text(&value[6]);
    in.server_version = opt_text(&value[7]);
    in.resume_id = opt_text(&value[8]);
    if (value.size() > 9) in.model = opt_text(&value[9]);
    if (value.size() > 10) in.effort = opt_text(&value[10]);
    return in;
  }
  const json::Record r(value, "AssistantStartInput");
  in.agent = read_agent(r.required("agent"));
  in.purpose = read_purpose(r.required("purpose"));
  in.connection_id = json::read_string(r.required("connectionId"));
  in.connection_name = json::read_string(r.required("connectionName"));
  in.session_id = json::read_string(r.required("sessionId"));
  in.database = json::read_string(r.required("database"));
  const Json* table = r.find("table");
  const Json* collection = r.find("collection");
  // Both keys fill the same field, so input carrying the two together is rejected as a duplicate
  // rather than silently preferring one.
  if (table && collection) json::duplicate_field("table");
  in.table = opt_text(table ? table : collection);
  in.server_version = opt_text(r.find("serverVersion"));
  in.resume_id = opt_text(r.find("resumeId"));
  in.model = opt_text(r.find("model"));
  in.effort = opt_text(r.find("effort"));
  return in;
}

Task<Result<std::string>> assistant_start(std::shared_ptr<AssistantState> state, AssistantStartInput input) {
  const auto policy = state->policy_copy();
  // This check comes before the session lookup, so a connection that isn't shared is refused
  // without touching its session.
  if (std::find(policy.allowed_connections.begin(), policy.allowed_connections.end(), input.connection_id) ==
      policy.allowed_connections.end())
    co_return AppError::assistant("This connection isn't shared with the Assistant.");
  if (input.database.empty()) co_return AppError::invalid_input("database is required");
  if (!co_await state->host.session_client(input.session_id, input.database))
    co_return AppError::not_connected(input.session_id);
  const auto settings = read_agent_settings(input.agent);
  auto model = non_empty(input.model);
  if (!model) model = settings.model;
  auto effort = non_empty(input.effort);
  if (!effort) effort = settings.effort;
  // Checked after the fallback on purpose: a name taken from the agent's settings has to pass the
  // same test as one sent by the page.
  if (model && !is_valid_model_name(*model)) co_return AppError::invalid_input("that model name isn't valid");
  if (effort && !is_valid_effort_name(*effort)) co_return AppError::invalid_input("that effort level isn't valid");
  std::error_code ec;
  std::filesystem::create_directories(state->workdir, ec);
  if (ec) co_return AppError::io_from(ec);
  // The server has to be up before a conversation exists; if it can't start, the error is returned
  // and nothing has been added to the map.
  auto port = co_await start_tool_server(state);
  if (!port.ok()) co_return port.take_error();

  auto c = std::make_shared<Conversation>();
  c->agent_session_id = new_uuid_v4();
  c->bearer_token = new_bearer_token();
  c->connection_id = input.connection_id;
  c->connection_name = input.connection_name;
  c->session_id = input.session_id;
  c->database = input.database;
  c->table = non_empty(input.table);
  c->server_version = input.server_version;
  c->model = model;
  c->effort = effort;
  c->agent = input.agent;
  c->purpose = input.purpose;
  c->set_cli_session_id(non_empty(input.resume_id));
  log::info(log::target::assistant, "Assistant conversation {} opened with {} on \"{}\" ({}), database {}",
            c->agent_session_id, agent_display_name(c->agent), c->connection_name, c->connection_id, c->database);
  {
    std::lock_guard lock(state->conversations_mutex);
    // Published last, once each field is set, so whoever finds the conversation in the map never
    // sees it half filled.
    state->conversations[c->agent_session_id] = c;
  }
  co_return c->agent_session_id;
}

// Works in three steps: empty the turn slot under turn_mutex, deny this conversation's approvals,
// then report the end of the turn. The locals carry what was taken out of shared state, so the
// slow or outward-facing work runs with no lock held.
Task<void> close_conversation(AssistantState& state, std::shared_ptr<Conversation> conversation, bool closing) {
  std::shared_ptr<AgentProcess> process;
  bool had_turn = false;
  {
    auto guard = co_await conversation->turn_mutex.lock();
    auto& slot = conversation->turn;
    had_turn = slot.active_turn.has_value();
    slot.active_turn.reset();
    // An idle process stays in its slot when the user merely stops, because there is no turn to
    // end. It is taken when a turn was running or the conversation is closing.
    if (had_turn || closing) {
      process = std::move(slot.process);
      slot.process.reset();
    }
  }
  if (process) {
    log::info(log::target::assistant_agents, "stopping {}; conversation {}", agent_display_name(conversation->agent),
              conversation->agent_session_id);
    reap_in_background(std::move(process->child));
    process.reset();
  }
  std::vector<std::pair<std::string, std::shared_ptr<ApprovalSender>>> closed;
  {
    std::lock_guard lock(state.approvals_mutex);
    for (auto it = state.approvals.begin(); it != state.approvals.end();) {
      if (it->second.agent_session_id == conversation->agent_session_id) {
        // The senders are moved out here and answered after the lock is released, so neither
        // waking a waiting tool call nor emitting to the page happens under approvals_mutex.
        closed.emplace_back(it->first, std::move(it->second.sender));
        it = state.approvals.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [request_id, sender] : closed) {
    // If an answer was already given, the channel keeps that one and this denial has no effect;
    // the page is still told that the request is closed.
    sender->send(ApprovalChoice::Deny);
    Json payload = Json::object();
    payload["requestId"] = request_id;
    state.host.emit("assistant-approval-closed", payload);
  }
  // Sent only if a turn was active at the start, so stopping an idle conversation reports no turn
  // end. It follows the approval events.
  if (had_turn) emit_turn_end(state, conversation->agent_session_id, std::nullopt, true);
}

Task<Status> assistant_stop(std::shared_ptr<AssistantState> state, std::string agent_session_id) {
  PELMORA_CO_TRY(auto conversation, state->find_conversation(agent_session_id));
  // Passing false leaves the conversation in the map, so it can take further turns.
  co_await close_conversation(*state, conversation, false);
  co_return ok_status();
}

Task<Status> assistant_close(std::shared_ptr<AssistantState> state, std::string agent_session_id) {
  std::shared_ptr<Conversation> conversation;
  {
    std::lock_guard lock(state->conversations_mutex);
    if (auto it = state->conversations.find(agent_session_id); it != state->conversations.end()) {
      // Taking the entry out under the lock gives the teardown to a single caller. A second close,
      // or one with an unknown id, finds nothing and returns success.
      conversation = std::move(it->second);
      state->conversations.erase(it);
    }
  }
  if (!conversation) co_return ok_status();
  co_await close_conversation(*state, conversation, true);
  log::info(log::target::assistant, "Assistant conversation {} closed", agent_session_id);
  co_return ok_status();
}

}  // namespace pelmora
