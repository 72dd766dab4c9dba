/*
 * Builds errors through one factory for each kind and turns them into display text, a severity and
 * the page's JSON. The database and io kinds carry a structured payload and leave the plain text
 * empty; the others use only the text. display() dereferences the payload its kind implies, so
 * these two kinds must be built by the factories that fill it.
 */
#include "error/app_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace pelmora {

AppError AppError::database(DbErrorDetails details) {
  AppError e(AppErrorKind::Database, {});
  // Copies of the error share these details, which is why they are const.
  e.db_ = std::make_shared<const DbErrorDetails>(std::move(details));
  return e;
}

AppError AppError::io(IoError error) {
  AppError e(AppErrorKind::Io, {});
  e.io_ = std::move(error);
  return e;
}

AppError AppError::io_from_errno(int err) { return io(IoError{std::strerror(err), err}); }

// Values of these two categories are treated as errno numbers; another category's numbers mean
// something else, so only its message is kept. ENOENT shows as "io error: No such file or
// directory (os error 2)".
AppError AppError::io_from(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return io_from_errno(ec.value());
  return io(IoError{ec.message(), std::nullopt});
}

AppError AppError::io_message(std::string text) { return io(IoError{std::move(text), std::nullopt}); }
AppError AppError::secret(std::string text) { return {AppErrorKind::Secret, std::move(text)}; }
AppError AppError::ssh_tunnel(std::string text) { return {AppErrorKind::SshTunnel, std::move(text)}; }
AppError AppError::not_found(std::string text) { return {AppErrorKind::NotFound, std::move(text)}; }
AppError AppError::invalid_input(std::string text) { return {AppErrorKind::InvalidInput, std::move(text)}; }
// The text is just the session id; display() builds the sentence around it.
AppError AppError::not_connected(std::string session_id) { return {AppErrorKind::NotConnected, std::move(session_id)}; }
AppError AppError::cancelled() { return {AppErrorKind::Cancelled, {}}; }
AppError AppError::message(std::string text) { return {AppErrorKind::Message, std::move(text)}; }
AppError AppError::tool(std::string text) { return {AppErrorKind::Tool, std::move(text)}; }
AppError AppError::assistant(std::string text) { return {AppErrorKind::Assistant, std::move(text)}; }

// Each present part starts a new line: message "m", detail "d" and hint "h" give "m", "d" and
// "Hint: h".
std::string display_db_error(const DbErrorDetails& d) {
  std::string out = d.message;
  if (d.detail) {
    out += '\n';
    out += *d.detail;
  }
  if (d.hint) {
    out += "\nHint: ";
    out += *d.hint;
  }
  return out;
}

std::string AppError::display() const {
  // Without a default case, compilers can warn when a new kind is not handled; the return after
  // the switch covers values outside the enum.
  switch (kind_) {
    case AppErrorKind::Database: return display_db_error(*db_);
    case AppErrorKind::Io:
      if (io_->os_code) return fmt::format("io error: {} (os error {})", io_->message, *io_->os_code);
      return fmt::format("io error: {}", io_->message);
    case AppErrorKind::Secret: return fmt::format("secret store error: {}", text_);
    case AppErrorKind::SshTunnel: return fmt::format("ssh tunnel error: {}", text_);
    case AppErrorKind::NotFound: return fmt::format("not found: {}", text_);
    case AppErrorKind::InvalidInput: return fmt::format("invalid input: {}", text_);
    case AppErrorKind::NotConnected: return fmt::format("session {} is not connected", text_);
    case AppErrorKind::Cancelled: return "cancelled";
    case AppErrorKind::Message:
    case AppErrorKind::Tool:
    case AppErrorKind::Assistant: return text_;
  }
  return text_;
}

// Every other kind is a warning, database errors and cancellation included.
Severity AppError::severity() const {
  return kind_ == AppErrorKind::Io || kind_ == AppErrorKind::Secret ? Severity::Error : Severity::Warning;
}

nlohmann::ordered_json to_ipc_error(const AppError& error) { return error.display(); }

}  // namespace pelmora
