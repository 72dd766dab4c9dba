#pragma once
// The one error type of the backend and its IPC form.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

namespace pelmora {

// A server or driver error. Only message, code, detail and hint make up the display text.
struct DbErrorDetails {
  std::string message;
  std::optional<std::string> code;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  std::optional<std::string> severity;
  std::optional<std::uint32_t> position;
};

// An operating-system input/output error: its text as the system gives it, and the error number if any.
struct IoError {
  std::string message;
  std::optional<int> os_code;
};

enum class AppErrorKind {
  Database,
  Io,
  Secret,
  SshTunnel,
  NotFound,
  InvalidInput,
  NotConnected,
  Cancelled,
  Message,
  Tool,
  Assistant,
};

enum class Severity { Error, Warning };

class AppError {
 public:
  static AppError database(DbErrorDetails details);
  static AppError io(IoError error);
  static AppError io_from_errno(int err);              // "{} (os error {})"
  static AppError io_from(const std::error_code& ec);  // same form for system errors
  static AppError io_message(std::string text);        // an io error without an OS number
  static AppError secret(std::string text);
  static AppError ssh_tunnel(std::string text);
  static AppError not_found(std::string text);
  static AppError invalid_input(std::string text);
  static AppError not_connected(std::string session_id);
  static AppError cancelled();
  static AppError message(std::string text);
  static AppError tool(std::string text);
  static AppError assistant(std::string text);

  AppErrorKind kind() const { return kind_; }
  // The variant's own text: the message of Secret/SshTunnel/..., the session id of NotConnected.
  const std::string& text() const { return text_; }
  const DbErrorDetails* db() const { return db_.get(); }
  const IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  std::string display() const;
  Severity severity() const;

 private:
  AppError(AppErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  AppErrorKind kind_;
  std::string text_;
  std::shared_ptr<const DbErrorDetails> db_;
  std::optional<IoError> io_;
};

std::string display_db_error(const DbErrorDetails& details);

// The only form in which an error reaches the page: its display text as a JSON string.
nlohmann::ordered_json to_ipc_error(const AppError& error);

}  // namespace pelmora
