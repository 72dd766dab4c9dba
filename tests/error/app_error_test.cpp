/*
 * Checks how an AppError turns into display text, which severity some of its kinds carry and what
 * form it takes when sent over IPC.
 */
#include <gtest/gtest.h>

#include "error/app_error.hpp"

namespace pelmora {
namespace {

TEST(AppError, DisplayTexts) {
  struct Case {
    AppError error;
    std::string text;
  };
  // A kind with a prefix, such as "io error:", puts it before the given text, while message, tool,
  // assistant and database texts stand as they are. For a database error the detail comes before
  // the hint, each on its own line, and the second field, "42P01", is not shown.
  const Case cases[] = {
      {AppError::cancelled(), "cancelled"},
      {AppError::io_from_errno(13), "io error: Permission denied (os error 13)"},
      {AppError::io_message("stream did not contain valid UTF-8"), "io error: stream did not contain valid UTF-8"},
      {AppError::secret("locked"), "secret store error: locked"},
      {AppError::ssh_tunnel("refused"), "ssh tunnel error: refused"},
      {AppError::not_found("profile x"), "not found: profile x"},
      {AppError::invalid_input("bad"), "invalid input: bad"},
      {AppError::not_connected(""), "session  is not connected"},
      {AppError::not_connected("abc"), "session abc is not connected"},
      {AppError::message("Edit the connection."), "Edit the connection."},
      {AppError::tool("pg_dump failed."), "pg_dump failed."},
      {AppError::assistant("That request was already answered."), "That request was already answered."},
      {AppError::database({"boom", "42P01", std::nullopt, std::nullopt, std::nullopt, std::nullopt}), "boom"},
      {AppError::database({"boom", std::nullopt, std::nullopt, "try x", std::nullopt, std::nullopt}),
       "boom\nHint: try x"},
      {AppError::database({"boom", std::nullopt, "row 1", "try x", std::nullopt, std::nullopt}),
       "boom\nrow 1\nHint: try x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(AppError, SeverityAndIpcForm) {
  EXPECT_EQ(AppError::io_message("x").severity(), Severity::Error);
  EXPECT_EQ(AppError::secret("x").severity(), Severity::Error);
  EXPECT_EQ(AppError::cancelled().severity(), Severity::Warning);
  EXPECT_EQ(AppError::invalid_input("x").severity(), Severity::Warning);
  // The IPC form is the display text as one JSON string, so the newline between message and detail
  // appears as \n in the dump.
  const auto ipc = to_ipc_error(AppError::database({"a", {}, "b", {}, {}, {}}));
  ASSERT_TRUE(ipc.is_string());
  EXPECT_EQ(ipc.dump(), "\"a\\nb\"");
}

}  // namespace
}  // namespace pelmora
