#include <gtest/gtest.h>

#include "logging/command_log.hpp"

namespace pelmora {
namespace {

TEST(Redaction, UrlUserInfoIsMasked) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"postgres://u:pw@h:5432/db", "postgres://***@h:5432/db"},
      {"no url here", "no url here"},
      {"ends with ://", "ends with ://"},
      {"a :// b", "a :// b"},
      {"postgres://u:p@ss@h/db?x=1", "postgres://***@h/db?x=1"},
      {"postgres://h/db?user=a@b", "postgres://h/db?user=a@b"},
      {"x 'postgres://u:p@h' y", "x 'postgres://***@h' y"},
      {"<postgres://u:p@h>@z", "<postgres://***@h>@z"},
      {"postgres://a/b and postgres://u:p@c/d", "postgres://a/b and postgres://***@c/d"},
      {"ssh://u@h postgres://v:w@i", "ssh://***@h postgres://***@i"},
      {"failed: postgresql://me:s3cret@db.example.com:5432/app\nnext",
       "failed: postgresql://***@db.example.com:5432/app\nnext"},
      // key=value texts: password values never reach the log
      {"host=h password=s3cret user=u", "host=h password=*** user=u"},
      {"host=h password='se cr\\'et' user=u", "host=h password=*** user=u"},
      {"sslpassword=abc host=h", "sslpassword=*** host=h"},
      {"postgres://h/db?password=s3cret&sslmode=require", "postgres://h/db?password=***&sslmode=require"},
      {"mypassword=x", "mypassword=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_credentials(c.in), c.out) << c.in;
}

TEST(ErrorLogText, HidesServerDetailsOutsideConnectionClasses) {
  auto db = [](std::optional<std::string> code) {
    return AppError::database({"relation \"secret_table\" does not exist", std::move(code), std::string("row data"),
                               std::string("a hint"), std::nullopt, std::nullopt});
  };
  struct Case {
    AppError error;
    bool hide;
    std::string text;
  };
  const Case cases[] = {
      {db("42P01"), true, "server error 42P01 (details not logged)"},
      {db("28P01"), true, "relation \"secret_table\" does not exist"},
      {db("08006"), true, "relation \"secret_table\" does not exist"},
      {db("3D000"), true, "relation \"secret_table\" does not exist"},
      {db(std::nullopt), true, "relation \"secret_table\" does not exist"},
      {db("3d000"), true, "server error 3d000 (details not logged)"},
      {db("2"), true, "server error 2 (details not logged)"},
      {db("42P01"), false, "relation \"secret_table\" does not exist\nrow data\nHint: a hint"},
      {AppError::invalid_input("value 'x'"), true, "invalid input (details not logged)"},
      {AppError::invalid_input("bad postgres://u:p@h"), false, "invalid input: bad postgres://***@h"},
      {AppError::io_message("x"), true, "io error: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_log_text(c.error, c.hide), c.text);
}

TEST(OpTarget, Display) {
  EXPECT_EQ((OpTarget{"count", "shop", "public.users"}.display()), "count on shop.public.users");
  EXPECT_EQ((OpTarget{"listSchemas", "shop", std::nullopt}.display()), "listSchemas on shop");
  EXPECT_EQ((OpTarget{"activity", "", "x"}.display()), "activity");
}

TEST(OpTiming, MillisecondsRoundDown) {
  using namespace std::chrono;
  EXPECT_EQ(elapsed_ms(milliseconds(4999) + microseconds(999)), 4999u);
  EXPECT_EQ(elapsed_ms(seconds(5)), 5000u);
  EXPECT_EQ(elapsed_ms(-seconds(1)), 0u);
}

}  // namespace
}  // namespace pelmora
