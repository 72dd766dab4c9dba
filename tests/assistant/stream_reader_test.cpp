// The agents' output records turned into reader events: recorded stream-json and JSON-lines
// transcripts, line by line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "assistant/agents/stream.hpp"

namespace pelmora::testing {
namespace {

// Events as "text|block|text|done", "session|id" and "end|error" (error "-" for none).
std::vector<std::string> shown(const std::vector<ReaderEvent>& events) {
  // Flattening events to strings lets a whole transcript be compared in one expectation, and a
  // failure prints readable text.
  std::vector<std::string> out;
  for (const auto& e : events) {
    switch (e.kind) {
      // The text is everything the block holds so far, not just the newest piece, and the last
      // field tells whether the block is finished.
      case ReaderEvent::Kind::Text: out.push_back(fmt::format("text|{}|{}|{}", e.block_id, e.text, e.done)); break;
      case ReaderEvent::Kind::CliSession: out.push_back("session|" + e.text); break;
      case ReaderEvent::Kind::TurnEnd: out.push_back("end|" + e.error.value_or("-")); break;
    }
  }
  return out;
}

// The expected events cover all lines of the transcript together, so a line that should yield
// nothing is checked by the absence of an extra entry.
struct Transcript {
  std::string name;
  std::vector<std::string> lines;
  std::vector<std::string> events;
};

// Block ids join the message id and the block index, as in m1-0. Deltas "A" and "B" show up as "A"
// and then "AB", and the block stop repeats "AB" as done. The complete assistant record for m1
// adds nothing, because that message was already streamed.
TEST(AgentStreams, ClaudeStreamJson) {
  // In the unannounced message m2 the tool item takes index 0, so the texts become m2-1 and m2-2,
  // the latter empty for want of a text field. A delta with no message start and index -1 falls
  // back to message-0. Error texts come from the strings in the errors list, a result that is not
  // blank, the subtype, or a fixed sentence when none is usable; " bad " keeps its spaces. An
  // is_error of "yes" is not true, so that turn ends without error.
  const std::vector<Transcript> cases = {
      {"partial messages, then the complete one of the same id",
       {R"({"type":"system","subtype":"init","session_id":"s-1","tools":[]})",
        R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m1"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"A"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"B"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})",
        R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"AB"}]}})",
        R"({"type":"result","is_error":false,"result":"AB"})"},
       {"session|s-1", "text|m1-0|A|false", "text|m1-0|AB|false", "text|m1-0|AB|true", "end|-"}},
      {"complete message never announced counts every item",
       {R"({"type":"assistant","message":{"id":"m2","content":[{"type":"tool_use","id":"t"},{"type":"text","text":"after"},{"type":"text"}]}})"},
       {"text|m2-1|after|true", "text|m2-2||true"}},
      {"block start with text, tool blocks and other events skipped",
       {R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m3"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"text","text":"Hi"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_start","index":2,"content_block":{"type":"tool_use"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":2}})",
        R"({"type":"stream_event","event":{"type":"message_delta"}})",
        R"({"type":"system","subtype":"compact_boundary","session_id":"other"})",
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":1}})"},
       {"text|m3-1|Hi|false", "text|m3-1|Hi|true"}},
      {"delta before any message start",
       {R"({"type":"stream_event","event":{"type":"content_block_delta","index":-1,"delta":{"type":"text_delta","text":"x"}}})"},
       {"text|message-0|x|false"}},
      {"result errors", {R"({"type":"result","is_error":true,"result":"  ","errors":["A",3,"B"]})"}, {"end|A\nB"}},
      {"result error from the result text", {R"({"type":"result","is_error":true,"result":" bad "})"}, {"end| bad "}},
      {"result error from the subtype",
       {R"({"type":"result","is_error":true,"subtype":"error_max_turns","errors":[]})"},
       {"end|error_max_turns"}},
      {"result error with nothing usable",
       {R"({"type":"result","is_error":true,"errors":[1]})"},
       {"end|Claude Code reported an error."}},
      {"unknown and odd records",
       {R"({"type":42})", R"([1,2])", R"({"type":"user"})", R"({"type":"result","is_error":"yes"})"},
       {"end|-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each transcript needs a fresh reader, since it carries the current message and the text
    // gathered so far from line to line.
    ClaudeLines lines;
    std::vector<ReaderEvent> events;
    // line() appends to the vector, so events pile up in order over the whole transcript.
    for (const auto& l : c.lines) lines.line(nlohmann::json::parse(l), events);
    EXPECT_EQ(shown(events), c.events);
  }
}

// Unlike Claude's deltas, each item record carries the full text, so "Hello" replaces "Hel"
// instead of being added to it. A started item with empty text and a reasoning item give no event.
// An item with item_type in place of type is accepted, and without an id it is called "item".
TEST(AgentStreams, CodexJsonLines) {
  // An error record gives no event itself; its message is kept for a turn.failed that brings none.
  // A message that is itself JSON is unwrapped, from error.message or from message, so the nested
  // "X" and "quota" come out bare. When the value found there is no string, as with 5, the raw
  // message is shown unchanged.
  const std::vector<Transcript> cases = {
      {"a whole turn",
       {R"({"type":"thread.started","thread_id":"th-1"})", R"({"type":"turn.started"})",
        R"({"type":"item.started","item":{"id":"item_0","type":"agent_message","text":""}})",
        R"({"type":"item.updated","item":{"id":"item_0","type":"agent_message","text":"Hel"}})",
        R"({"type":"item.completed","item":{"id":"item_0","type":"agent_message","text":"Hello"}})",
        R"({"type":"item.completed","item":{"id":"item_1","type":"reasoning","text":"thinking"}})",
        R"({"type":"item.completed","item":{"item_type":"agent_message","text":""}})",
        R"({"type":"turn.completed","usage":{}})"},
       {"session|th-1", "text|abcd1234-item_0|Hel|false", "text|abcd1234-item_0|Hello|true", "text|abcd1234-item|true",
        "end|-"}},
      {"error record remembered for a failed turn",
       {R"({"type":"error","message":"{\"error\":{\"message\":\"X\"}}"})", R"({"type":"turn.failed","error":{}})"},
       {"end|X"}},
      {"a later error record without message forgets the earlier one",
       {R"({"type":"error","message":"first"})", R"({"type":"error"})", R"({"type":"turn.failed"})"},
       {"end|Codex couldn't finish the turn."}},
      {"failed turn's own message",
       {R"({"type":"turn.failed","error":{"message":"{\"message\":\"quota\"}"}})"},
       {"end|quota"}},
      {"failed turn with a string error", {R"({"type":"turn.failed","error":"plain"})"}, {"end|plain"}},
      {"pointer to a non-string",
       {R"({"type":"turn.failed","error":{"message":"{\"error\":{\"message\":5}}"}})"},
       {"end|{\"error\":{\"message\":5}}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor argument becomes the prefix of every block id, as in abcd1234-item_0. Item
    // ids such as item_0 could otherwise be the same in two readers.
    CodexLines lines("abcd1234");
    std::vector<ReaderEvent> events;
    for (const auto& l : c.lines) lines.line(nlohmann::json::parse(l), events);
    // Only the one exact string is rewritten below, so all other events are compared just as
    // shown() printed them.
    auto got = shown(events);
    // "text|abcd1234-item||true" prints its empty text between the bars
    for (auto& g : got)
      if (g == "text|abcd1234-item||true") g = "text|abcd1234-item|true";
    EXPECT_EQ(got, c.events);
  }
}

TEST(AgentStreams, SecretIsHiddenWherever) {
  EXPECT_EQ(hide_secret("a tok b tok", "tok"), "a *** b ***");
  // Matches inside a longer word are hidden too: both ends of "tokentok" are replaced and the "en"
  // between them stays.
  EXPECT_EQ(hide_secret("tokentok", "tok"), "***en***");
  // An empty secret has to leave the text alone, because an empty search string matches at every
  // position.
  EXPECT_EQ(hide_secret("nothing", ""), "nothing");
}

}  // namespace
}  // namespace pelmora::testing
