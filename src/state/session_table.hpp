#pragma once
// The table of open sessions, keyed by session id, behind an asynchronous reader-writer lock that is
// held for one look-up, insertion or removal only.
#include <memory>
#include <string>
#include <unordered_map>

#include "error/result.hpp"
#include "runtime/async_lock.hpp"

namespace pelmora {

struct Session;

struct SessionTable {
  AsyncRwLock lock;
  std::unordered_map<std::string, std::shared_ptr<Session>> map;
};

// A new reference to the session registered under `id`, or `NotConnected` with the id.
Task<Result<std::shared_ptr<Session>>> get_session(SessionTable& table, std::string id);
Task<void> insert_session(SessionTable& table, std::string id, std::shared_ptr<Session> session);
// Removes and gives the session under `id`, or nothing.
Task<std::shared_ptr<Session>> remove_session(SessionTable& table, std::string id);

}  // namespace pelmora
