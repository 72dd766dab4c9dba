/*
 * Runs libpq's blocking PQcancel on a worker and turns its outcome into an optional error text.
 */
#include "pg/connect/cancel_token.hpp"

#include <libpq-fe.h>

#include <array>

namespace pelmora {

Task<std::optional<std::string>> send_cancel_request(const CancelToken& token) {
  // The lambda captures its own share of the handle, which keeps it alive on the worker even if
  // the token goes away.
  auto cancel = token.cancel;
  if (!cancel) co_return std::optional<std::string>("no cancel key for this connection");
  co_return co_await run_blocking([cancel]() -> std::optional<std::string> {
    std::array<char, 256> err{};
    if (PQcancel(cancel.get(), err.data(), static_cast<int>(err.size())) == 1) return std::nullopt;
    std::string text(err.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  });
}

}  // namespace pelmora
