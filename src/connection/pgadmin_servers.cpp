/*
 * Converts pgAdmin's `Servers` object into import entries. read_pgadmin_servers orders the servers
 * by the number in their keys and hands each to convert_pgadmin_server, which returns a candidate
 * or an error text. The basic members are read strictly: a wrong type rejects that server. The TLS
 * parameters and the tunnel's switch and port are read leniently and fall back to defaults.
 */
#include "connection/pgadmin_servers.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace pelmora {

namespace {

// Doubles as the overflow limit in decimal_number and as the sort value of keys that aren't
// numbers, which puts those last.
constexpr std::uint64_t kUnreadableKey = std::numeric_limits<std::uint64_t>::max();

// Accepts one optional "+" and then at least one ASCII digit, so "+7" gives 7, while "", "+", "-1"
// and "7 " give nothing.
std::optional<std::uint64_t> decimal_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161 a next digit of 5 still fits and gives the largest 64-bit value; a 6 is
    // refused.
    if (n > (kUnreadableKey - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::uint64_t key_number(std::string_view key) { return decimal_number(key).value_or(kUnreadableKey); }

// Treats a null member like a missing one. The pointer refers into `server` and is valid only as
// long as that object is.
const json::Json* present(const json::Json& server, const char* name) {
  auto it = server.find(name);
  if (it == server.end() || it->is_null()) return nullptr;
  return &*it;
}

// Missing or null gives nullopt, but any other non-string throws, which rejects the whole server.
// string_in is the tolerant counterpart.
std::optional<std::string> text_member(const json::Json& server, const char* name) {
  const auto* v = present(server, name);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string())
    throw json::ReadError(fmt::format("invalid type: {}, expected a string for `{}`", json::kind_text(*v), name));
  return v->get<std::string>();
}

std::optional<std::uint16_t> port_member(const json::Json& server, const char* name) {
  const auto* v = present(server, name);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number_integer())
    throw json::ReadError(fmt::format("invalid type: {}, expected u16 for `{}`", json::kind_text(*v), name));
  // The unsigned case is compared as unsigned, since a value above the signed 64-bit range can't
  // be judged correctly after conversion to a signed one. Both branches admit 0 to 65535.
  const bool in_range = v->is_number_unsigned() ? v->get<std::uint64_t>() <= 65535
                                                : v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= 65535;
  if (!in_range) throw json::ReadError(fmt::format("invalid value: integer, expected u16 for `{}`", name));
  return static_cast<std::uint16_t>(v->get<std::int64_t>());
}

// The flag may be a boolean, a number or a string: true, 1, "1" and "true" in any letter case turn
// the tunnel on. Everything else, such as 2 or "yes", counts as off.
bool tunnel_flag(const json::Json* v) {
  if (v == nullptr) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == 1;
  if (v->is_number_integer()) return v->get<std::int64_t>() == 1;
  if (v->is_string()) {
    const auto s = v->get<std::string>();
    if (s == "1") return true;
    if (s.size() != 4) return false;
    std::string lower;
    for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "true";
  }
  return false;
}

// Unlike port_member this never rejects the server: a number or a decimal string below 65536 is
// taken, and anything else gives 22. So "2222" gives 2222, and "70000" or -1 gives 22.
std::uint16_t tunnel_port(const json::Json* v) {
  if (v == nullptr) return 22;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() < 65536)
    return static_cast<std::uint16_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    const auto i = v->get<std::int64_t>();
    return i >= 0 && i < 65536 ? static_cast<std::uint16_t>(i) : 22;
  }
  if (v->is_string()) {
    const auto n = decimal_number(v->get<std::string>());
    return n && *n < 65536 ? static_cast<std::uint16_t>(*n) : 22;
  }
  return 22;
}

// The comparison is case-sensitive, and a missing or unlisted mode gives Prefer, not an error.
SslMode ssl_mode_of(const std::optional<std::string>& text) {
  if (!text) return SslMode::Prefer;
  if (*text == "disable") return SslMode::Disable;
  if (*text == "require") return SslMode::Require;
  if (*text == "verify-ca") return SslMode::VerifyCa;
  if (*text == "verify-full") return SslMode::VerifyFull;
  return SslMode::Prefer;
}

std::optional<std::string> string_in(const json::Json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  auto it = object->find(name);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool numeric_key_less(std::string_view a, std::string_view b) { return key_number(a) < key_number(b); }

ImportEntry convert_pgadmin_server(std::size_t position, const json::Json& server) {
  // People count from one: the server at position 0 is "server 1" in messages and in the fallback
  // name.
  const auto n = position + 1;
  std::optional<std::string> name, host, host_addr, maintenance_db, username, ssl_mode, tunnel_host, tunnel_user,
      tunnel_key;
  std::optional<std::uint16_t> port;
  // All strict reads are grouped here, so a type error is turned into this server's error text
  // before any candidate is built.
  try {
    if (!server.is_object())
      throw json::ReadError(fmt::format("invalid type: {}, expected struct PgAdminServer", json::kind_text(server)));
    name = text_member(server, "Name");
    host = text_member(server, "Host");
    host_addr = text_member(server, "HostAddr");
    port = port_member(server, "Port");
    maintenance_db = text_member(server, "MaintenanceDB");
    username = text_member(server, "Username");
    ssl_mode = text_member(server, "SSLMode");
    tunnel_host = text_member(server, "TunnelHost");
    tunnel_user = text_member(server, "TunnelUsername");
    tunnel_key = text_member(server, "TunnelIdentityFile");
  } catch (const json::ReadError& e) {
    return fmt::format("server {} can't be read: {}", n, e.what());
  }

  ImportCandidate c;
  auto& in = c.input;
  in.name = name ? *name : fmt::format("Imported server {}", n);
  // HostAddr is used only when Host is missing or null.
  const auto chosen_host = host ? host : host_addr;
  if (!chosen_host || chosen_host->empty())
    return fmt::format("\"{}\" has no host (service-file servers aren't supported)", in.name);
  in.source.kind = SourceKind::Manual;
  in.source.host = *chosen_host;
  in.source.port = port.value_or(5432);

  const auto* params = present(server, "ConnectionParameters");
  // The top-level SSLMode wins; the `sslmode` inside ConnectionParameters is used only when it is
  // absent. The certificate paths are read from ConnectionParameters alone.
  in.tls.ssl_mode = ssl_mode_of(ssl_mode ? ssl_mode : string_in(params, "sslmode"));
  in.tls.ca_file = string_in(params, "sslrootcert");
  in.tls.cert_file = string_in(params, "sslcert");
  in.tls.key_file = string_in(params, "sslkey");
  in.database = maintenance_db;
  in.username = username;

  // Needs both the flag and a tunnel host; otherwise the candidate has no tunnel settings.
  if (tunnel_flag(present(server, "UseSSHTunnel")) && tunnel_host) {
    SshTunnelOptions t;
    t.enabled = true;
    t.host = *tunnel_host;
    t.port = tunnel_port(present(server, "TunnelPort"));
    t.username = tunnel_user.value_or("");
    // The presence of an identity file decides the method: with a path it is the private key,
    // without one the password.
    t.auth_method = tunnel_key ? SshAuthMethod::PrivateKey : SshAuthMethod::Password;
    t.private_key_path = tunnel_key;
    t.private_key_has_passphrase = false;
    in.ssh_tunnel = std::move(t);
  }
  if (username) c.warning = kPgAdminPasswordWarning;
  return c;
}

std::vector<ImportEntry> read_pgadmin_servers(const json::Json& servers) {
  std::vector<std::pair<std::string, const json::Json*>> pairs;
  // Holds pointers to the servers, not copies, so `servers` must outlive the loop that converts
  // them.
  for (const auto& [key, value] : servers.items()) pairs.emplace_back(key, &value);
  // Sorted by number because text order would put "10" before "2": the keys "10", "x", "2" become
  // "2", "10", "x". Being stable, the sort keeps keys of equal number, including all unreadable
  // ones, in their order of iteration.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return numeric_key_less(a.first, b.first); });
  std::vector<ImportEntry> out;
  out.reserve(pairs.size());
  for (std::size_t p = 0; p < pairs.size(); ++p) out.push_back(convert_pgadmin_server(p, *pairs[p].second));
  return out;
}

}  // namespace pelmora
