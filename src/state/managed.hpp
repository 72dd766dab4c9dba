#pragma once
// Process-wide managed states, registered once at setup and looked up by type by the command bodies.
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace pelmora {

class ManagedStates {
 public:
  // Registers a state; a second state of the same type is ignored (each is registered once).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace pelmora
