#pragma once
// Reading and rebuilding connection strings in their two forms. A text is in URL form exactly when it
// begins with "postgres://" or "postgresql://" (as libpq decides); every other text is a key=value string,
// read by libpq's keyword/value rules.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

// Length of the "postgres://" or "postgresql://" prefix, or 0 when the text is not in URL form.
std::size_t url_prefix_length(std::string_view text);
inline bool is_url_form(std::string_view text) { return url_prefix_length(text) > 0; }

// Where the parts of a URL-form text begin. The user-info runs from the prefix to the last "@" before the
// first "/" after it (libpq ends the user-info at the first "@" before any "/"; taking the last one also
// covers a password holding a bare "@"). The query starts at the first "?" after the user-info.
struct UrlLayout {
  std::size_t prefix = 0;                      // length of "postgres://" or "postgresql://"
  std::optional<std::size_t> at;               // position of the "@" ending the user-info
  std::size_t host = 0;                        // where the host list begins
  std::size_t query = std::string_view::npos;  // position of the "?" that opens the query
};
std::optional<UrlLayout> url_layout(std::string_view text);

// One setting of a key=value string: its keyword, its value (quotes and escapes resolved) and the span
// [begin, end) of its text as written, from the keyword's first character to the value's last.
struct KvSetting {
  std::string keyword;
  std::string value;
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::vector<KvSetting> parse_kv_settings(std::string_view text);

// "%XX" becomes the byte it names; any other "%" and every "+" stay. Bytes that are not UTF-8 give "".
std::string percent_decode(std::string_view text);

std::optional<std::string> connection_param(std::string_view text, std::string_view key);
std::string strip_tls_params(std::string_view text);
std::string strip_param(std::string_view text, std::string_view key);
bool is_tls_param(std::string_view key);

struct UserInfo {
  std::string without;  // the text without the user-info and its "@"
  std::string user;
  std::optional<std::string> password;
};
std::optional<UserInfo> take_user_info(std::string_view text);

}  // namespace pelmora
