#pragma once
// One IPC request as the shell delivers it, and its one-shot responder.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/strict_parse.hpp"

namespace pelmora {

using Json = nlohmann::ordered_json;

// Answers a call exactly once: success with a JSON value, or failure with a JSON value (a string here).
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(Json value) { answer(true, std::move(value)); }
  void reject(Json value) { answer(false, std::move(value)); }
  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, Json value);
  Sink sink_;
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
