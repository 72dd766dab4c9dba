/*
 * Drains a child's standard error so that the pipe does not fill up and stall it, keeping only the
 * tail.
 */
#include "assistant/agents/agent_process.hpp"

#include <array>

#include <boost/asio/redirect_error.hpp>

namespace pelmora {

void StderrTail::append(std::string_view more) {
  std::lock_guard lock(m);
  bytes.append(more);
  // Drops the oldest bytes: 4090 held plus 10 new erases 4.
  if (bytes.size() > kLimit) bytes.erase(0, bytes.size() - kLimit);
}

Task<void> collect_stderr_tail(std::unique_ptr<asio::posix::stream_descriptor> pipe, std::shared_ptr<StderrTail> tail) {
  std::array<char, 4096> buf{};
  for (;;) {
    boost::system::error_code ec;
    const auto n = co_await pipe->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) tail->append(std::string_view(buf.data(), n));
    if (ec) {
      // Comes after the last append, so a woken waiter finds the complete tail.
      tail->collected->wake();
      co_return;
    }
  }
}

}  // namespace pelmora
