#include "assistant/approval.hpp"

namespace pelmora {

void ApprovalChannel::send(std::optional<ApprovalChoice> choice) {
  {
    std::lock_guard lock(m_);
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
