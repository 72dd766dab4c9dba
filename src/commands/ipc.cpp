#include "commands/ipc.hpp"

#include <algorithm>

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

void note_duplicate_args(IpcRequest& request, const std::vector<json::DuplicateMember>& duplicates,
                         const std::vector<std::string>& args_path) {
  for (const auto& d : duplicates) {
    if (d.path.size() < args_path.size() || !std::equal(args_path.begin(), args_path.end(), d.path.begin())) continue;
    const bool in_payload_itself = d.path.size() == args_path.size();
    const auto& member = in_payload_itself ? d.key : d.path[args_path.size()];
    request.duplicates.emplace(member, d.key);  // the first one found stays
  }
}

}  // namespace pelmora
