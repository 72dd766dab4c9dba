#pragma once
// One IPC request as the shell delivers it, and its one-shot responder.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/strict_parse.hpp"

namespace pelmora {

using Json = nlohmann::ordered_json;

// An answer already written as JSON text (by `json::dump_text` or a writer that matches it).
struct JsonText {
  std::string text;
};

// Answers a call exactly once: success with a JSON value, or failure with a JSON value (a string here).
// A success may come as JSON text already written; a text sink takes it as it is, a value sink gets it
// parsed.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  using TextSink = std::function<void(bool ok, std::string text)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  // A responder whose sink takes every answer as JSON text: what the shell sends to the page.
  static Responder to_text(TextSink sink);
  Responder(Responder&& other) noexcept
      : sink_(std::exchange(other.sink_, nullptr)), text_sink_(std::exchange(other.text_sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(Json value) { answer(true, std::move(value)); }
  void resolve(JsonText text);
  void reject(Json value) { answer(false, std::move(value)); }
  bool answered() const { return !sink_ && !text_sink_; }

 private:
  void answer(bool ok, Json value);
  Sink sink_;
  TextSink text_sink_;
};

struct IpcRequest {
  std::string command;
  Json payload = Json::object();
  bool raw_payload = false;  // a raw byte payload, which no command accepts
  Responder responder;
  // Per payload member: the first member given twice inside its value (or its own name when the
  // payload holds it twice). Reading that member refuses it with "duplicate field `{}`".
  std::map<std::string, std::string, std::less<>> duplicates;
};

// Fills `request.duplicates` from the duplicates of a parsed message whose payload stands at `args_path`
// (the keys from the message's root to the payload object).
void note_duplicate_args(IpcRequest& request, const std::vector<json::DuplicateMember>& duplicates,
                         const std::vector<std::string>& args_path);

}  // namespace pelmora
