/*
 * Checks text handling that needs no server: quoting for SQL and connection strings, which
 * search_path texts are accepted, and how failure texts become errors. Expected outputs are exact,
 * and the table loops print the input that failed. The error tests cover two steps, first text
 * into details and then details into an app error.
 */
#include <gtest/gtest.h>

#include "pg/connect/session_config.hpp"
#include "pg/mod/errors.hpp"
#include "pg/mod/quoting.hpp"

namespace pelmora {
namespace {

// Each part gets its own quotes and the dot stays outside, since a dot inside quotes would belong
// to a single name.
TEST(SqlQuoting, QualifiedNameKeepsCaseAndDoublesQuotes) {
  EXPECT_EQ(qualified_name("My Schema", "Order"), "\"My Schema\".\"Order\"");
  EXPECT_EQ(qualified_name("we\"ird", "t"), "\"we\"\"ird\".\"t\"");
}

// It is not enough that the text lacks the full tag. "ends with $q" closed by $q$ would read
// $q$q$, so the quote would end one character pair early and leave q$ behind; hence $q1$.
TEST(SqlQuoting, DollarQuotePicksATagTheTextCannotClose) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "$q$$q$"},
      {"plain", "$q$plain$q$"},
      {"a $q$ b", "$q1$a $q$ b$q1$"},
      {"ends with $q", "$q1$ends with $q$q1$"},
      {"$q$ and $q1$", "$q2$$q$ and $q1$$q2$"},
  };
  for (const auto& c : cases) EXPECT_EQ(dollar_quote(c.text), c.expected) << c.text;
}

// The text a\'b becomes a\\'b and then a\\\'b. In the other order the backslash added for the
// quote would itself be doubled, leaving the quote bare.
TEST(SqlQuoting, ConnectionStringValuesEscapeBackslashesFirst) {
  const auto value = escape_char(escape_char("a\\'b", '\\', "\\\\"), '\'', "\\'");
  EXPECT_EQ(value, "a\\\\\\'b");
  EXPECT_EQ(escape_char("nothing", '"', "\"\""), "nothing");
}

// An empty string means a blank list was accepted, while nullopt means the text was refused.
// Unquoted names are folded to lower case before quoting, and DEFAULT stays bare because quoting
// would turn the keyword into a schema name.
TEST(SearchPath, OnlyListsOfSchemaNamesAreAcceptedAndEveryNameIsQuoted) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"public", "\"public\""},
      {"App, Public", "\"app\", \"public\""},
      {"\"$user\", public", "\"$user\", \"public\""},
      {"\"My \"\"Odd\"\" Schema\"", "\"My \"\"Odd\"\" Schema\""},
      {"'quoted'", "\"quoted\""},
      {"   ", ""},
      {"", ""},
      {"DEFAULT", "DEFAULT"},
      // what used to run as SQL on every connect
      {"a, begin, atomic; DROP TABLE t; end", std::nullopt},
      {"public; DROP TABLE t", std::nullopt},
      {"public -- comment", std::nullopt},
      {"public,", std::nullopt},
      {", public", std::nullopt},
      {"a b", std::nullopt},
      {"\"unterminated", std::nullopt},
      {"\"\"", std::nullopt},
      {"1abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_search_path(c.text), c.expected) << c.text;
}

TEST(DbErrors, DriverTextsBecomeDetails) {
  const auto missing = db_error_details_from_text(
      "connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no password supplied\n");
  EXPECT_EQ(missing.message, kMissingPasswordMessage);
  EXPECT_FALSE(missing.code);

  const auto server = db_error_details_from_text(
      "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed for "
      "user \"x\"\nDETAIL:  some detail\nHINT:  some hint\nLOCATION:  auth_failed, auth.c:335\n");
  EXPECT_EQ(server.message, "password authentication failed for user \"x\"");
  EXPECT_EQ(server.code, "28P01");
  EXPECT_EQ(server.severity, "FATAL");
  EXPECT_EQ(server.detail, "some detail");
  EXPECT_EQ(server.hint, "some hint");

  // With no severity or code to split on, the whole text stays the message, second line included;
  // just the final line feed goes.
  const auto refused = db_error_details_from_text(
      "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that "
      "host and accepting TCP/IP connections?\n");
  EXPECT_EQ(refused.message,
            "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on "
            "that host and accepting TCP/IP connections?");
  EXPECT_FALSE(refused.code);
}

// The full code decides, not its class: 57014 is a cancelled query, but 57P01 means the server
// ended the connection.
TEST(DbErrors, QueryCanceledBecomesCancelledAndOtherClass57StaysADatabaseError) {
  DbErrorDetails canceled{"canceling statement due to user request"};
  canceled.code = "57014";
  EXPECT_EQ(pg_error_from(canceled).display(), "cancelled");
  DbErrorDetails terminated{"terminating connection due to administrator command"};
  terminated.code = "57P01";
  EXPECT_EQ(pg_error_from(terminated).kind(), AppErrorKind::Database);
  EXPECT_EQ(pg_error_from(terminated).display(), "terminating connection due to administrator command");
}

}  // namespace
}  // namespace pelmora
