#pragma once
// Asynchronous locks built on Asio: a waiting task yields its worker thread instead of blocking it.
// Waiters are served first come, first served; a waiter that is cancelled or dropped leaves the queue.
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/runtime.hpp"

namespace pelmora {

class AsyncRwLock {
 public:
  // Holds the lock until destroyed (or moved from).
  class Guard {
   public:
    Guard() = default;
    Guard(AsyncRwLock* lock, bool shared) : lock_(lock), shared_(shared) {}
    Guard(Guard&& o) noexcept : lock_(o.lock_), shared_(o.shared_) { o.lock_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock();

   private:
    AsyncRwLock* lock_ = nullptr;
    bool shared_ = false;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  Task<Guard> lock();         // exclusive
  Task<Guard> lock_shared();  // shared with other readers

  struct Waiter;

 private:
  Task<Guard> acquire(bool shared);
  bool can_grant(bool shared) const { return shared ? !writer_ : !writer_ && readers_ == 0; }
  void take(bool shared);
  void release(bool shared);
  void abandon(const std::shared_ptr<Waiter>& w);
  void wake_locked();

  std::mutex m_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// An asynchronous mutex: the exclusive side of the lock above.
class AsyncMutex {
 public:
  Task<AsyncRwLock::Guard> lock() { return lock_.lock(); }

 private:
  AsyncRwLock lock_;
};

}  // namespace pelmora
