#pragma once
// The IPC command dispatcher: the table of command names, argument reading with the shell's failure
// texts, and running each body at once or as a task on the run time.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "commands/ipc.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "state/managed.hpp"

namespace pelmora {

// An argument that cannot be read; what() is the whole answer text.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// How a payload member becomes a typed argument. Records provide `T read_json(const Json&, Tag<T>)`.
template <class T>
struct Tag {};
inline std::string read_json(const Json& v, Tag<std::string>) { return json::read_string(v); }
inline bool read_json(const Json& v, Tag<bool>) { return json::read_bool(v); }
inline std::uint64_t read_json(const Json& v, Tag<std::uint64_t>) { return json::read_u64(v); }
inline std::int64_t read_json(const Json& v, Tag<std::int64_t>) { return json::read_i64(v); }
inline std::int32_t read_json(const Json& v, Tag<std::int32_t>) { return json::read_i32(v); }
inline std::uint32_t read_json(const Json& v, Tag<std::uint32_t>) { return json::read_u32(v); }
inline Json read_json(const Json& v, Tag<Json>) { return v; }
inline std::vector<std::string> read_json(const Json& v, Tag<std::vector<std::string>>) {
  return json::read_string_list(v);
}

// One call being served: its request, the managed states and the shell.
class Call {
 public:
  Call(IpcRequest request, const ManagedStates& states, std::shared_ptr<AppHandle> app)
      : request_(std::move(request)), states_(states), app_(std::move(app)) {}

  const std::string& command() const { return request_.command; }
  AppHandle& app() { return *app_; }
  std::shared_ptr<AppHandle> app_ptr() { return app_; }
  Responder take_responder() { return std::move(request_.responder); }

  template <class T>
  std::shared_ptr<T> state(std::string_view param) {
    auto s = states_.try_get<T>();
    if (!s)
      throw ArgError(fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` "
                                 "before using this command",
                                 param, request_.command));
    return s;
  }

  // Reads the payload member `key` as T; std::optional<T> reads an absent member or null as none.
  template <class T>
  T arg(std::string_view key) {
    if (request_.raw_payload)
      fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            request_.command, key));
    const Json* member = nullptr;
    if (request_.payload.is_object()) {
      auto it = request_.payload.find(std::string(key));
      if (it != request_.payload.end()) member = &*it;
    }
    if constexpr (is_optional<T>::value) {
      if (member == nullptr || member->is_null()) return std::nullopt;
      return read_member<typename T::value_type>(key, *member);
    } else {
      if (member == nullptr) fail(key, fmt::format("command {} missing required key {}", request_.command, key));
      return read_member<T>(key, *member);
    }
  }

 private:
  template <class T>
  T read_member(std::string_view key, const Json& value) {
    try {
      return read_json(value, Tag<T>{});
    } catch (const json::ReadError& e) {
      fail(key, e.what());
    }
  }
  [[noreturn]] void fail(std::string_view key, const std::string& inner) {
    throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, request_.command, inner));
  }

  IpcRequest request_;
  const ManagedStates& states_;
  std::shared_ptr<AppHandle> app_;
};

// The answer of a body: a JSON value on success, the error's IPC form on failure.
struct Reply {
  bool ok;
  Json value;
};

template <class T>
Json to_answer_json(const T& value) {
  if constexpr (std::is_same_v<T, Unit>) return nullptr;
  else return Json(value);
}

template <class T>
Reply reply(Result<T> result) {
  if (!result.ok()) return Reply{false, to_ipc_error(result.error())};
  return Reply{true, to_answer_json(result.value())};
}

class CommandTable {
 public:
  using AtOnce = std::function<Reply(Call&)>;
  using TaskBody = std::function<Task<Reply>(std::shared_ptr<Call>)>;

  void at_once(std::string name, AtOnce body);
  void task(std::string name, TaskBody body);
  bool contains(std::string_view name) const;

  // Handles a request whose name is in the table and answers it (now or from its task); answers
  // "Command {} not found" for any other name. Returns whether the name was in the table.
  bool dispatch(IpcRequest request, const ManagedStates& states, std::shared_ptr<AppHandle> app) const;

 private:
  struct Entry {
    AtOnce at_once;
    TaskBody task;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace pelmora
