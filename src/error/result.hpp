/*
 * Holds success or failure in a two-way variant, with macros that leave the calling function early
 * on failure.
 */
#pragma once
// Result<T>: a value or an AppError. Command bodies and every fallible operation return one.
#include <utility>
#include <variant>

#include "error/app_error.hpp"

namespace pelmora {

// Stands in for "no value", because a variant cannot hold void.
struct Unit {};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}         // NOLINT: implicit by design
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // The constructors fix the index, 0 for a value and 1 for an error, and this reads nothing else.
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Reading the side that is not held throws std::bad_variant_access, so check ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const AppError& error() const { return std::get<1>(v_); }
  // Refers into this object, so it must be used while the Result lives. ok() stays false
  // afterwards.
  AppError&& take_error() { return std::get<1>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, AppError> v_;
};

using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace pelmora

// Propagate a failed Result out of the current function; otherwise bind its value.
#define PELMORA_CONCAT_(a, b) a##b
// The extra step expands __LINE__ before pasting, giving each line its own temporary name; two
// uses on one line would clash.
#define PELMORA_CONCAT(a, b) PELMORA_CONCAT_(a, b)
// Expands to several statements so that decl stays in scope, hence it cannot be the body of an if
// without braces.
#define PELMORA_TRY_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                      \
  if (!tmp.ok()) return tmp.take_error(); \
  decl = std::move(tmp).value()
#define PELMORA_TRY(decl, expr) PELMORA_TRY_IMPL(PELMORA_CONCAT(pelmora_try_, __LINE__), decl, expr)
// The loop makes this a single statement with a private scope.
#define PELMORA_CHECK(expr)                                       \
  do {                                                            \
    auto pelmora_check_ = (expr);                                 \
    if (!pelmora_check_.ok()) return pelmora_check_.take_error(); \
  } while (0)
// Coroutines need this form, since a plain return is not allowed in them.
#define PELMORA_CO_TRY_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                         \
  if (!tmp.ok()) co_return tmp.take_error(); \
  decl = std::move(tmp).value()
#define PELMORA_CO_TRY(decl, expr) PELMORA_CO_TRY_IMPL(PELMORA_CONCAT(pelmora_try_, __LINE__), decl, expr)
