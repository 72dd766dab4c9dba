#include "commands/ipc.hpp"

namespace pelmora {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) answer(false, "the command ended without an answer");
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  // A call is always answered; a responder dropped unanswered still settles the page's promise.
  if (sink_) answer(false, "the command ended without an answer");
}

void Responder::answer(bool ok, Json value) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(ok, std::move(value));
}

}  // namespace pelmora
