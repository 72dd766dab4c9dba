#include "runtime/async_lock.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/system/system_error.hpp>

namespace pelmora {

struct AsyncRwLock::Waiter {
  explicit Waiter(bool s) : shared(s), signal(Runtime::get().executor(), 1) {}
  bool shared;
  bool granted = false;  // under the lock's mutex
  asio::experimental::concurrent_channel<void(boost::system::error_code)> signal;
};

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    unlock();
    lock_ = o.lock_;
    shared_ = o.shared_;
    o.lock_ = nullptr;
  }
  return *this;
}

void AsyncRwLock::Guard::unlock() {
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->release(shared_);
}

Task<AsyncRwLock::Guard> AsyncRwLock::lock() { return acquire(false); }
Task<AsyncRwLock::Guard> AsyncRwLock::lock_shared() { return acquire(true); }

void AsyncRwLock::take(bool shared) {
  if (shared) ++readers_;
  else writer_ = true;
}

void AsyncRwLock::release(bool shared) {
  std::lock_guard l(m_);
  if (shared) --readers_;
  else writer_ = false;
  wake_locked();
}

// Grants the lock to the waiters at the head of the queue that can have it now.
void AsyncRwLock::wake_locked() {
  while (!waiters_.empty() && can_grant(waiters_.front()->shared)) {
    auto w = std::move(waiters_.front());
    waiters_.pop_front();
    take(w->shared);
    w->granted = true;
    w->signal.try_send(boost::system::error_code{});
  }
}

void AsyncRwLock::abandon(const std::shared_ptr<Waiter>& w) {
  std::lock_guard l(m_);
  if (w->granted) {
    // The lock was handed over while the waiter was going away: pass it on.
    if (w->shared) --readers_;
    else writer_ = false;
  } else {
    std::erase(waiters_, w);
  }
  wake_locked();
}

Task<AsyncRwLock::Guard> AsyncRwLock::acquire(bool shared) {
  std::shared_ptr<Waiter> w;
  {
    std::lock_guard l(m_);
    if (waiters_.empty() && can_grant(shared)) {
      take(shared);
      co_return Guard(this, shared);
    }
    w = std::make_shared<Waiter>(shared);
    waiters_.push_back(w);
  }
  // Runs when the wait ends any other way than with the grant (cancelled, or the frame destroyed).
  struct Leave {
    AsyncRwLock* lock;
    std::shared_ptr<Waiter> w;
    bool done = false;
    ~Leave() {
      if (!done) lock->abandon(w);
    }
  } leave{this, w};
  boost::system::error_code ec;
  co_await w->signal.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw boost::system::system_error(ec);
  leave.done = true;
  co_return Guard(this, shared);
}

}  // namespace pelmora
