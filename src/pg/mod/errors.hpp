#pragma once
// Turns PostgreSQL driver failures into the program's error type, keeping the server's own words.
#include <string_view>

#include "error/app_error.hpp"

struct pg_result;

namespace pelmora {

// The details of a failed result: the server's fields, or the driver's own text when it made the error.
DbErrorDetails db_error_details(const pg_result* result);
// The details of a driver failure given as text (a failed connect, a lost connection).
DbErrorDetails db_error_details_from_text(std::string_view driver_text);

// `Cancelled` for SQLSTATE 57014, otherwise `Database` with the details.
AppError pg_error_from(DbErrorDetails details);
AppError pg_error_from(const pg_result* result);
AppError pg_error_from_text(std::string_view driver_text);

inline std::string fmt_db_error_details(const DbErrorDetails& details) { return display_db_error(details); }

inline constexpr std::string_view kMissingPasswordMessage =
    "The server asks for a password, and this connection has none. Fill in the password, or add it to the "
    "connection string.";

}  // namespace pelmora
