#pragma once
// What a cancel request for a statement on one connection needs.
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"

struct pg_cancel;

namespace pelmora {

struct TlsConfig;

struct CancelToken {
  // The server address and port the connection reached, the backend's process id and secret key.
  std::shared_ptr<pg_cancel> cancel;
  // The TLS configuration the connection was opened with; absent without TLS.
  std::shared_ptr<const TlsConfig> tls;
};

// Sends the server a cancel request on a new connection and waits for it to finish (on the blocking
// pool). Gives the failure text, or nothing when the request was delivered.
Task<std::optional<std::string>> send_cancel_request(const CancelToken& token);

}  // namespace pelmora
