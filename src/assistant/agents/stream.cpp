/*
 * Turns what an agent process prints into the assistant's events. A reader coroutine takes its
 * output line by line, parses each as JSON, lets ClaudeLines or CodexLines translate the record
 * into queued ReaderEvents, and hands the queue out under the conversation's turn mutex. The
 * generation number a reader was started with decides whether it still owns the turn slot; a
 * reader whose process was replaced stops without emitting. When the output ends, the process is
 * taken out of the slot, and a turn still active is closed with the best error text at hand.
 */
#include "assistant/agents/stream.hpp"

#include <array>

#include <fmt/format.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "assistant/agents/agent_process.hpp"
#include "assistant/state.hpp"
#include "json/read.hpp"
#include "logging/log.hpp"
#include "runtime/first_of.hpp"
#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A missing key, a value that is not a string and a parent that is not an object all give none, so
// callers can probe records of any shape without throwing.
std::optional<std::string> str(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
const Json& member(const Json& object, const char* key) {
  // The static null gives a missing member something to refer to after the call, so lookups can be
  // nested. A found member is a reference into the object, which must outlive it.
  static const Json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

std::string random_simple_uuid() {
  auto token = new_bearer_token();
  return token.substr(0, 32);
}

ReaderEvent text_event(std::string block_id, std::string text, bool done) {
  return ReaderEvent{ReaderEvent::Kind::Text, std::move(block_id), std::move(text), done, std::nullopt};
}

// Reads lines of any length; none at the end of the output, a read error or a line that is not UTF-8.
class LineReader {
 public:
  explicit LineReader(asio::posix::stream_descriptor& in) : in_(in) {}
  Task<std::optional<std::string>> next() {
    for (;;) {
      // The search goes on where the last one stopped, so a long line arriving in many pieces is
      // not scanned from its start again. After 8192 bytes without a line feed, the next search
      // begins at 8192.
      const auto lf = pending_.find('\n', scanned_);
      if (lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that is not UTF-8 ends the reading for good. The caller cannot tell this from the
        // end of the output and goes on to finish_agent_process.
        if (!is_valid_utf8(line)) co_return std::nullopt;
        co_return line;
      }
      scanned_ = pending_.size();
      // A last line without a line feed is still returned, once; the call after it finds nothing
      // pending and gives none.
      if (ended_) {
        if (pending_.empty() || !is_valid_utf8(pending_)) co_return std::nullopt;
        std::string line = std::move(pending_);
        pending_.clear();
        co_return line;
      }
      boost::system::error_code ec;
      // The end of the stream arrives as an error code instead of an exception. Bytes read are
      // appended before ended_ is set, so they are still split into lines.
      const auto n = co_await in_.async_read_some(asio::buffer(buf_), asio::redirect_error(asio::use_awaitable, ec));
      pending_.append(buf_.data(), n);
      if (ec) ended_ = true;
    }
  }

 private:
  // Only a reference: the stream must outlive the reader. The read_*_stream coroutines own it in
  // their frames.
  asio::posix::stream_descriptor& in_;
  std::array<char, 8192> buf_{};
  std::string pending_;
  std::size_t scanned_ = 0;
  bool ended_ = false;
};

// Hands the queued events out under the turn slot; false when this reader's process is gone.
Task<bool> dispatch(AssistantState& state, Conversation& conversation, std::uint64_t generation,
                    std::vector<ReaderEvent>& queue) {
  // assistant_send holds this mutex until it has recorded the active turn, so the events of a
  // fresh process wait here and cannot overtake that.
  auto guard = co_await conversation.turn_mutex.lock();
  auto& slot = conversation.turn;
  // With a reader started as generation 3 and a slot now at 4, the queued events belong to a
  // replaced process and are dropped.
  if (!slot.process || slot.process_generation != generation) {
    queue.clear();
    co_return false;
  }
  for (auto& e : queue) {
    switch (e.kind) {
      case ReaderEvent::Kind::Text:
        emit_text_event(state, conversation.agent_session_id, e.block_id, e.text, e.done);
        break;
      case ReaderEvent::Kind::CliSession:
        conversation.set_cli_session_id(e.text);
        emit_cli_session_event(state, conversation.agent_session_id, e.text);
        break;
      case ReaderEvent::Kind::TurnEnd:
        // The turn is cleared before its end is announced, so a second end record finds no active
        // turn and emits nothing.
        if (slot.active_turn) {
          slot.active_turn.reset();
          emit_turn_end(state, conversation.agent_session_id, e.error, false);
        }
        break;
    }
  }
  queue.clear();
  co_return true;
}

// The output ended: the process leaves the slot; a turn still running ends with what the agent said last.
Task<void> finish_agent_process(AssistantState& state, Conversation& conversation, std::uint64_t generation,
                                std::optional<std::string> last_error) {
  std::shared_ptr<AgentProcess> process;
  bool turn_was_active = false;
  {
    // The lock covers only the change of the slot. The waits below can take seconds, and a new
    // message may start another process meanwhile; the moved-out pointer keeps this one alive
    // until the function returns.
    auto guard = co_await conversation.turn_mutex.lock();
    auto& slot = conversation.turn;
    if (!slot.process || slot.process_generation != generation) co_return;
    process = std::move(slot.process);
    slot.process.reset();
    turn_was_active = slot.active_turn.has_value();
    slot.active_turn.reset();
  }
  const auto name = agent_display_name(conversation.agent);
  const auto status = co_await process->child->wait_for(std::chrono::seconds(5));
  const auto status_text = status ? status->text() : std::string("still running after 5 s");
  // A child that still runs may keep its standard error open, so the extra wait, at most one
  // second, is made only after an exit.
  if (status) {
    // What the agent wrote last on standard error may still be in the pipe; its collector ends soon
    // after the process does.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(1));
    boost::system::error_code ec;
    (void)co_await first_of(process->stderr_tail->collected->wait(),
                            timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  }
  // An exit between turns is no error for the user, for example a Codex process ending after its
  // turn was completed. It is logged and no turn end is sent.
  if (!turn_was_active) {
    log::info(log::target::assistant_agents, "{} exited ({}); conversation {}", name, status_text,
              conversation.agent_session_id);
    co_return;
  }
  // The first text that is not empty wins: Codex's last error record, then the trimmed tail of
  // standard error, then a general sentence with the exit status if it is known.
  std::string error;
  if (conversation.agent == AgentKind::Codex && last_error) error = *last_error;
  if (error.empty()) error = std::string(trim_whitespace(utf8_lossy(process->stderr_tail->copy())));
  if (error.empty())
    error = status ? fmt::format("{} stopped unexpectedly ({}).", name, status_text)
                   : fmt::format("{} stopped unexpectedly.", name);
  // The agent's own words may repeat what it was given; its token never leaves the backend.
  error = hide_secret(std::move(error), conversation.bearer_token);
  // A byte offset moved one character at a time, so the cut never splits one: 500 characters of
  // two bytes each give 1000. Only the log line is cut; the event carries the whole text.
  std::size_t head = 0;  // the first 500 characters
  for (int chars = 0; head < error.size() && chars < 500; ++chars) head += decode_utf8_at(error, head).length;
  log::warn(log::target::assistant_agents, "{} exited mid-turn ({}); conversation {}: {}", name, status_text,
            conversation.agent_session_id, std::string_view(error).substr(0, head));
  emit_turn_end(state, conversation.agent_session_id, error, false);
}

}  // namespace

std::string hide_secret(std::string text, std::string_view secret) {
  // An empty secret would match at every position, and as each replacement makes the text longer,
  // the loop below would never end.
  if (secret.empty()) return text;
  // The search resumes behind the three stars just written. With the secret "abc", "xabcabc"
  // becomes "x***abc", is searched again from 4 and ends as "x******".
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

void emit_text_event(const AssistantState& state, const std::string& agent_session_id, const std::string& block_id,
                     const std::string& text, bool done) {
  // The three emitters share one event name, and the type field tells the payloads apart. The
  // ordered JSON type keeps the keys in the order written here.
  OJson p = OJson::object();
  p["type"] = "text";
  p["agentSessionId"] = agent_session_id;
  p["blockId"] = block_id;
  p["text"] = text;
  p["done"] = done;
  state.host.emit("assistant-event", p);
}

void emit_cli_session_event(const AssistantState& state, const std::string& agent_session_id, const std::string& id) {
  OJson p = OJson::object();
  p["type"] = "cli-session";
  p["agentSessionId"] = agent_session_id;
  p["cliSessionId"] = id;
  state.host.emit("assistant-event", p);
}

void emit_turn_end(const AssistantState& state, const std::string& agent_session_id, std::optional<std::string> error,
                   bool stopped) {
  OJson p = OJson::object();
  p["type"] = "turn-end";
  p["agentSessionId"] = agent_session_id;
  // Success is an explicit null, so the error key is present in either case.
  p["error"] = error ? OJson(*error) : OJson(nullptr);
  p["stopped"] = stopped;
  state.host.emit("assistant-event", p);
}

// Picks the most telling text: a result that is not blank, then the string entries of errors
// joined by line feeds, then the subtype, then a fixed sentence. Errors of "a", 3 and "b" give "a"
// and "b" on two lines.
std::string claude_result_error(const Json& record) {
  if (auto r = str(record, "result"); r && !trim_whitespace(*r).empty()) return *r;
  if (const auto& errors = member(record, "errors"); errors.is_array()) {
    std::string joined;
    bool any = false;
    for (const auto& e : errors)
      if (e.is_string()) {
        if (any) joined += '\n';
        joined += e.get<std::string>();
        any = true;
      }
    if (any) return joined;
  }
  if (auto s = str(record, "subtype")) return *s;
  return "Claude Code reported an error.";
}

// The message may itself be JSON. {"error":{"message":"limit"}} gives "limit", a top-level message
// is tried next, and text that does not parse is returned unchanged.
std::string codex_error_text(const std::string& message) {
  Json parsed;
  try {
    parsed = json::parse_text(message);
  } catch (const std::exception&) {
    return message;
  }
  const auto pointer = Json::json_pointer("/error/message");
  if (parsed.contains(pointer)) {
    const auto& v = parsed.at(pointer);
    return v.is_string() ? v.get<std::string>() : message;
  }
  if (auto m = str(parsed, "message")) return *m;
  return message;
}

// Follows one message through several records: message_start sets the id and empties the blocks,
// deltas grow the block at their index, and the stop sends it once more as done.
void ClaudeLines::line(const Json& record, std::vector<ReaderEvent>& out) {
  const auto type = str(record, "type");
  if (!type) return;
  if (*type == "system") {
    if (str(record, "subtype") == "init")
      if (auto id = str(record, "session_id"))
        out.push_back({ReaderEvent::Kind::CliSession, {}, *id, false, std::nullopt});
    return;
  }
  if (*type == "stream_event") {
    const auto& event = member(record, "event");
    // Stays 0 when the index is missing or negative. The JSON library keeps signed and unsigned
    // integers apart, hence the two branches.
    std::uint64_t index = 0;
    if (const auto& i = member(event, "index"); i.is_number_unsigned()) index = i.get<std::uint64_t>();
    else if (i.is_number_integer() && i.get<std::int64_t>() >= 0)
      index = static_cast<std::uint64_t>(i.get<std::int64_t>());
    const auto event_type = str(event, "type");
    if (!event_type) return;
    // Reads message_id_ and index when called. Id "m1" and index 2 give "m1-2"; before any
    // message_start the first part is "message".
    auto block_id = [&] { return fmt::format("{}-{}", message_id_.value_or("message"), index); };
    if (*event_type == "message_start") {
      auto id = str(member(event, "message"), "id").value_or(random_simple_uuid());
      // Remembered so that the complete "assistant" record of the same message is skipped later;
      // its text has already gone out piece by piece.
      streamed_.insert(id);
      message_id_ = std::move(id);
      // Blocks are keyed by index alone, so texts of the previous message must not stay for the
      // next one to grow.
      blocks_.clear();
    } else if (*event_type == "content_block_start") {
      const auto& block = member(event, "content_block");
      // Other kinds of block get no entry in blocks_, so their stop record finds nothing and sends
      // nothing.
      if (str(block, "type") != "text") return;
      auto text = str(block, "text").value_or("");
      blocks_[index] = text;
      if (!text.empty()) out.push_back(text_event(block_id(), std::move(text), false));
    } else if (*event_type == "content_block_delta") {
      const auto& delta = member(event, "delta");
      if (str(delta, "type") != "text_delta") return;
      // Events carry the whole text so far: the deltas "Hel" and "lo" send "Hel" and then "Hello".
      auto& text = blocks_[index];
      text += str(delta, "text").value_or("");
      out.push_back(text_event(block_id(), text, false));
    } else if (*event_type == "content_block_stop") {
      if (auto it = blocks_.find(index); it != blocks_.end()) out.push_back(text_event(block_id(), it->second, true));
    }
    return;
  }
  if (*type == "assistant") {
    const auto& message = member(record, "message");
    const auto id = str(message, "id");
    if (!id || streamed_.contains(*id)) return;
    const auto& content = member(message, "content");
    if (!content.is_array()) return;
    // The position counts blocks of every kind, so a text behind one other block gets the suffix
    // 1.
    for (std::size_t i = 0; i < content.size(); ++i)
      if (str(content[i], "type") == "text")
        out.push_back(text_event(fmt::format("{}-{}", *id, i), str(content[i], "text").value_or(""), true));
    return;
  }
  if (*type == "result") {
    const auto& is_error = member(record, "is_error");
    // A missing is_error, or one that is not a boolean, counts as success.
    const bool failed = is_error.is_boolean() && is_error.get<bool>();
    out.push_back({ReaderEvent::Kind::TurnEnd,
                   {},
                   {},
                   false,
                   failed ? std::optional(claude_result_error(record)) : std::nullopt});
  }
}

// Items arrive with their whole text, so nothing is accumulated here; only the last error is kept
// between records.
void CodexLines::line(const Json& record, std::vector<ReaderEvent>& out) {
  const auto type = str(record, "type");
  if (!type) return;
  if (*type == "thread.started") {
    if (auto id = str(record, "thread_id"))
      out.push_back({ReaderEvent::Kind::CliSession, {}, *id, false, std::nullopt});
  } else if (*type == "item.started" || *type == "item.updated" || *type == "item.completed") {
    const auto& item = member(record, "item");
    auto kind = str(item, "type");
    if (!kind) kind = str(item, "item_type");
    if (kind != "agent_message") return;
    auto text = str(item, "text").value_or("");
    // The prefix is new for each Codex process, which keeps equal item ids from different turns
    // apart: "1a2b3c4d" and "item_0" give "1a2b3c4d-item_0".
    const auto block = fmt::format("{}-{}", prefix_, str(item, "id").value_or("item"));
    // A completed item is sent even when empty, so that its block is marked done; unfinished ones
    // are sent only once they have text.
    if (*type == "item.completed") out.push_back(text_event(block, std::move(text), true));
    else if (!text.empty()) out.push_back(text_event(block, std::move(text), false));
  } else if (*type == "turn.completed") {
    out.push_back({ReaderEvent::Kind::TurnEnd, {}, {}, false, std::nullopt});
  } else if (*type == "turn.failed") {
    const auto& error = member(record, "error");
    std::string text;
    if (auto m = str(error, "message")) text = codex_error_text(*m);
    else if (error.is_string()) text = codex_error_text(error.get<std::string>());
    else if (last_error_) text = *last_error_;
    else text = "Codex couldn't finish the turn.";
    out.push_back({ReaderEvent::Kind::TurnEnd, {}, {}, false, text});
  } else if (*type == "error") {
    // An error record does not end the turn. Its text is kept for a turn.failed without details or
    // for finish_agent_process, and a later record without a message clears it.
    if (auto m = str(record, "message")) last_error_ = codex_error_text(*m);
    else last_error_.reset();
  }
}

namespace {
// A template because the two line classes share no base. It sets gone when the slot no longer
// belongs to this reader, and the caller then leaves the slot alone.
template <class Lines>
Task<std::optional<std::string>> read_lines(asio::posix::stream_descriptor& out, Lines& lines, AssistantState& state,
                                            Conversation& conversation, std::uint64_t generation, bool& gone) {
  LineReader reader(out);
  std::vector<ReaderEvent> queue;
  while (auto line = co_await reader.next()) {
    Json record;
    try {
      record = json::parse_text(*line);
    } catch (const std::exception&) {
      // Output that is not JSON is skipped and the reading goes on.
      continue;
    }
    lines.line(record, queue);
    if (!queue.empty() && !co_await dispatch(state, conversation, generation, queue)) {
      gone = true;
      co_return std::nullopt;
    }
  }
  co_return std::nullopt;
}
}  // namespace

// Runs detached, so it owns the stream and shares the state and conversation; the references
// passed on below stay valid as long as this frame lives.
Task<void> read_claude_stream(std::unique_ptr<asio::posix::stream_descriptor> out,
                              std::shared_ptr<AssistantState> state, std::shared_ptr<Conversation> conversation,
                              std::uint64_t generation) {
  ClaudeLines lines;
  bool gone = false;
  co_await read_lines(*out, lines, *state, *conversation, generation, gone);
  if (gone) co_return;
  co_await finish_agent_process(*state, *conversation, generation, std::nullopt);
}

Task<void> read_codex_stream(std::unique_ptr<asio::posix::stream_descriptor> out, std::string prefix,
                             std::shared_ptr<AssistantState> state, std::shared_ptr<Conversation> conversation,
                             std::uint64_t generation) {
  CodexLines lines(std::move(prefix));
  bool gone = false;
  co_await read_lines(*out, lines, *state, *conversation, generation, gone);
  if (gone) co_return;
  // By now the whole output has been read, so this is the last error Codex reported, if any.
  co_await finish_agent_process(*state, *conversation, generation, lines.last_error());
}

}  // namespace pelmora
