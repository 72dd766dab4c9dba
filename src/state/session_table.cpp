/*
 * Looks up, adds and removes sessions in a shared map, taking its lock inside each function, so a
 * caller must not hold that lock already.
 */
#include "state/session_table.hpp"

namespace pelmora {

Task<Result<std::shared_ptr<Session>>> get_session(SessionTable& table, std::string id) {
  std::shared_ptr<Session> found;
  {
    auto read = co_await table.lock.lock_shared();
    auto it = table.map.find(id);
    if (it != table.map.end()) found = it->second;
  }
  // The lock is released by now, and the copied reference keeps the session alive even if it is
  // removed meanwhile.
  if (!found) co_return AppError::not_connected(std::move(id));
  co_return found;
}

Task<void> insert_session(SessionTable& table, std::string id, std::shared_ptr<Session> session) {
  std::shared_ptr<Session> replaced;  // released after the lock
  auto write = co_await table.lock.lock();
  // A new id gets a null slot here, so replaced stays null.
  auto& slot = table.map[id];
  replaced = std::exchange(slot, std::move(session));
}

Task<std::shared_ptr<Session>> remove_session(SessionTable& table, std::string id) {
  auto write = co_await table.lock.lock();
  auto it = table.map.find(id);
  if (it == table.map.end()) co_return nullptr;
  auto session = std::move(it->second);
  table.map.erase(it);
  co_return session;
}

}  // namespace pelmora
