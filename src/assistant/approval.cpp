/*
 * Turns the page's answer into a choice and hands it over once: send stores it under the mutex,
 * then wakes the wait that receive suspends on.
 */
#include "assistant/approval.hpp"

#include "json/read.hpp"

namespace pelmora {

ApprovalChoice read_approval_choice(const nlohmann::ordered_json& value) {
  const auto text = json::read_string(value);
  if (text == "once") return ApprovalChoice::Once;
  if (text == "always") return ApprovalChoice::Always;
  if (text == "deny") return ApprovalChoice::Deny;
  json::unknown_variant(text, {"once", "always", "deny"});
}

void ApprovalChannel::send(std::optional<ApprovalChoice> choice) {
  {
    std::lock_guard lock(m_);
    // A later call, such as the one from ApprovalSender's destructor after a real answer, must not
    // replace the first choice.
    if (done_) return;
    done_ = true;
    choice_ = choice;
  }
  wait_->wake();
}

Task<std::optional<ApprovalChoice>> ApprovalChannel::receive() {
  co_await wait_->wait();
  std::lock_guard lock(m_);
  co_return choice_;
}

}  // namespace pelmora
