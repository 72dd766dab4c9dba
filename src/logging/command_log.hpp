#pragma once
// Command timing and failure lines, and what must never reach the log.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace pelmora {

struct OpTarget {
  std::string operation;
  std::string database;
  std::optional<std::string> object;
  std::string display() const;
};

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed);

// After a timed command: the failure line, the slow warning, or the (never written) debug line.
void log_op_timing(const OpTarget& target, std::string_view session, std::chrono::steady_clock::duration elapsed,
                   const AppError* failure);
void log_op_failure(const OpTarget& target, std::string_view session, std::chrono::steady_clock::duration elapsed,
                    const AppError& error);

// Logs "{label} failed: {text}" for a failed result and hands the result back unchanged.
void log_failure_line(std::string_view label, const AppError& error);
template <class T>
Result<T> log_if_failed(std::string_view label, Result<T> result) {
  if (!result.ok()) log_failure_line(label, result.error());
  return result;
}

std::string error_log_text(const AppError& error, bool hide_details);

// Masks the user-info of every URL ("scheme://user:pw@host" becomes "scheme://***@host") and the values
// of password= and sslpassword= in key=value texts and URL queries (keys compared after percent-decoding).
// The user-info runs to the last "@" before the first "?" or, when it comes later, the first "/": libpq
// reads "postgres://u:pa?ss@h/db" as user u with password "pa?ss".
std::string redact_url_credentials(std::string_view text);

}  // namespace pelmora
