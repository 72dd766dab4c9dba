// The splitter and the position conversion against a real server: every statement that the splitter
// cuts from the table of cases must be exactly one statement for the server too. The unnamed prepared
// statement of the extended protocol refuses a text that holds several commands.
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "pg/run/split_statements.hpp"
#include "pg/run/utf16_offsets.hpp"
#include "split_cases.hpp"

namespace pelmora {
namespace {

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

class SplitterOnServer : public testing::Test {
 protected:
  void SetUp() override {
    const char* host = std::getenv("PELMORA_TEST_PG_HOST");
    if (host == nullptr) GTEST_SKIP() << "PELMORA_TEST_PG_* not set";
    const auto env = [](const char* name) {
      const char* v = std::getenv(name);
      return v == nullptr ? "" : v;
    };
    const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const char* values[] = {host,
                            env("PELMORA_TEST_PG_PORT"),
                            env("PELMORA_TEST_PG_DB"),
                            env("PELMORA_TEST_PG_USER"),
                            env("PELMORA_TEST_PG_PASSWORD"),
                            "prefer",
                            nullptr};
    conn_.reset(PQconnectdbParams(keys, values, 0));
    ASSERT_EQ(PQstatus(conn_.get()), CONNECTION_OK) << PQerrorMessage(conn_.get());
  }

  // The server's error for preparing the text as one statement, or "" when it accepts it.
  std::string prepare_error(const std::string& text) {
    PgResult r(PQprepare(conn_.get(), "", text.c_str(), 0, nullptr));
    if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) return {};
    return PQresultErrorMessage(r.get());
  }

  void set_standard_conforming_strings(bool on) {
    PgResult r(PQexec(conn_.get(), on ? "SET standard_conforming_strings = on"
                                      : "SET standard_conforming_strings = off; SET escape_string_warning = off"));
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(r.get());
  }

  Conn conn_;
};

TEST_F(SplitterOnServer, EveryStatementOfTheTableIsOneStatementForTheServer) {
  int checked = 0;
  for (const auto& c : split_cases::cases()) {
    if (!c.valid_sql) continue;
    set_standard_conforming_strings(c.options.standard_conforming_strings);
    for (const auto& e : c.events) {
      const SqlStatement* s = nullptr;
      if (const auto* st = std::get_if<split_event::Statement>(&e)) s = &st->statement;
      if (const auto* cp = std::get_if<split_event::CopyFromStdin>(&e)) s = &cp->statement;
      if (s == nullptr) continue;
      EXPECT_EQ(prepare_error(s->text), "") << c.name << ": " << s->text;
      ++checked;
    }
  }
  EXPECT_GT(checked, 40);
}

// The word rule for BEGIN ATOMIC bodies can be fooled by names; the splitter alone is then no proof
// that a text is one statement, while the server still refuses it. Callers that need exactly one
// statement ask the server this way.
TEST_F(SplitterOnServer, NamesThatLookLikeBeginAtomicFoolTheSplitterButNotTheServer) {
  const std::string text = "SELECT 1 begin, 2 atomic; COMMIT; SELECT 3";
  ASSERT_EQ(split_sql_text(text).size(), 1u);
  EXPECT_NE(prepare_error(text).find("cannot insert multiple commands into a prepared statement"), std::string::npos);
}

// The server counts error positions in characters; converted, they point at the same place in the
// page's UTF-16 text.
TEST_F(SplitterOnServer, ErrorPositionsConvertToUtf16) {
  const std::string text = "SELECT '\xF0\x9F\x98\x80', '\xC3\xA9', no_such_column";
  PgResult r(PQexec(conn_.get(), text.c_str()));
  ASSERT_EQ(PQresultStatus(r.get()), PGRES_FATAL_ERROR);
  const char* field = PQresultErrorField(r.get(), PG_DIAG_STATEMENT_POSITION);
  ASSERT_NE(field, nullptr);
  const auto position = utf16_position_from_server(text, static_cast<std::uint32_t>(std::atoi(field)));
  const std::u16string page = u"SELECT '\U0001F600', '\u00e9', no_such_column";
  EXPECT_EQ(page.substr(position - 1, 14), u"no_such_column");
  EXPECT_EQ(byte_offset_from_utf16(text, position - 1), text.find("no_such_column"));
}

}  // namespace
}  // namespace pelmora
