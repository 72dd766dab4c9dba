/*
 * Turns a saved profile into the settings of a session, and those into libpq parameters and a
 * batch of SET statements. build_client_config merges the profile, its connection string, the
 * keychain and the environment into one SessionConfig, refusing bad input before any connection is
 * tried. For each connection, connect_params_for then writes the driver's parameters from it and
 * session_settings_batch the statements to run once connected. scrub_driver_environment has to run
 * before the driver connects, or PG variables could fill in what a parameter leaves open.
 */
#include "pg/connect/session_config.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "connection/conn_params.hpp"
#include "pg/mod/quoting.hpp"
#include "secrets/secret_backend.hpp"
#include "util/files.hpp"

extern char** environ;

namespace pelmora {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Bytes from 0x80 up count as letters, so UTF-8 names pass without being decoded.
bool ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '$'; }

// A value that is not valid UTF-8 counts as absent, so the caller moves on to its next choice.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

// A small scanner that takes one name per round and then expects a comma or the end. The text App,
// "My""S" collects app and My"S: the unquoted name is folded, the quoted one keeps its case and
// its doubled quote becomes one. Single quotes work like double ones. Each name then goes through
// quote_ident, so the result can be placed in a SET statement.
std::optional<std::string> quoted_search_path(std::string_view t) {
  std::size_t i = 0;
  auto skip = [&] {
    while (i < t.size() && is_space(t[i])) ++i;
  };
  skip();
  if (i == t.size()) return std::string();
  std::vector<std::string> names;
  bool unquoted_default = false;
  for (;;) {
    skip();
    if (i == t.size()) return std::nullopt;  // a list may not end with a comma
    std::string name;
    const char open = t[i];
    if (open == '"' || open == '\'') {
      ++i;
      for (;;) {
        if (i == t.size()) return std::nullopt;
        if (t[i] == open) {
          // A doubled quote stands for one quote character; a single one ends the name.
          if (i + 1 < t.size() && t[i + 1] == open) {
            name.push_back(open);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        name.push_back(t[i++]);
      }
      if (name.empty()) return std::nullopt;
    } else if (ident_start(static_cast<unsigned char>(open))) {
      while (i < t.size() && ident_char(static_cast<unsigned char>(t[i]))) {
        char c = t[i++];
        // Only ASCII letters are folded; bytes from 0x80 up stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        name.push_back(c);
      }
      // Not set for a quoted name, so "default" in quotes remains a schema name and does not
      // become the keyword.
      unquoted_default = name == "default";
    } else {
      return std::nullopt;
    }
    names.push_back(std::move(name));
    skip();
    if (i == t.size()) break;
    // Two names with only a space between them, as in a b, are refused here.
    if (t[i] != ',') return std::nullopt;
    ++i;
  }
  // The keyword alone resets the setting to its default.
  if (names.size() == 1 && unquoted_default) return std::string("DEFAULT");
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += quote_ident(n);
  }
  return out;
}

Result<SessionConfig> build_client_config(const ConnectionProfile& profile, SecretBackend& secrets, bool through_tunnel,
                                          std::uint16_t tunnel_port) {
  std::optional<std::string> stored_password;
  // A profile that expects a saved password fails when the keychain has none; it does not fall
  // back to one in the connection string.
  if (profile.has_password) {
    PELMORA_TRY(auto pw, secrets.get(profile.id, SecretKind::Password));
    if (!pw)
      return AppError::message(
          "The saved password for this connection is missing from the system keychain. Edit the connection and "
          "enter it again.");
    stored_password = std::move(pw);
  }
  PELMORA_TRY(auto src, parse_connection_string(profile.source));

  SessionConfig config;
  DriverConfig& d = config.driver;
  if (through_tunnel) {
    // A host that begins with a slash is a socket directory, which a forwarded TCP port cannot
    // reach.
    if (!src.hosts.empty() && src.hosts.front().starts_with("/"))
      return AppError::invalid_input("SSH tunneling to a Unix socket is not supported");
    // The database server's own name stays the host, so TLS checks it; the address is the tunnel.
    d.hosts.push_back(src.hosts.empty() ? "localhost" : src.hosts.front());
    d.host_addrs.emplace_back("127.0.0.1");
    d.ports.push_back(tunnel_port);
  } else if (src.hosts.empty()) {
    d.hosts.emplace_back("localhost");
    d.ports.push_back(src.ports.empty() ? std::uint16_t{5432} : src.ports.front());
  } else {
    d.hosts = src.hosts;
    // Each host needs its own port entry: hosts a and b with the single port 6000 give 6000,6000,
    // and with no port at all 5432,5432.
    for (std::size_t i = 0; i < src.hosts.size(); ++i) {
      if (src.ports.size() > i) d.ports.push_back(src.ports[i]);
      else d.ports.push_back(src.ports.empty() ? std::uint16_t{5432} : src.ports.front());
    }
    d.host_addrs = src.host_addrs;
  }

  // The first source that applies wins: the profile, the connection string, USER, USERNAME, then
  // postgres.
  if (profile.username && !profile.username->empty()) d.user = *profile.username;
  else if (src.user) d.user = *src.user;
  else if (auto u = env_text("USER")) d.user = *u;
  else if (auto un = env_text("USERNAME")) d.user = *un;
  else d.user = "postgres";

  if (stored_password) d.password = std::move(stored_password);
  else d.password = src.password;
  d.options = src.options;
  const auto& adv = profile.advanced;
  d.application_name = adv.app_name && !adv.app_name->empty() ? *adv.app_name : "Pelmora";
  // A zero time-out would fail every connect at once: it counts as absent.
  d.connect_timeout = std::chrono::milliseconds(
      adv.connect_timeout_ms && *adv.connect_timeout_ms > 0 ? *adv.connect_timeout_ms : 10000);
  d.ssl_mode = profile.tls.ssl_mode;

  if (profile.database && !profile.database->empty()) config.database = *profile.database;
  else if (src.dbname) config.database = *src.dbname;
  else config.database = "postgres";

  if (adv.search_path) {
    auto quoted = quoted_search_path(*adv.search_path);
    // Text that is not a list is an error, while blank text leaves search_path unset and the
    // server's own value in force.
    if (!quoted) return AppError::invalid_input("search_path must be a list of schema names");
    if (!quoted->empty()) config.search_path = std::move(*quoted);
  }

  PELMORA_TRY(config.tls, build_tls_config(profile.tls));

  config.statement_timeout_ms = adv.statement_timeout_ms;
  config.read_only = adv.read_only;
  config.pooler_mode = adv.pooler_mode;
  config.ca_file = profile.tls.ca_file;
  config.cert_file = profile.tls.cert_file;
  config.key_file = profile.tls.key_file;
  config.ssl_mode = profile.tls.ssl_mode;
  return config;
}

// A timeout of 5000 with read_only gives "SET statement_timeout = 5000;SET
// default_transaction_read_only = on;", the number being milliseconds. search_path is inserted as
// it stands, so it must come from quoted_search_path.
std::string session_settings_batch(const SessionConfig& config) {
  if (config.pooler_mode) return {};
  std::string batch;
  if (config.statement_timeout_ms) batch += fmt::format("SET statement_timeout = {};", *config.statement_timeout_ms);
  if (config.search_path) batch += fmt::format("SET search_path TO {};", *config.search_path);
  if (config.read_only) batch += "SET default_transaction_read_only = on;";
  return batch;
}

void scrub_driver_environment() {
  static std::mutex m;
  std::lock_guard l(m);
  // Names are copied first and removed afterwards, because unsetenv changes the very array this
  // loop walks.
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto name = kv.substr(0, kv.find('='));
    // The third character must be a capital: PGHOST goes, PG_COLOR stays.
    if (name.size() > 2 && name.starts_with("PG") && name[2] >= 'A' && name[2] <= 'Z') names.emplace_back(name);
  }
  for (const auto& n : names) ::unsetenv(n.c_str());
}

// The connect time-out is rounded up to whole seconds, so 1500 ms becomes 2 and 1 ms becomes 1,
// never 0, which libpq reads as no limit. The absent path takes the place of libpq's default
// files, such as the password file in the home folder.
ConnectParams connect_params_for(const SessionConfig& config, const std::string& database) {
  const auto& d = config.driver;
  const auto& absent = absent_file_path();
  ConnectParams p;
  auto add = [&](const char* k, std::string v) { p.params.emplace_back(k, std::move(v)); };
  add("host", fmt::format("{}", fmt::join(d.hosts, ",")));
  // libpq wants as many addresses as hosts when hostaddr is given, so an empty list is left out
  // altogether.
  if (!d.host_addrs.empty()) add("hostaddr", fmt::format("{}", fmt::join(d.host_addrs, ",")));
  add("port", fmt::format("{}", fmt::join(d.ports, ",")));
  add("user", d.user);
  add("password", d.password.value_or(""));
  add("passfile", absent);
  add("dbname", database);
  add("options", d.options.value_or(""));
  add("application_name", d.application_name);
  // Whole seconds, for the cancel request; the connect itself keeps its own deadline in milliseconds.
  add("connect_timeout", std::to_string((d.connect_timeout.count() + 999) / 1000));
  add("client_encoding", "UTF8");
  add("keepalives", "1");
  add("keepalives_idle", "7200");
  const auto* tls = config.tls.get();
  // A root file is named only in the verifying modes, because libpq also checks the certificate
  // under sslmode=require once it finds a root file.
  const bool verify = tls != nullptr && (tls->mode == SslMode::VerifyCa || tls->mode == SslMode::VerifyFull);
  add("sslmode", tls == nullptr ? "disable" : ssl_mode_text(tls->mode));
  add("sslrootcert", verify ? tls->root_file : absent);
  add("sslcert", tls != nullptr && tls->cert_file ? *tls->cert_file : absent);
  add("sslkey", tls != nullptr && tls->key_file ? *tls->key_file : absent);
  add("sslcrl", absent);
  add("sslcrldir", absent);
  add("sslsni", "1");
  add("ssl_min_protocol_version", "TLSv1.2");
  add("gssencmode", "disable");
  add("channel_binding", "prefer");
  add("target_session_attrs", "any");
  p.connect_timeout = d.connect_timeout;
  p.tls = config.tls;
  return p;
}

}  // namespace pelmora
