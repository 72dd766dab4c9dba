#pragma once
// Races two awaitables on the multi-threaded run time: the first to finish decides, the other is cancelled.
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace pelmora {

namespace first_of_detail {

// What asio's `a || b` gives: a variant with one alternative per operand (std::monostate for a void one).
template <class A, class B>
using Outcome = typename decltype(asio::experimental::awaitable_operators::operator||(
    std::declval<Task<A>>(), std::declval<Task<B>>()))::value_type;

// The awaiting task's hold on its race: the signal that cancels the race, and whether the race has ended.
// Both are touched on the race's strand only; the holder outlives a cancel still queued for the strand.
struct RaceLink {
  asio::cancellation_signal signal;
  bool ended = false;
};

// (In an optional: a task's result handed across co_spawn must have a default value.)
template <class A, class B>
Task<std::optional<Outcome<A, B>>> race_here(Task<A> a, Task<B> b, std::shared_ptr<RaceLink> link) {
  using namespace asio::experimental::awaitable_operators;
  struct MarkEnded {
    RaceLink& link;
    ~MarkEnded() { link.ended = true; }
  } mark{*link};
  co_return co_await (std::move(a) || std::move(b));
}

// Clears the awaiting task's cancel hook when the race is over, however it ended.
struct ClearSlot {
  asio::cancellation_slot slot;
  ~ClearSlot() {
    if (slot.is_connected()) slot.clear();
  }
};

}  // namespace first_of_detail

// `co_await first_of(a, b)` is `co_await (a || b)` made safe for the run time's many threads: the winner's
// cancelling of the loser and the loser's own completion would otherwise run at once on two threads (a
// cancellation slot read while it is freed). The race runs on a strand of its own, made from the awaiting
// task's executor (unless that executor is a strand already), and its outcome is handed back to the
// awaiting task. A cancel of the awaiting task (it lost a race of its own) is passed on to the race on the
// race's strand, and only while the race runs. Every race of awaitables in the code goes through here
// (scripts/check.sh keeps it so).
template <class A, class B>
Task<first_of_detail::Outcome<A, B>> first_of(Task<A> a, Task<B> b) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (executor.target<asio::strand<asio::any_io_executor>>() != nullptr) {
    // Already on a strand: every step of the race runs there one at a time.
    using namespace asio::experimental::awaitable_operators;
    co_return co_await (std::move(a) || std::move(b));
  }
  auto strand = asio::make_strand(executor);
  auto link = std::make_shared<first_of_detail::RaceLink>();
  first_of_detail::ClearSlot hook{(co_await asio::this_coro::cancellation_state).slot()};
  if (hook.slot.is_connected()) {
    hook.slot.assign([strand, link](asio::cancellation_type type) {
      asio::dispatch(strand, [link, type] {
        if (!link->ended) link->signal.emit(type);
      });
    });
  }
  auto outcome = co_await asio::co_spawn(strand, first_of_detail::race_here<A, B>(std::move(a), std::move(b), link),
                                         asio::bind_cancellation_slot(link->signal.slot(), asio::use_awaitable));
  co_return std::move(*outcome);
}

}  // namespace pelmora
