#include <gtest/gtest.h>

#include <cctype>

#include "commands/profile_commands.hpp"
#include "connection/connection_target.hpp"
#include "logging/command_log.hpp"
#include "models/masked_address.hpp"
#include "profiles/profile_fixture.hpp"

namespace pelmora {
namespace {

using testing::ProfileFixture;

std::string pct(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string kv_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Every password carries the markers Zq9 and Wk7 around its awkward part, so a leaked piece is found.
const std::string kPasswords[] = {
    "Zq9pa?ssWk7",     "Zq9p@ssWk7",       "Zq9a://bWk7",
    "Zq9 sp aceWk7",   "Zq9quo'te\"Wk7",   "Zq9back\\slashWk7",
    "Zq9amp&eq=Wk7",   "Zq9pct%41%Wk7",    "Zq9\xc3\xbcn\xc3\xafWk7",
    "Zq9hash#fragWk7", "Zq9 password=Wk7", "Zq9@Wk7",
    "Zq9:Wk7",         "Zq9?x=1@Wk7",
};

struct Form {
  const char* name;
  std::function<std::optional<std::string>(const std::string&)> uri;
};

const Form kForms[] = {
    {"url user-info, encoded",
     [](const std::string& pw) { return "postgres://u:" + pct(pw) + "@h:5432/db?application_name=x"; }},
    {"url user-info, raw",
     [](const std::string& pw) -> std::optional<std::string> {
       // Characters that a URL must percent-encode stay out of the raw form: "/" and "#" end the user-info,
       // "%" starts an escape, and white space, quotes and angle brackets end a URL inside a text.
       if (pw.find_first_of("/ #%'\"<>`") != std::string::npos) return std::nullopt;
       return "postgresql://u:" + pw + "@h/db";
     }},
    {"url query", [](const std::string& pw) { return "postgres://h/db?sslmode=require&password=" + pct(pw); }},
    {"url encoded key", [](const std::string& pw) { return "postgres://h/db?pass%77ord=" + pct(pw) + "&a=1"; }},
    {"key=value quoted", [](const std::string& pw) { return "host=h password=" + kv_quote(pw) + " dbname=d"; }},
    {"key=value spaced", [](const std::string& pw) { return "host=h password = " + kv_quote(pw); }},
};

bool leaks(const std::string& text) {
  return text.find("Zq9") != std::string::npos || text.find("Wk7") != std::string::npos;
}

TEST(AwkwardPasswords, NeverSurviveInStoredUriSummaryOrLog) {
  for (const auto& pw : kPasswords) {
    for (const auto& form : kForms) {
      const auto uri = form.uri(pw);
      if (!uri) continue;
      SCOPED_TRACE(std::string(form.name) + ": " + *uri);
      ProfileFixture f;
      Json input = {{"name", "n"}, {"source", {{"kind", "uri"}, {"uri", *uri}}}};
      auto saved = f.call("save_connection_profile", {{"input", input}});
      ASSERT_TRUE(saved.ok) << saved.value;
      const auto id = saved.value["id"].get<std::string>();
      EXPECT_EQ(f.state->secret_store->get(id, SecretKind::Password).value(), pw);

      const auto profile = f.call("get_connection_profile", {{"id", id}}).value;
      EXPECT_FALSE(leaks(profile.dump())) << profile.dump();
      EXPECT_FALSE(leaks(saved.value.dump())) << saved.value.dump();
      EXPECT_FALSE(leaks(f.call("list_connection_profiles", Json::object()).value.dump()));
      EXPECT_FALSE(leaks(f.file_text())) << f.file_text();

      // What the display and log helpers make of the text as the user typed it.
      ConnectionProfile raw;
      raw.source = ConnectionSource{SourceKind::Uri, "", 0, *uri};
      EXPECT_FALSE(leaks(masked_address(*uri))) << masked_address(*uri);
      EXPECT_FALSE(leaks(describe_connection_target(raw))) << describe_connection_target(raw);
      EXPECT_FALSE(leaks(redact_url_credentials("connect failed: " + *uri + " (timeout)")))
          << redact_url_credentials(*uri);
      log_failure_line("connect", AppError::message("could not connect to " + *uri));
      EXPECT_FALSE(leaks(f.log_text())) << f.log_text();
    }
  }
}

TEST(DescribeConnectionTarget, Cases) {
  auto uri = [](std::string text) {
    ConnectionProfile p;
    p.source = ConnectionSource{SourceKind::Uri, "", 0, std::move(text)};
    return p;
  };
  struct Case {
    ConnectionProfile profile;
    std::string text;
  };
  ConnectionProfile manual;
  manual.source = ConnectionSource{SourceKind::Manual, "db", 6543, ""};
  ConnectionProfile tunnelled = manual;
  tunnelled.ssh_tunnel = SshTunnelOptions{true, "bastion", 2222, "ops", SshAuthMethod::Password, std::nullopt, false};
  ConnectionProfile off = manual;
  off.ssh_tunnel = SshTunnelOptions{false, "bastion", 2222, "ops", SshAuthMethod::Password, std::nullopt, false};
  const Case cases[] = {
      {manual, "postgres://db:6543"},
      {tunnelled, "postgres://db:6543 via SSH tunnel bastion:2222"},
      {off, "postgres://db:6543"},
      {uri("postgresql://me:pw@h1:5432,[::1]:5433/db?sslmode=require"), "postgresql://h1:5432,[::1]:5433"},
      {uri("postgres://u:pa?ss@h/db"), "postgres://h"},
      {uri("postgres:///db"), "an unparseable connection string"},
      {uri("postgres://h:x/db"), "an unparseable connection string"},
      {uri("postgres://h*st/db"), "an unparseable connection string"},
      {uri("user=me password=pw"), "postgres://localhost"},
      {uri("host='db one' port=5 password='x host=evil'"), "postgres://db one:5"},
      {uri("password='a://b@c' host=h"), "postgres://h"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_connection_target(c.profile), c.text) << c.profile.source.uri;
}

TEST(Redaction, LibpqUserInfoAndEncodedKeys) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"postgres://u:pa?ss@h/db", "postgres://***@h/db"},
      {"postgres://h/db?pass%77ord=s3cret&a=1", "postgres://h/db?pass%77ord=***&a=1"},
      {"host=h password = 'x y' dbname=d", "host=h password = *** dbname=d"},
      {"postgres://h/db?x=a@b", "postgres://h/db?x=a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_credentials(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelmora
