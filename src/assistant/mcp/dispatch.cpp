/*
 * Answers one JSON-RPC message for one conversation. handle_mcp_request filters out malformed
 * messages and notifications and picks the method; tools_call then takes a tool through its
 * arguments, the sharing policy, the user's approval, the database client and the timed run, in
 * that order. Protocol mistakes become JSON-RPC errors, while refusals and failures of a known
 * tool become ordinary results with isError set. Progress goes to the host as states of one step
 * for each call, beside the reply to the agent.
 */
#include "assistant/mcp/dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include <fmt/format.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "assistant/http/server.hpp"
#include "assistant/state.hpp"
#include "assistant/tools/step.hpp"
#include "assistant/tools/text.hpp"
#include "assistant/tools/tools.hpp"
#include "runtime/first_of.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace pelmora {

namespace {

using Json = nlohmann::ordered_json;

// Atomic because calls may read it on one thread while another sets it. 20000 ms is 20 seconds.
std::atomic<std::int64_t> g_tool_limit_ms{20000};

constexpr std::string_view kInstructions =
    "Read-only access to one PostgreSQL database in Pelmora. list_tables lists what is there; describe_table gives a "
    "table's columns, types and keys (no values); explain shows a plan without running it; count counts rows; dry_run "
    "runs a query and reports its row count and columns; query returns row values and may ask the user first. "
    "Everything runs in a read-only transaction: nothing can write.";
constexpr std::string_view kNotShared = "not shared with the Assistant";
constexpr std::string_view kDeclined =
    "The user declined to share row values. Work from table and column names and types, or ask them.";
constexpr std::string_view kClosed = "The connection to the database was closed.";
constexpr std::string_view kTimedOut = "The operation timed out.";

// Wraps a text in the one-item content array of an MCP tool result. Error texts pass through the
// same cut as normal output.
Json tool_result(std::string_view text, bool is_error) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = cut_text(text, 20480);
  Json r = Json::object();
  r["content"] = Json::array({std::move(item)});
  r["isError"] = is_error;
  return r;
}

// Gives the client's protocolVersion back when it is a string, and falls back to
// kMcpProtocolVersion when it is absent or of another type.
Json initialize_result(const Json& params) {
  Json r = Json::object();
  const Json* version = nullptr;
  if (params.is_object())
    if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) version = &*it;
  r["protocolVersion"] = version ? *version : Json(std::string(kMcpProtocolVersion));
  Json capabilities = Json::object();
  capabilities["tools"] = Json::object();
  r["capabilities"] = std::move(capabilities);
  Json info = Json::object();
  info["name"] = "pelmora";
  info["version"] = "0.1.0";
  r["serverInfo"] = std::move(info);
  r["instructions"] = std::string(kInstructions);
  return r;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The default value is a refusal. The note says why values were allowed and ends up in the call's
// approval_note.
struct RowValues {
  bool allowed = false;
  std::string note;
};

// Whether row values may be read for this call, asking the user when the policy does not say so.
Task<RowValues> allow_row_values(AssistantState& state, const Conversation& conversation, std::uint64_t limit) {
  const auto policy = state.policy_copy();
  if (policy.values) co_return RowValues{true, "row values on"};
  auto always = fmt::format("always allowed on {}", conversation.connection_name);
  if (contains(policy.values_connections, conversation.connection_id)) co_return RowValues{true, always};
  {
    // A conversation that is no longer open is refused without asking. Each lock here has its own
    // scope and is released before the co_await below, since a std::mutex must be unlocked by the
    // thread that locked it and a coroutine may resume on another.
    std::lock_guard lock(state.conversations_mutex);
    if (!state.conversations.contains(conversation.agent_session_id)) co_return RowValues{};
  }
  const auto request_id = new_uuid_v4();
  auto channel = std::make_shared<ApprovalChannel>();
  {
    // Registered before the event goes out, because AssistantState::answer looks the request up by
    // its id and an answer could come at once.
    std::lock_guard lock(state.approvals_mutex);
    state.approvals[request_id] =
        PendingApproval{conversation.agent_session_id, std::make_shared<ApprovalSender>(channel)};
  }
  Json payload = Json::object();
  payload["agentSessionId"] = conversation.agent_session_id;
  payload["requestId"] = request_id;
  payload["tool"] = "query";
  payload["database"] = conversation.database;
  payload["table"] = nullptr;
  payload["limit"] = limit;
  payload["provider"] = conversation.agent == AgentKind::Claude ? "Anthropic" : "OpenAI";
  state.host.emit("assistant-approval", payload);
  // The user's thinking time does not count against the tool time limit, whose timer starts only
  // in run_tool_limited.
  const auto choice = co_await channel->receive();
  if (choice == ApprovalChoice::Once) co_return RowValues{true, "allowed once"};
  // AssistantState::answer has already put the connection on the policy's list before it sends
  // this choice, so here it only has to allow the current call. Whatever is neither Once nor
  // Always counts as a refusal.
  if (choice == ApprovalChoice::Always) co_return RowValues{true, std::move(always)};
  co_return RowValues{};
}

// Without a newline, find gives npos and the whole text is taken. "a\r\nb" gives "a".
std::string first_line(std::string_view text) {
  auto line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// Runs the tool under the time limit; none when the limit ran out first.
Task<std::optional<ToolResult>> run_tool_limited(ToolCall call) {
  // The limit is read for each call, so a changed value applies from the next call on.
  asio::steady_timer timer(co_await asio::this_coro::executor, tool_time_limit());
  boost::system::error_code ec;
  auto outcome =
      co_await first_of(run_tool(std::move(call)), timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

// The reference parameters point into the frame of handle_mcp_request, which awaits this task and
// so keeps them alive.
Task<Json> tools_call(const Json& params, AssistantState& state, std::shared_ptr<Conversation> conversation,
                      const Json& id) {
  const Json* name = nullptr;
  if (params.is_object())
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = &*it;
  if (name == nullptr) co_return http::jsonrpc_reply(id, -32602, "Missing tool name");
  // params is known to be an object here, since otherwise name would still be null. Arguments of
  // any other type than an object are treated as absent.
  Json arguments = Json::object();
  if (auto it = params.find("arguments"); it != params.end() && it->is_object()) arguments = *it;
  const auto tool = tool_by_name(name->get_ref<const std::string&>());
  if (!tool)
    co_return http::jsonrpc_reply(id, -32602, fmt::format("Unknown tool: {}", name->get_ref<const std::string&>()));

  // From here on each return is preceded by a final state for this step, so that the host does not
  // show it as still running. Keep that pairing when adding an exit.
  auto step = new_tool_step(conversation->agent_session_id, *tool, arguments, state.host);
  auto answer = [&id](std::string_view text, bool is_error) {
    Json r = Json::object();
    r["jsonrpc"] = "2.0";
    r["id"] = id;
    r["result"] = tool_result(text, is_error);
    return r;
  };

  ToolCall call;
  call.tool = *tool;
  call.database = conversation->database;
  // What the step's label names: the database alone, or database and table for the two tools that
  // need one. With database "shop", no table argument and a conversation on "orders", it becomes
  // "shop.orders".
  std::string target = conversation->database;
  if (*tool == AssistantTool::DescribeTable || *tool == AssistantTool::Count) {
    call.table = string_argument(arguments, "table");
    if (!call.table) call.table = conversation->table;
    if (!call.table) {
      emit_assistant_step(step, StepState::Error, tool_step_label(*tool, target).failed, "table is required");
      co_return answer("The table argument is required.", true);
    }
    target = fmt::format("{}.{}", conversation->database, *call.table);
  }
  const auto labels = tool_step_label(*tool, target);

  // One copy serves the sharing check, the index check and the choice of error text.
  // allow_row_values takes a fresh copy of its own.
  const auto policy = state.policy_copy();
  if (!contains(policy.allowed_connections, conversation->connection_id)) {
    emit_assistant_step(step, StepState::Denied, labels.running, kNotShared);
    co_return answer("This connection isn't shared with the Assistant.", true);
  }
  // Only explain is refused outright without this setting; other tools run and find it in
  // call.indexes.
  if (*tool == AssistantTool::Explain && !policy.indexes) {
    emit_assistant_step(step, StepState::Denied, labels.running, kNotShared);
    co_return answer("Indexes and query plans aren't shared with the Assistant.", true);
  }
  // Sent before any approval is asked for, so the step is already visible while the user decides.
  emit_assistant_step(step, StepState::Run, labels.running, "");
  call.indexes = policy.indexes;
  // Server messages can quote row values; while those are not shared, only the classes that never
  // do reach the agent whole.
  const bool values_shared = policy.values || contains(policy.values_connections, conversation->connection_id);
  call.errors = values_shared ? ErrorText::Full : ErrorText::WithoutValues;
  if (*tool == AssistantTool::Query) {
    call.limit = limit_argument(arguments);
    auto values = co_await allow_row_values(state, *conversation, call.limit);
    if (!values.allowed) {
      emit_assistant_step(step, StepState::Denied, "Reading row values", "denied by you");
      co_return answer(kDeclined, true);
    }
    call.approval_note = std::move(values.note);
    // Once the user or the policy has allowed row values for this query, its error messages may
    // quote them too.
    call.errors = ErrorText::Full;
  }
  // Moved only now, after the table and limit have been read from it.
  call.arguments = std::move(arguments);
  // Fetched after the approval, so a connection that was closed while the user was deciding is
  // noticed here.
  call.client = co_await state.host.session_client(conversation->session_id, conversation->database);
  if (!call.client) {
    emit_assistant_step(step, StepState::Error, labels.failed, kClosed);
    co_return answer(kClosed, true);
  }
  auto result = co_await run_tool_limited(std::move(call));
  // Two failures are told apart: an empty outer optional means the time ran out, a result without
  // output means the tool itself failed and explains why in error.
  if (!result) {
    emit_assistant_step(step, StepState::Error, labels.failed, kTimedOut);
    co_return answer(kTimedOut, true);
  }
  if (!result->output) {
    emit_assistant_step(step, StepState::Error, labels.failed, result->error);
    co_return answer(result->error, true);
  }
  const auto& out = *result->output;
  // The tool's own label wins over the standard one. The step shows just the first line, while the
  // agent gets the text up to the cut in tool_result.
  emit_assistant_step(step, StepState::Ok, out.label.value_or(labels.finished), out.meta, first_line(out.text));
  co_return answer(out.text, false);
}

}  // namespace

std::chrono::milliseconds tool_time_limit() { return std::chrono::milliseconds(g_tool_limit_ms.load()); }
void set_tool_time_limit_for_tests(std::chrono::milliseconds limit) { g_tool_limit_ms.store(limit.count()); }

// Takes integers and decimal strings with an optional sign. "+30" gives 30, "-5" gives 1, 200
// gives 50, and "abc" or 10.5 leave the default of 20.
std::uint64_t limit_argument(const Json& arguments) {
  std::int64_t value = 20;
  const auto it = arguments.is_object() ? arguments.find("limit") : arguments.end();
  if (arguments.is_object() && it != arguments.end()) {
    // An unsigned number above the int64 maximum would change its value in the conversion, so it
    // is passed over: 9223372036854775807 gives 50, one more gives 20.
    if (it->is_number_integer() &&
        !(it->is_number_unsigned() &&
          it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      value = it->get<std::int64_t>();
    } else if (it->is_string()) {
      std::string_view text = trim_whitespace(it->get_ref<const std::string&>());
      bool negative = false;
      if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
      }
      std::int64_t parsed = 0;
      bool good = !text.empty();
      for (char c : text) {
        const int d = c - '0';
        // Tests for overflow before multiplying. With parsed at 922337203685477580 a final 7 still
        // fits and an 8 does not. As the digits build a positive number, negating it afterwards
        // cannot overflow.
        if (c < '0' || c > '9' || parsed > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
          good = false;
          break;
        }
        parsed = parsed * 10 + d;
      }
      if (good) value = negative ? -parsed : parsed;
    }
  }
  // Takes in zero and negative numbers as well, so the cast below never sees one.
  if (value < 2) return 1;
  if (value > 50) return 50;
  return static_cast<std::uint64_t>(value);
}

Task<std::optional<Json>> handle_mcp_request(Json message, std::shared_ptr<AssistantState> state,
                                             std::shared_ptr<Conversation> conversation) {
  if (!message.is_object()) co_return http::jsonrpc_reply(nullptr, -32600, "Invalid Request");
  std::optional<Json> id;
  // Kept as an optional to tell an absent id from a null one: an explicit null still gets a reply,
  // with a null id.
  if (auto it = message.find("id"); it != message.end()) id = *it;
  const auto method_it = message.find("method");
  if (method_it == message.end() || !method_it->is_string()) {
    if (!id) co_return std::nullopt;
    co_return http::jsonrpc_reply(*id, -32600, "Invalid Request");
  }
  // Leaves before the method is looked at, so a tools/call without an id never runs a tool.
  if (!id) co_return std::nullopt;
  // Refers into message, which therefore must stay unmoved for the rest of the function.
  const auto& method = method_it->get_ref<const std::string&>();
  Json params = nullptr;
  if (auto it = message.find("params"); it != message.end()) params = *it;
  auto wrap = [&id](Json result) {
    Json r = Json::object();
    r["jsonrpc"] = "2.0";
    r["id"] = *id;
    r["result"] = std::move(result);
    return r;
  };
  if (method == "ping") co_return wrap(Json::object());
  if (method == "initialize") co_return wrap(initialize_result(params));
  if (method == "tools/list") {
    Json r = Json::object();
    r["tools"] = tool_definitions();
    co_return wrap(std::move(r));
  }
  if (method == "tools/call") co_return co_await tools_call(params, *state, std::move(conversation), *id);
  co_return http::jsonrpc_reply(*id, -32601, fmt::format("Method not found: {}", method));
}

}  // namespace pelmora
