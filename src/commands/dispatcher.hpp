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
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "commands/ipc.hpp"
#include "error/result.hpp"
#include "json/read.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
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

template <class F>
struct member_type;
template <class S, class M>
struct member_type<Field<S, M>> {
  using type = M;
};
template <class F>
using member_type_t = typename member_type<F>::type;

// A struct whose members are read from the payload.
template <class T>
concept ArgumentStruct = requires {
  T::fields();
};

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
      throw ArgError(
          fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` "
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
    if (auto d = request_.duplicates.find(key); member != nullptr && d != request_.duplicates.end())
      fail(key, fmt::format("duplicate field `{}`", d->second));
    if constexpr (is_optional<T>::value) {
      if (member == nullptr || member->is_null()) return std::nullopt;
      return read_member<typename T::value_type>(key, *member);
    } else {
      if (member == nullptr) fail(key, fmt::format("command {} missing required key {}", request_.command, key));
      return read_member<T>(key, *member);
    }
  }

  // Reads an argument struct member by member, in the order its `fields()` lists them.
  template <class A>
  A args() {
    A out{};
    std::apply([&](auto... f) { ((out.*(f.member) = arg<member_type_t<decltype(f)>>(f.key)), ...); }, A::fields());
    return out;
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

// The answer of a body: a JSON value (or its text already written) on success, the error's IPC form on
// failure.
struct Reply {
  bool ok;
  Json value;
  std::optional<JsonText> text;  // a success written as JSON text, in place of `value`
};

// A result that writes its own JSON text (`void write_json(std::string&, const T&)` beside its type, the
// same text its tree would give) is answered with that text, without building the tree: the answers
// that carry many rows.
template <class T>
concept WritesJsonText = requires(std::string& out, const T& value) {
  write_json(out, value);
};

template <class T>
Json to_answer_json(const T& value) {
  if constexpr (std::is_same_v<T, Unit>) return nullptr;
  else return Json(value);
}

template <class T>
Reply reply(Result<T> result) {
  if (!result.ok()) return Reply{false, to_ipc_error(result.error()), std::nullopt};
  if constexpr (WritesJsonText<T>) {
    JsonText answer;
    write_json(answer.text, result.value());
    return Reply{true, nullptr, std::move(answer)};
  } else {
    return Reply{true, to_answer_json(result.value()), std::nullopt};
  }
}

// Sends a body's answer through the call's responder.
void send_reply(Responder& responder, Reply reply);

// What a body parameter is given: an argument struct is read from the payload, `AppHandle&` is the shell,
// and any other reference is the managed state of that type (named `state` in the shell's texts, or the
// type's own `kManagedParam`).
template <class P>
decltype(auto) provide(Call& c) {
  using D = std::remove_cvref_t<P>;
  if constexpr (ArgumentStruct<D>) return c.args<D>();
  else if constexpr (std::is_same_v<D, AppHandle>) return static_cast<AppHandle&>(c.app());
  else if constexpr (requires { D::kManagedParam; }) return static_cast<D&>(*c.state<D>(D::kManagedParam));
  else return static_cast<D&>(*c.state<D>("state"));
}

template <class F>
struct BodyTraits;
template <class R, class... P>
struct BodyTraits<R (*)(P...)> {
  using Return = R;
  using Params = std::tuple<P...>;
  static Params read(Call& c) { return Params{provide<P>(c)...}; }  // braces: read in order
};

template <class T>
struct result_value;
template <class T>
struct result_value<Result<T>> {
  using type = T;
};

// Runs a coroutine body: the parameters live in this frame until the body is done.
template <class F>
Task<Reply> run_task_body(F body, std::shared_ptr<Call> c) {
  auto params = BodyTraits<F>::read(*c);
  co_return reply(co_await std::apply(body, std::move(params)));
}

// Runs a plain body on the blocking pool.
template <class F>
Task<Reply> run_blocking_body(F body, std::shared_ptr<Call> c) {
  auto params = std::make_shared<typename BodyTraits<F>::Params>(BodyTraits<F>::read(*c));
  co_return reply(co_await run_blocking([body, params] { return std::apply(body, std::move(*params)); }));
}

// The command table. A body is a plain function whose parameters are managed states, `AppHandle&` and one
// argument struct, in any order, returning `Result<T>` (at once or on the blocking pool) or
// `Task<Result<T>>` (a task on the run time).
class CommandTable {
 public:
  using AtOnce = std::function<Reply(Call&)>;
  using TaskBody = std::function<Task<Reply>(std::shared_ptr<Call>)>;

  // Answered on the thread that delivers the message.
  template <class F>
  void at_once(std::string name, F body) {
    add(std::move(name), Entry{[body](Call& c) { return reply(std::apply(body, BodyTraits<F>::read(c))); }, nullptr});
  }
  // A task on the run time.
  template <class F>
  void task(std::string name, F body) {
    add(std::move(name), Entry{nullptr, [body](std::shared_ptr<Call> c) { return run_task_body(body, std::move(c)); }});
  }
  // A task whose plain body does file, D-Bus or other blocking work on the blocking pool.
  template <class F>
  void blocking(std::string name, F body) {
    add(std::move(name),
        Entry{nullptr, [body](std::shared_ptr<Call> c) { return run_blocking_body(body, std::move(c)); }});
  }

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

  // Handles a request whose name is in the table and answers it (now or from its task); answers
  // "Command {} not found" for any other name. Returns whether the name was in the table.
  bool dispatch(IpcRequest request, const ManagedStates& states, std::shared_ptr<AppHandle> app) const;

 private:
  struct Entry {
    AtOnce at_once;
    TaskBody task;
  };
  void add(std::string name, Entry entry);
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace pelmora
