/*
 * Builds DbErrorDetails from a failed driver result or from plain driver text, then maps them to
 * an AppError. A result that carries both an SQLSTATE and a primary message is read field by
 * field; otherwise its message text goes through the same parser as a failed connect. The
 * pg_error_from overloads share one mapping, so a cancel is recognised whichever way the details
 * were obtained.
 */
#include "pg/mod/errors.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <string>
#include <vector>

namespace pelmora {

namespace {
// Keeps a missing field (nullopt) distinct from one that is present but empty.
std::optional<std::string> field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  return std::string(s);
}

// The views point into the argument, so the text must outlive them. A final newline adds no empty
// last line, but blank lines in between are kept.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

bool is_sqlstate(std::string_view s) {
  if (s.size() != 5) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// A server error as the driver writes it in verbose form: "SEVERITY:  CODE: message", followed by
// "DETAIL:  ", "HINT:  " and other labelled lines. The line may carry the driver's prefix for the
// attempt ("connection to server at ... failed: ").
std::optional<DbErrorDetails> parse_server_error(std::string_view text) {
  auto lines = lines_of(text);
  std::optional<DbErrorDetails> found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Both tests are needed: the words "failed: " may also occur inside an ordinary message, which
    // must not be cut. For example, "connection to server at ... failed: FATAL:  28P01: text"
    // becomes "FATAL:  28P01: text".
    if (auto f = line.find("failed: "); f != std::string_view::npos && line.starts_with("connection to server"))
      line.remove_prefix(f + 8);
    const auto sep = line.find(":  ");
    if (sep == std::string_view::npos || sep == 0) continue;
    auto rest = line.substr(sep + 3);
    // Seven characters are the five of the code plus ": ", so an empty message still passes. Lines
    // such as "DETAIL:  ..." normally fail the SQLSTATE test and are skipped.
    if (rest.size() < 7 || !is_sqlstate(rest.substr(0, 5)) || rest.substr(5, 2) != ": ") continue;
    DbErrorDetails d;
    d.severity = std::string(line.substr(0, sep));
    d.code = std::string(rest.substr(0, 5));
    d.message = std::string(rest.substr(7));
    // Stops at the next connection attempt, so its detail and hint are not attached to this error.
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view l = lines[j];
      if (l.starts_with("DETAIL:  ")) d.detail = std::string(l.substr(9));
      else if (l.starts_with("HINT:  ")) d.hint = std::string(l.substr(7));
      else if (l.starts_with("connection to server")) break;
    }
    found = std::move(d);  // the last attempt's server error wins
  }
  return found;
}
}  // namespace

DbErrorDetails db_error_details_from_text(std::string_view driver_text) {
  const std::string text = trim_end(driver_text);
  // Checked before the parser, so a missing password gives the program's own message even when the
  // text also holds a server error from another attempt.
  if (text.find("fe_sendauth: no password supplied") != std::string::npos)
    return DbErrorDetails{std::string(kMissingPasswordMessage)};
  if (auto server = parse_server_error(text)) return std::move(*server);
  return DbErrorDetails{text};
}

DbErrorDetails db_error_details(const pg_result* result) {
  if (result == nullptr) return DbErrorDetails{"no result from the server"};
  auto code = field(result, PG_DIAG_SQLSTATE);
  auto primary = field(result, PG_DIAG_MESSAGE_PRIMARY);
  if (!code || !primary) {
    // The driver's own failure (for example a lost connection).
    return db_error_details_from_text(PQresultErrorMessage(result));
  }
  DbErrorDetails d;
  d.message = std::move(*primary);
  d.code = std::move(code);
  d.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
  d.hint = field(result, PG_DIAG_MESSAGE_HINT);
  d.severity = field(result, PG_DIAG_SEVERITY);
  if (auto pos = field(result, PG_DIAG_STATEMENT_POSITION)) {
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(pos->data(), pos->data() + pos->size(), n);
    // The position is kept only when the whole field is a number that fits 32 bits; otherwise it
    // stays unset and the rest of the error is still reported.
    if (ec == std::errc{} && p == pos->data() + pos->size()) d.position = n;
  }
  return d;
}

AppError pg_error_from(DbErrorDetails details) {
  // A statement timeout carries the same code as a requested cancel, so both become Cancelled, and
  // the server's details are dropped.
  if (details.code && *details.code == "57014") return AppError::cancelled();
  return AppError::database(std::move(details));
}

AppError pg_error_from(const pg_result* result) { return pg_error_from(db_error_details(result)); }

AppError pg_error_from_text(std::string_view driver_text) {
  return pg_error_from(db_error_details_from_text(driver_text));
}

}  // namespace pelmora
