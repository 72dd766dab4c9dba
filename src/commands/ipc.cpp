#include "commands/ipc.hpp"

#include <algorithm>

#include "json/write_text.hpp"

namespace pelmora {

Responder Responder::to_text(TextSink sink) {
  Responder r;
  r.text_sink_ = std::move(sink);
  return r;
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (!answered()) answer(false, "the command ended without an answer");
    sink_ = std::exchange(other.sink_, nullptr);
    text_sink_ = std::exchange(other.text_sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  // A call is always answered; a responder dropped unanswered still settles the page's promise.
  if (!answered()) answer(false, "the command ended without an answer");
}

void Responder::answer(bool ok, Json value) {
  if (text_sink_) {
    auto sink = std::exchange(text_sink_, nullptr);
    sink(ok, json::dump_text(value));
    return;
  }
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(ok, std::move(value));
}

void Responder::resolve(JsonText text) {
  if (text_sink_) {
    auto sink = std::exchange(text_sink_, nullptr);
    sink(true, std::move(text.text));
    return;
  }
  // The writers replace invalid UTF-8 as they go, so the text always parses.
  if (sink_) answer(true, Json::parse(text.text));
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
