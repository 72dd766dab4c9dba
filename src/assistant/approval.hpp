#pragma once
// The one-shot hand-over of the user's answer to a tool call that waits for it.
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

enum class ApprovalChoice { Once, Always, Deny };

// "once", "always" or "deny"; anything else throws json::ReadError with the reader's message.
ApprovalChoice read_approval_choice(const nlohmann::ordered_json& value);

class ApprovalChannel {
 public:
  ApprovalChannel() : wait_(std::make_shared<Notifier::Wait>()) {}
  // The first choice given wins; a channel closed without one answers none.
  void send(std::optional<ApprovalChoice> choice);
  Task<std::optional<ApprovalChoice>> receive();

 private:
  std::mutex m_;
  bool done_ = false;
  std::optional<ApprovalChoice> choice_;
  std::shared_ptr<Notifier::Wait> wait_;
};

// The sending half: dropping it without a choice closes the channel.
class ApprovalSender {
 public:
  explicit ApprovalSender(std::shared_ptr<ApprovalChannel> channel) : channel_(std::move(channel)) {}
  ~ApprovalSender() { channel_->send(std::nullopt); }
  ApprovalSender(const ApprovalSender&) = delete;
  ApprovalSender& operator=(const ApprovalSender&) = delete;
  void send(ApprovalChoice choice) { channel_->send(choice); }

 private:
  std::shared_ptr<ApprovalChannel> channel_;
};

}  // namespace pelmora
