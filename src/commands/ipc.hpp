#pragma once
// One IPC request as the shell delivers it, and its one-shot responder.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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
};

}  // namespace pelmora
