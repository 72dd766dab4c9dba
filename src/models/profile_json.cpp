/*
 * Converts connection profiles to and from JSON. Reading starts at read_connection_profile, which
 * hands nested values to the reader of each record; most of these go through Fields, which hides
 * whether a record came as an object or as an array. Writing mirrors this through the to_json
 * overloads, which call each other for nested records. The member names and enumeration spellings
 * appear once for reading and once for writing, so both sides must change together.
 */
#include "models/profile_json.hpp"

#include <fmt/format.h>

#include "json/read.hpp"
#include "json/unit_enum.hpp"

namespace pelmora {

const char* ssl_mode_text(SslMode mode) {
  switch (mode) {
    case SslMode::Disable: return "disable";
    case SslMode::Prefer: return "prefer";
    case SslMode::Require: return "require";
    case SslMode::VerifyCa: return "verify-ca";
    case SslMode::VerifyFull: return "verify-full";
  }
  // Reached only for a value outside the enumeration, which is then written as the default mode.
  return "prefer";
}

const char* ssh_auth_method_text(SshAuthMethod method) {
  switch (method) {
    case SshAuthMethod::Password: return "password";
    case SshAuthMethod::PrivateKey: return "private_key";
    case SshAuthMethod::Agent: return "agent";
  }
  return "password";
}

namespace json {

// Checks the shape once, so the accessors needn't. An array may omit trailing members down to
// min_len: with 7 names and a minimum of 4, lengths 4 to 7 pass. The object form isn't checked for
// missing names here; required does that for each member. The value is held by reference and must
// outlive this object.
Fields::Fields(const Json& value, std::string_view record, std::vector<std::string_view> names, std::size_t min_len)
    : value_(value), names_(std::move(names)) {
  if (value.is_array()) {
    if (value.size() < min_len || value.size() > names_.size()) {
      const auto expected = min_len == names_.size()
                                ? fmt::format("struct {} with {} elements", record, names_.size())
                                : fmt::format("struct {} with {} to {} elements", record, min_len, names_.size());
      invalid_length(value.size(), expected);
    }
  } else if (!value.is_object()) {
    invalid_type(value, fmt::format("struct {}", record));
  }
}

const Json* Fields::get(std::size_t index) const {
  // In the array form the position stands for the name, so the order of the names list is part of
  // the format. An omitted trailing member reads as absent.
  if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
  auto it = value_.find(std::string(names_[index]));
  return it == value_.end() ? nullptr : &*it;
}

const Json& Fields::required(std::size_t index) const {
  const Json* v = get(index);
  // missing_field has to throw, because the pointer is dereferenced right after it.
  if (v == nullptr) missing_field(names_[index]);
  return *v;
}

std::optional<std::string> Fields::opt_string(std::size_t index) const {
  const Json* v = get(index);
  // An absent member and an explicit null mean the same here.
  if (v == nullptr || v->is_null()) return std::nullopt;
  return read_string(*v);
}

}  // namespace json

namespace {

std::optional<std::uint64_t> opt_u64(const json::Fields& f, std::size_t index) {
  const Json* v = f.get(index);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return json::read_u64(*v);
}

bool flag_or_false(const json::Fields& f, std::size_t index) {
  const Json* v = f.get(index);
  // Only absence means false; an explicit null still goes to read_bool.
  return v == nullptr ? false : json::read_bool(*v);
}

// The key is written even without a value. Both branches build a Json so that the conditional has
// a single type.
void put_opt(Json& j, const char* name, const std::optional<std::string>& v) { j[name] = v ? Json(*v) : Json(nullptr); }

}  // namespace

ConnectionProfile read_json(const Json& v, Tag<ConnectionProfile>) { return read_connection_profile(v); }

SslMode read_ssl_mode(const Json& v) {
  // These spellings must match those of ssl_mode_text, or a saved profile couldn't be read back.
  static constexpr std::pair<std::string_view, SslMode> values[] = {{"disable", SslMode::Disable},
                                                                    {"prefer", SslMode::Prefer},
                                                                    {"require", SslMode::Require},
                                                                    {"verify-ca", SslMode::VerifyCa},
                                                                    {"verify-full", SslMode::VerifyFull}};
  return json::read_unit_enum(v, "SslMode", values);
}

SshAuthMethod read_ssh_auth_method(const Json& v) {
  static constexpr std::pair<std::string_view, SshAuthMethod> values[] = {{"password", SshAuthMethod::Password},
                                                                          {"private_key", SshAuthMethod::PrivateKey},
                                                                          {"agent", SshAuthMethod::Agent}};
  return json::read_unit_enum(v, "SshAuthMethod", values);
}

// Reads a record whose members depend on its kind, which is why it handles the array form itself
// instead of using Fields with one fixed list of names.
ConnectionSource read_connection_source(const Json& v) {
  static const std::vector<std::string_view> kinds = {"uri", "manual"};
  ConnectionSource out;
  if (v.is_array()) {
    // Has to come before v[0] is read, as an empty array has no kind.
    if (v.empty()) json::invalid_length(0, "internally tagged enum ConnectionSource");
    const auto kind = json::read_string(v[0]);
    if (kind == "manual") {
      // The array holds the kind and then the members, as in ["manual", "localhost", 5432]. The
      // kind isn't counted in the message, so ["manual", "localhost"] is reported as length 1.
      if (v.size() != 3) json::invalid_length(v.size() - 1, "struct variant ConnectionSource::Manual with 2 elements");
      out.kind = SourceKind::Manual;
      out.host = json::read_string(v[1]);
      out.port = json::read_u16(v[2]);
    } else if (kind == "uri") {
      if (v.size() != 2) json::invalid_length(v.size() - 1, "struct variant ConnectionSource::Uri with 1 element");
      out.kind = SourceKind::Uri;
      out.uri = json::read_string(v[1]);
    } else {
      json::unknown_variant(kind, kinds);
    }
    return out;
  }
  if (!v.is_object()) json::invalid_type(v, "internally tagged enum ConnectionSource");
  // The kind is looked up first because it decides which members are required.
  auto kind_it = v.find("kind");
  if (kind_it == v.end()) json::missing_field("kind");
  const auto kind = json::read_string(*kind_it);
  json::Record r(v, "ConnectionSource");
  if (kind == "manual") {
    out.kind = SourceKind::Manual;
    out.host = json::read_string(r.required("host"));
    out.port = json::read_u16(r.required("port"));
  } else if (kind == "uri") {
    out.kind = SourceKind::Uri;
    out.uri = json::read_string(r.required("uri"));
  } else {
    json::unknown_variant(kind, kinds);
  }
  return out;
}

TlsOptions read_tls_options(const Json& v) {
  // The minimum equals the number of names, so the array form must hold all four values, while an
  // object may leave any of them out.
  json::Fields f(v, "TlsOptions", {"sslMode", "caFile", "certFile", "keyFile"}, 4);
  TlsOptions out;
  // An absent mode keeps the default, Prefer; a null is passed on to the enumeration reader.
  if (const Json* m = f.get(0)) out.ssl_mode = read_ssl_mode(*m);
  out.ca_file = f.opt_string(1);
  out.cert_file = f.opt_string(2);
  out.key_file = f.opt_string(3);
  return out;
}

SshTunnelOptions read_ssh_tunnel_options(const Json& v) {
  json::Fields f(v, "SshTunnelOptions",
                 {"enabled", "host", "port", "username", "authMethod", "privateKeyPath", "privateKeyHasPassphrase"}, 7);
  SshTunnelOptions out;
  // Members are read in declared order, so with several bad ones the first in that order is
  // reported.
  out.enabled = json::read_bool(f.required(0));
  out.host = json::read_string(f.required(1));
  out.port = json::read_u16(f.required(2));
  out.username = json::read_string(f.required(3));
  out.auth_method = read_ssh_auth_method(f.required(4));
  out.private_key_path = f.opt_string(5);
  out.private_key_has_passphrase = json::read_bool(f.required(6));
  return out;
}

ConnectionAdvancedOptions read_advanced_options(const Json& v) {
  // The minimum of 4 lets an array stop before the three flags, which then read as false.
  json::Fields f(v, "ConnectionAdvancedOptions",
                 {"appName", "connectTimeoutMs", "statementTimeoutMs", "searchPath", "poolerMode", "readOnly",
                  "showSystemSchemas"},
                 4);
  ConnectionAdvancedOptions out;
  out.app_name = f.opt_string(0);
  out.connect_timeout_ms = opt_u64(f, 1);
  out.statement_timeout_ms = opt_u64(f, 2);
  out.search_path = f.opt_string(3);
  out.pooler_mode = flag_or_false(f, 4);
  out.read_only = flag_or_false(f, 5);
  out.show_system_schemas = flag_or_false(f, 6);
  return out;
}

ConnectionProfile read_connection_profile(const Json& v) {
  json::Fields f(v, "ConnectionProfile",
                 {"id", "name", "color", "source", "database", "username", "hasPassword", "tls", "sshTunnel",
                  "advanced", "createdAt", "updatedAt"},
                 12);
  ConnectionProfile out;
  out.id = json::read_string(f.required(0));
  out.name = json::read_string(f.required(1));
  out.color = f.opt_string(2);
  // The source has no default to fall back on, unlike tls and advanced below.
  out.source = read_connection_source(f.required(3));
  out.database = f.opt_string(4);
  out.username = f.opt_string(5);
  out.has_password = json::read_bool(f.required(6));
  if (const Json* t = f.get(7)) out.tls = read_tls_options(*t);
  // Null and absence both mean no tunnel, whereas tls and advanced are skipped only when absent,
  // and a null there reaches their readers and is rejected as not being a record.
  if (const Json* s = f.get(8); s != nullptr && !s->is_null()) out.ssh_tunnel = read_ssh_tunnel_options(*s);
  if (const Json* a = f.get(9)) out.advanced = read_advanced_options(*a);
  out.created_at = json::read_string(f.required(10));
  out.updated_at = json::read_string(f.required(11));
  return out;
}

void to_json(Json& j, const ConnectionSource& v) {
  j = Json::object();
  // Writes just the members of the active kind, matching what read_connection_source requires for
  // it.
  if (v.kind == SourceKind::Manual) {
    j["kind"] = "manual";
    j["host"] = v.host;
    j["port"] = v.port;
  } else {
    j["kind"] = "uri";
    j["uri"] = v.uri;
  }
}

void to_json(Json& j, const TlsOptions& v) {
  j = Json::object();
  j["sslMode"] = ssl_mode_text(v.ssl_mode);
  put_opt(j, "caFile", v.ca_file);
  put_opt(j, "certFile", v.cert_file);
  put_opt(j, "keyFile", v.key_file);
}

void to_json(Json& j, const SshTunnelOptions& v) {
  j = Json::object();
  j["enabled"] = v.enabled;
  j["host"] = v.host;
  j["port"] = v.port;
  j["username"] = v.username;
  j["authMethod"] = ssh_auth_method_text(v.auth_method);
  put_opt(j, "privateKeyPath", v.private_key_path);
  j["privateKeyHasPassphrase"] = v.private_key_has_passphrase;
}

void to_json(Json& j, const ConnectionAdvancedOptions& v) {
  j = Json::object();
  put_opt(j, "appName", v.app_name);
  // The value is wrapped explicitly so that a missing timeout becomes null and not 0.
  j["connectTimeoutMs"] = v.connect_timeout_ms ? Json(*v.connect_timeout_ms) : Json(nullptr);
  j["statementTimeoutMs"] = v.statement_timeout_ms ? Json(*v.statement_timeout_ms) : Json(nullptr);
  put_opt(j, "searchPath", v.search_path);
  j["poolerMode"] = v.pooler_mode;
  j["readOnly"] = v.read_only;
  j["showSystemSchemas"] = v.show_system_schemas;
}

void to_json(Json& j, const ConnectionProfile& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  put_opt(j, "color", v.color);
  // Nested records are converted by the overloads above, chosen by the member's type.
  j["source"] = v.source;
  put_opt(j, "database", v.database);
  put_opt(j, "username", v.username);
  j["hasPassword"] = v.has_password;
  j["tls"] = v.tls;
  j["sshTunnel"] = v.ssh_tunnel ? Json(*v.ssh_tunnel) : Json(nullptr);
  j["advanced"] = v.advanced;
  j["createdAt"] = v.created_at;
  j["updatedAt"] = v.updated_at;
}

}  // namespace pelmora
