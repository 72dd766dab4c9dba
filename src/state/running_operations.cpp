/*
 * Keeps a map from execution id to what stops that operation, and carries the stop signal to its
 * waiter. Registering gives the caller a flag and a notifier that the map entry shares.
 * cancel_running raises the flag and then wakes the waiters, and wait_cancelled returns once it
 * sees the flag; a wake-up is just a prompt to read it again. For a query, a cancel request to the
 * server follows.
 */
#include "state/running_operations.hpp"

#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/system/system_error.hpp>

#include "logging/log.hpp"

namespace pelmora {

// A wait either signals a task that awaits it, or calls a function of its own on the waking thread.
struct Notifier::Wait::Impl {
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Filled for a wait made without a function and empty otherwise, so wait() must not be called on
  // a callback wait.
  std::optional<Signal> signal;
  std::function<void()> on_wake;
};

Notifier::Wait::Wait() : impl_(std::make_unique<Impl>()) { impl_->signal.emplace(Runtime::get().executor(), 1); }
Notifier::Wait::Wait(std::function<void()> on_wake) : impl_(std::make_unique<Impl>()) {
  impl_->on_wake = std::move(on_wake);
}
Notifier::Wait::~Wait() = default;

void Notifier::Wait::wake() {
  if (impl_->on_wake) {
    impl_->on_wake();
    return;
  }
  // The channel holds one signal, so a wake-up that comes before wait() is kept for it, and a
  // second one before then is dropped.
  impl_->signal->try_send(boost::system::error_code{});
}

Task<void> Notifier::Wait::wait() {
  boost::system::error_code ec;
  co_await impl_->signal->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw boost::system::system_error(ec);
}

std::shared_ptr<Notifier::Wait> Notifier::arm() { return armed(std::make_shared<Wait>()); }

std::shared_ptr<Notifier::Wait> Notifier::arm(std::function<void()> on_wake) {
  return armed(std::make_shared<Wait>(std::move(on_wake)));
}

std::shared_ptr<Notifier::Wait> Notifier::armed(std::shared_ptr<Wait> w) {
  std::lock_guard l(m_);
  std::erase_if(armed_, [](const auto& a) { return a.use_count() == 1; });  // waits nobody awaits any more
  armed_.push_back(w);
  return w;
}

void Notifier::notify_waiters() {
  std::vector<std::shared_ptr<Wait>> woken;
  {
    std::lock_guard l(m_);
    woken.swap(armed_);
  }
  // Waking outside the lock lets an on_wake function arm a new wait on this notifier, which would
  // otherwise deadlock on m_.
  for (auto& w : woken) w->wake();
}

CancelHandles RunningOperations::insert(const std::string& execution_id,
                                        std::variant<QueryCancel, ChildProcessCancel> kind) {
  CancelHandles h{std::make_shared<std::atomic<bool>>(false), std::make_shared<Notifier>()};
  RunningOperation op{std::move(kind), h.cancelled, h.notify};
  std::optional<RunningOperation> replaced;  // dropped after the mutex is released
  {
    std::lock_guard l(m_);
    // op is copied here, so it is still whole for the branch that replaces an entry with the same
    // id.
    auto [it, inserted] = ops_.try_emplace(execution_id, op);
    if (!inserted) {
      replaced = std::move(it->second);
      it->second = std::move(op);
    }
  }
  return h;
}

CancelHandles RunningOperations::register_query(const std::string& execution_id, CancelToken token) {
  return insert(execution_id, QueryCancel{std::move(token)});
}

CancelHandles RunningOperations::register_child(const std::string& execution_id) {
  return insert(execution_id, ChildProcessCancel{});
}

void RunningOperations::replace_query_target(const std::string& execution_id, CancelToken token) {
  std::lock_guard l(m_);
  auto it = ops_.find(execution_id);
  if (it != ops_.end()) it->second.kind = QueryCancel{std::move(token)};
}

void RunningOperations::unregister(const std::string& execution_id) {
  // Declared before the lock, so the entry is destroyed after the mutex is released.
  std::optional<RunningOperation> removed;
  std::lock_guard l(m_);
  auto it = ops_.find(execution_id);
  if (it == ops_.end()) return;
  removed = std::move(it->second);
  ops_.erase(it);
}

std::optional<RunningOperation> RunningOperations::find(const std::string& execution_id) {
  std::lock_guard l(m_);
  auto it = ops_.find(execution_id);
  if (it == ops_.end()) return std::nullopt;
  // The copy shares the flag and the notifier, so it can still be used after the entry is
  // unregistered.
  return it->second;
}

std::vector<std::string> RunningOperations::queries_on(const std::vector<CancelToken>& connections) {
  std::vector<std::string> out;
  std::lock_guard l(m_);
  for (const auto& [id, op] : ops_) {
    const auto* q = std::get_if<QueryCancel>(&op.kind);
    // Two empty tokens would compare equal, so a query without a cancel target is skipped.
    if (q == nullptr || !q->token.cancel) continue;
    for (const auto& c : connections)
      if (c.cancel == q->token.cancel) out.push_back(id);
  }
  return out;
}

std::size_t RunningOperations::size() {
  std::lock_guard l(m_);
  return ops_.size();
}

Task<void> wait_cancelled(CancelHandles handles) {
  for (;;) {
    // If the flag is raised just after the load below, this wait is already armed and keeps the
    // signal, so wait() returns and the next turn sees the flag.
    auto armed = handles.notify->arm();
    if (handles.cancelled->load()) co_return;
    co_await armed->wait();
  }
}

Task<void> cancel_running(RunningOperations& ops, std::string execution_id) {
  auto op = ops.find(execution_id);
  if (!op) co_return;
  // The waiter answers "cancelled" at once; the server's own cancel (a connection of its own, which the
  // server serves in a new process) follows, and the work behind the waiter runs to its end meanwhile.
  op->cancelled->store(true);
  // The flag must be up before the wake-up: a waiter woken first could read false and wait again
  // with no further signal.
  op->notify->notify_waiters();
  if (auto* q = std::get_if<QueryCancel>(&op->kind)) {
    auto failure = co_await send_cancel_request(q->token);
    if (failure) log::warn(log::target::pg_connect, "cancel request failed: {}", *failure);
  }
}

}  // namespace pelmora
