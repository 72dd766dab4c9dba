/*
 * Sends requests through a CommandTable filled with small commands and checks what reaches the
 * responder. The fixture registers the commands as task, at_once or blocking and manages a Counter
 * but no Store, which the case of missing state relies on. A payload is read into the command's
 * argument struct by the names that fields() lists, managed states are passed by reference, and
 * the result goes back as JSON. call() turns that answer into a blocking read of a promise, so a
 * test looks the same whichever way its command runs.
 */
#include <gtest/gtest.h>

#include <future>

#include "commands/dispatcher.hpp"
#include "json/write_text.hpp"

namespace pelmora {
namespace {

struct Answer {
  bool ok;
  Json value;
};

class NullApp : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  Result<Unit> open_path(const std::filesystem::path&) override { return Unit{}; }
};

struct Counter {
  int n = 0;
};
struct Store {
  static constexpr std::string_view kManagedParam = "store";
};

struct QueryArgs {
  std::string session_id;
  // Missing and null both leave this empty; a member of a plain type, such as session_id, must be
  // present.
  std::optional<std::uint64_t> row_limit;
  static constexpr auto fields() {
    return std::tuple{field("sessionId", &QueryArgs::session_id), field("rowLimit", &QueryArgs::row_limit)};
  }
};
// Takes its arguments by value, so they live in the coroutine's own frame for as long as it runs.
Task<Result<Json>> run_query(QueryArgs a) {
  co_return Json{{"session", a.session_id}, {"limit", a.row_limit ? Json(*a.row_limit) : Json(nullptr)}};
}
Task<Status> nothing() { co_return Unit{}; }
Task<Result<int>> fails() { co_return AppError::not_connected("abc"); }
struct PidArgs {
  // The default doesn't make pid optional: a payload without it is refused as a missing key.
  std::int32_t pid = 0;
  static constexpr auto fields() { return std::tuple{field("pid", &PidArgs::pid)}; }
};
Task<Result<std::int32_t>> signal(PidArgs a) { co_return a.pid; }
Result<int> count_now(Counter& counter) { return ++counter.n; }
Status needs_missing_state(Store&) { return Unit{}; }
Result<int> blocking_sum(Counter& counter, PidArgs a) { return counter.n + a.pid; }
// A result that writes its own JSON text.
struct Names {
  std::vector<std::string> names;
};
// Results of this type are written straight to text, and write_string also repairs them: the lone
// lead byte \xC3 in names() comes out as U+FFFD, the bytes EF BF BD.
void write_json(std::string& out, const Names& n) { json::write_array(out, n.names, json::write_string); }
Task<Result<Names>> names() { co_return Names{{"a", "\"b\"\xC3"}}; }
Result<Names> names_now() { return Names{{}}; }

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    states.manage(std::make_shared<Counter>());
    table.task("run_sql", run_query);
    table.task("nothing", nothing);
    table.task("fails", fails);
    table.task("signal_backend", signal);
    table.at_once("count_now", count_now);
    table.at_once("needs_missing_state", needs_missing_state);
    table.blocking("blocking_sum", blocking_sum);
    table.task("names", names);
    table.at_once("names_now", names_now);
  }

  // Sends one request and waits for its answer. A promise can't be copied, so the callback holds
  // it by a shared pointer. A command that keeps the responder but gives no answer blocks get()
  // for good, and a second answer makes set_value throw.
  Answer call(const std::string& name, Json payload, bool raw = false) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    IpcRequest r;
    r.command = name;
    r.payload = std::move(payload);
    r.raw_payload = raw;
    r.responder = Responder([promise](bool ok, Json v) { promise->set_value(Answer{ok, std::move(v)}); });
    table.dispatch(std::move(r), states, std::make_shared<NullApp>());
    return future.get();
  }

  CommandTable table;
  ManagedStates states;
};

TEST_F(DispatcherTest, UnknownNamesAreNotFound) {
  // Names match exactly, in case and in spaces. The empty name is put into the text like the
  // others, which leaves two spaces in a row between Command and not found.
  for (std::string name : {"Run_sql", "run_sql ", "nope", ""}) {
    auto a = call(name, Json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Command " + name + " not found");
  }
}

TEST_F(DispatcherTest, ArgumentTexts) {
  struct Case {
    std::string command;
    Json payload;
    bool raw;
    std::string text;
  };
  // A value of the wrong JSON kind is an invalid type, a number of the right kind but out of range
  // an invalid value: for u64, 1.5 is the first and -1 the second. 2147483648 is one more than an
  // i32 can hold.
  const Case cases[] = {
      {"run_sql", Json::object(), false,
       "invalid args `sessionId` for command `run_sql`: command run_sql missing required key sessionId"},
      {"run_sql",
       {{"sessionId", nullptr}},
       false,
       "invalid args `sessionId` for command `run_sql`: invalid type: null, expected a string"},
      {"run_sql",
       {{"sessionId", 5}},
       false,
       "invalid args `sessionId` for command `run_sql`: invalid type: integer `5`, expected a string"},
      {"run_sql",
       {{"sessionId", "s"}, {"rowLimit", "10"}},
       false,
       "invalid args `rowLimit` for command `run_sql`: invalid type: string \"10\", expected u64"},
      {"run_sql",
       {{"sessionId", "s"}, {"rowLimit", -1}},
       false,
       "invalid args `rowLimit` for command `run_sql`: invalid value: integer `-1`, expected u64"},
      {"run_sql",
       {{"sessionId", "s"}, {"rowLimit", 1.5}},
       false,
       "invalid args `rowLimit` for command `run_sql`: invalid type: floating point `1.5`, expected u64"},
      {"run_sql", Json::object(), true,
       "invalid args `sessionId` for command `run_sql`: command run_sql expected a value for key sessionId but the "
       "IPC call used a bytes payload"},
      {"signal_backend",
       {{"pid", 2147483648LL}},
       false,
       "invalid args `pid` for command `signal_backend`: invalid value: integer `2147483648`, expected i32"},
      {"needs_missing_state", Json::object(), false,
       "state not managed for field `store` on command `needs_missing_state`. You must call `.manage()` before "
       "using this command"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.payload, c.raw);
    EXPECT_FALSE(a.ok) << c.text;
    EXPECT_EQ(a.value, c.text);
  }
}

TEST_F(DispatcherTest, OptionalMembersAndExtras) {
  auto a = call("run_sql", {{"sessionId", "s"}, {"rowLimit", nullptr}, {"extra", true}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(), R"({"session":"s","limit":null})");
  a = call("run_sql", {{"sessionId", "s"}, {"rowLimit", 1000}});
  EXPECT_EQ(a.value.dump(), R"({"session":"s","limit":1000})");
}

TEST_F(DispatcherTest, AnswersOfBodies) {
  auto a = call("nothing", Json::object());
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  a = call("fails", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "session abc is not connected");
  // Both calls reach the one managed Counter, so the second finds 1 and gives 2; blocking_sum then
  // adds 40 to that 2. Changing the order of these calls changes the numbers.
  EXPECT_EQ(call("count_now", Json::object()).value, 1);
  EXPECT_EQ(call("count_now", Json::object()).value, 2);
  a = call("blocking_sum", {{"pid", 40}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, 42);
  EXPECT_EQ(call("blocking_sum", Json::object()).value,
            "invalid args `pid` for command `blocking_sum`: command blocking_sum missing required key pid");
}

TEST_F(DispatcherTest, WrittenTextGoesToATextSinkAsItIsAndToAValueSinkParsed) {
  // Like call(), but the responder takes text, so what a command wrote is seen byte for byte
  // before it is parsed.
  const auto text_answer = [&](const std::string& name) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = promise->get_future();
    IpcRequest r;
    r.command = name;
    r.responder = Responder::to_text([promise](bool ok, std::string t) { promise->set_value({ok, std::move(t)}); });
    table.dispatch(std::move(r), states, std::make_shared<NullApp>());
    return future.get();
  };
  EXPECT_EQ(text_answer("names"), std::make_pair(true, std::string("[\"a\",\"\\\"b\\\"\xEF\xBF\xBD\"]")));
  EXPECT_EQ(text_answer("names_now"), std::make_pair(true, std::string("[]")));
  // Answers built as trees and failures reach a text sink as the tree's text.
  EXPECT_EQ(text_answer("nothing"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(text_answer("fails"), std::make_pair(false, std::string(R"("session abc is not connected")")));
  EXPECT_EQ(text_answer("nope"), std::make_pair(false, std::string(R"("Command nope not found")")));
  // The same command with a value sink: the written text is parsed, which gives the quotes back
  // unescaped and keeps U+FFFD in place of the broken byte.
  const auto a = call("names", Json::object());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json::array({"a", "\"b\"\xEF\xBF\xBD"}));
}

TEST_F(DispatcherTest, ManyTasksRunTogether) {
  std::vector<std::future<Answer>> answers;
  std::vector<std::shared_ptr<std::promise<Answer>>> promises;
  // The 50 requests are sent before the first answer is read, so the commands can overlap. Each
  // has its own promise.
  for (int i = 0; i < 50; ++i) {
    auto p = std::make_shared<std::promise<Answer>>();
    answers.push_back(p->get_future());
    IpcRequest r;
    r.command = "run_sql";
    r.payload = {{"sessionId", std::to_string(i)}};
    r.responder = Responder([p](bool ok, Json v) { p->set_value(Answer{ok, std::move(v)}); });
    table.dispatch(std::move(r), states, std::make_shared<NullApp>());
  }
  // Reads by index and not by order of finishing; a session equal to its index shows that no
  // request got another's arguments or answer.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(answers[i].get().value["session"], std::to_string(i));
}

}  // namespace
}  // namespace pelmora
