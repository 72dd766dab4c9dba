/*
 * Reads a profile input from JSON and turns it into a profile ready to be saved.
 * build_profile_from_input checks the color, lets split_uri take TLS settings and credentials out
 * of a connection string, writes the secrets to the secret store and returns a profile that
 * carries only flags about them. The caller still has to pass the result to persist_profiles, as
 * nothing here adds it to the list.
 */
#include "connection/profile_input.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "connection/conn_params.hpp"
#include "connection/profile_store.hpp"
#include "json/read.hpp"
#include "models/profile_json.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace pelmora {

ConnectionProfileInput read_connection_profile_input(const json::Json& v) {
  // The numbers used below are positions in this list of names, so adding or moving a name means
  // renumbering the reads.
  json::Fields f(v, "ConnectionProfileInput",
                 {"id", "name", "color", "source", "database", "username", "password", "tls", "sshTunnel",
                  "sshPassword", "sshKeyPassphrase", "advanced"},
                 12);
  ConnectionProfileInput in;
  in.id = f.opt_string(0);
  in.name = json::read_string(f.required(1));
  in.color = f.opt_string(2);
  in.source = read_connection_source(f.required(3));
  in.database = f.opt_string(4);
  in.username = f.opt_string(5);
  in.password = f.opt_string(6);
  // An absent `tls` or `advanced` leaves the struct's defaults in place, while for `sshTunnel`
  // both absent and null mean no tunnel.
  if (const auto* t = f.get(7)) in.tls = read_tls_options(*t);
  if (const auto* s = f.get(8); s != nullptr && !s->is_null()) in.ssh_tunnel = read_ssh_tunnel_options(*s);
  in.ssh_password = f.opt_string(9);
  in.ssh_key_passphrase = f.opt_string(10);
  if (const auto* a = f.get(11)) in.advanced = read_advanced_options(*a);
  return in;
}

ConnectionProfileInput read_json(const json::Json& v, Tag<ConnectionProfileInput>) {
  return read_connection_profile_input(v);
}

// The length is tested first, which makes reading text[0] and starting at begin() + 1 valid for an
// empty text too. "#1a2B3c" passes; "#fff" doesn't.
bool is_hex_color(std::string_view text) {
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::optional<SslMode> ssl_mode_from_param(std::string_view value) {
  std::string lower(value);
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which a
  // non-ASCII char can have.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  if (lower == "allow" || lower == "disable") return SslMode::Disable;
  if (lower == "prefer") return SslMode::Prefer;
  if (lower == "require") return SslMode::Require;
  if (lower == "verify-ca") return SslMode::VerifyCa;
  if (lower == "verify-full") return SslMode::VerifyFull;
  return std::nullopt;
}

std::string unix_seconds_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? "0" : std::to_string(secs);
}

namespace {

struct UriParts {
  std::string stored;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// Splits a connection string into the text to store and the credentials. TLS parameters found in
// it overwrite those in `tls`, while parameters it lacks leave the caller's values alone. An
// unknown sslmode is an error, raised before `tls` is touched.
Result<UriParts> split_uri(const std::string& uri, TlsOptions& tls) {
  const auto text = trim_whitespace(uri);
  if (auto mode = connection_param(text, "sslmode")) {
    auto parsed = ssl_mode_from_param(*mode);
    if (!parsed)
      return AppError::invalid_input(
          fmt::format("sslmode \"{}\" in the connection string is not one of disable, allow, prefer, require, "
                      "verify-ca or verify-full",
                      *mode));
    tls.ssl_mode = *parsed;
  }
  if (auto v = connection_param(text, "sslrootcert")) tls.ca_file = std::move(*v);
  if (auto v = connection_param(text, "sslcert")) tls.cert_file = std::move(*v);
  if (auto v = connection_param(text, "sslkey")) tls.key_file = std::move(*v);
  // Read from the full text, because the next line removes the parameter from what will be stored.
  const auto param_password = connection_param(text, "password");
  const auto stripped = strip_param(strip_tls_params(text), "password");
  UriParts out;
  if (auto info = take_user_info(stripped)) {
    out.stored = std::move(info->without);
    out.user = std::move(info->user);
    // A password in the user info part wins over the `password` parameter, which serves only when
    // the former is missing.
    out.password = info->password ? info->password : param_password;
  } else {
    out.stored = stripped;
    // The `user` parameter is consulted only when take_user_info finds nothing, and it is not
    // stripped from the stored text.
    out.user = connection_param(stripped, "user");
    out.password = param_password;
  }
  return out;
}

void cleanse(std::optional<std::string>& secret) {
  // OPENSSL_cleanse is used since a plain memset of memory about to be released may be optimized
  // away. It has to run before reset(), which destroys the string.
  if (secret) OPENSSL_cleanse(secret->data(), secret->size());
  secret.reset();
}

}  // namespace

// The color and the connection string are checked before the first write to the secret store, so
// input refused by those checks leaves the store unchanged.
Result<ConnectionProfile> build_profile_from_input(ProfileState& state, ConnectionProfileInput input) {
  if (input.color && !is_hex_color(*input.color))
    return AppError::invalid_input(
        fmt::format("connection color must be a #RRGGBB hex value, got \"{}\"", *input.color));

  ConnectionProfile p;
  // The id must be fixed before the secrets are written, as they are stored under it.
  p.id = input.id && !input.id->empty() ? *input.id : new_uuid_v4();
  p.name = input.name;
  p.color = input.color;
  p.source = input.source;
  p.database = input.database;
  p.tls = input.tls;
  p.ssh_tunnel = input.ssh_tunnel;
  p.advanced = input.advanced;

  std::optional<std::string> uri_user;
  std::optional<std::string> password = input.password;
  if (input.source.kind == SourceKind::Uri) {
    PELMORA_TRY(auto parts, split_uri(input.source.uri, p.tls));
    p.source.uri = std::move(parts.stored);
    uri_user = std::move(parts.user);
    // A password sent in its own field wins over one in the connection string; the user name below
    // follows the same rule.
    if (!password) password = std::move(parts.password);
    cleanse(parts.password);
  }
  p.username = input.username ? input.username : uri_user;

  // Carries the first failed write past the later ones, so the cleansing below still runs before
  // the error is returned.
  Status written = ok_status();
  if (password) {
    written = state.secret_store->set(p.id, SecretKind::Password, *password);
    if (written.ok()) p.has_password = true;
  } else {
    // No password in the input means "unchanged": the flag is taken from the saved profile with
    // this id, and is false when there is none.
    auto stored = find_profile(state, p.id);
    p.has_password = stored.ok() && stored->has_password;
  }
  // SSH secrets are written only when the profile has a tunnel; without one they are dropped.
  if (written.ok() && p.ssh_tunnel) {
    if (input.ssh_password) written = state.secret_store->set(p.id, SecretKind::SshPassword, *input.ssh_password);
    if (written.ok() && input.ssh_key_passphrase) {
      written = state.secret_store->set(p.id, SecretKind::SshKeyPassphrase, *input.ssh_key_passphrase);
      if (written.ok()) p.ssh_tunnel->private_key_has_passphrase = true;
    }
  }
  cleanse(password);
  cleanse(input.password);
  cleanse(input.ssh_password);
  cleanse(input.ssh_key_passphrase);
  if (!written.ok()) return written.take_error();

  auto stored = find_profile(state, p.id);
  // An edit keeps the original creation time; only a profile not yet in the list gets the current
  // one.
  p.created_at = stored.ok() ? stored->created_at : unix_seconds_now();
  p.updated_at = unix_seconds_now();
  return p;
}

}  // namespace pelmora
