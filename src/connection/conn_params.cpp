/*
 * Parses connection strings and cuts parts out of them without rewriting what stays. url_layout
 * decides the form: when it finds a URL prefix, the functions work on offsets into the text,
 * otherwise parse_kv_settings splits it into settings with their spans. Names are compared after
 * decoding, but kept pieces are copied from the original text, so their escapes and quotes
 * survive. The public strip functions differ only in the key test they hand to strip_where.
 */
#include "connection/conn_params.hpp"

#include <functional>

#include "util/files.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

// libpq separates settings with the C library's white space.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The -1 lets percent_decode check both digits before it writes a byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using KeyTest = std::function<bool(const std::string&)>;

std::string strip_where(std::string_view text, const KeyTest& removed) {
  if (auto url = url_layout(text)) {
    if (url->query == std::string_view::npos) return std::string(text);
    std::string kept;
    bool any = false;
    const auto query = text.substr(url->query + 1);
    std::size_t start = 0;
    while (true) {
      const auto amp = query.find('&', start);
      const auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      const auto eq = piece.find('=');
      // A piece without "=" is tested as a key in whole, since substr with npos takes all of it.
      if (!removed(percent_decode(piece.substr(0, eq)))) {
        if (any) kept += '&';
        kept.append(piece);
        // A flag rather than kept.empty(), because a kept piece may itself be empty: "?&a=1" must
        // come out unchanged.
        any = true;
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
    std::string out(text.substr(0, url->query));
    // When no piece is left, the "?" goes too.
    if (any) out += '?' + kept;
    return out;
  }
  std::string out;
  for (const auto& s : parse_kv_settings(text)) {
    if (removed(s.keyword)) continue;
    if (!out.empty()) out += ' ';
    // Copies the span as written, so quoting stays valid. "host=a  sslmode=require port = 5432"
    // without sslmode becomes "host=a port = 5432": blanks between settings shrink to one, those
    // inside a setting stay.
    out.append(text.substr(s.begin, s.end - s.begin));
  }
  return out;
}

}  // namespace

std::size_t url_prefix_length(std::string_view text) {
  if (text.starts_with("postgresql://")) return 13;
  if (text.starts_with("postgres://")) return 11;
  return 0;
}

std::optional<UrlLayout> url_layout(std::string_view text) {
  const auto prefix = url_prefix_length(text);
  if (prefix == 0) return std::nullopt;
  UrlLayout out;
  out.prefix = prefix;
  const auto slash = text.find('/', prefix);
  const auto head = text.substr(0, slash);
  const auto at = head.rfind('@');
  if (at != std::string_view::npos && at >= prefix) out.at = at;
  out.host = out.at ? *out.at + 1 : prefix;
  // Searching from the host on keeps a "?" inside the password from being taken for the query.
  out.query = text.find('?', out.host);
  return out;
}

// Splits by hand, moving `end` forward only when real text has been consumed, so a span never
// takes in trailing blanks. Blanks around "=" are allowed and fall inside the span.
std::vector<KvSetting> parse_kv_settings(std::string_view s) {
  std::vector<KvSetting> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto skip_space = [&] {
    while (i < n && is_c_space(s[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i >= n) break;
    KvSetting setting;
    setting.begin = i;
    while (i < n && !is_c_space(s[i]) && s[i] != '=') ++i;
    setting.keyword = std::string(s.substr(setting.begin, i - setting.begin));
    setting.end = i;
    skip_space();
    if (i >= n || s[i] != '=') {
      // A keyword without "=": libpq refuses the text; here it counts as a setting with an empty value.
      out.push_back(std::move(setting));
      continue;
    }
    ++i;
    // Puts the "=" in the span even if no value follows.
    setting.end = i;
    skip_space();
    // Inside quotes blanks are part of the value and a backslash takes the next character
    // literally: 'it\'s' gives it's. A quote left open runs to the end of the text.
    if (i < n && s[i] == '\'') {
      ++i;
      while (i < n) {
        if (s[i] == '\\') {
          ++i;
          if (i < n) setting.value += s[i++];
        } else if (s[i] == '\'') {
          ++i;
          break;
        } else {
          setting.value += s[i++];
        }
      }
      setting.end = i;
    } else {
      const std::size_t start = i;
      while (i < n && !is_c_space(s[i])) {
        if (s[i] == '\\') {
          ++i;
          // The bound check covers a backslash that is the last character: it adds nothing to the
          // value.
          if (i < n) setting.value += s[i++];
        } else {
          setting.value += s[i++];
        }
      }
      // Nothing is read only when the text ended after "=". For "password=" followed by blanks,
      // `end` then stays just behind the "=".
      if (i > start) setting.end = i;
    }
    out.push_back(std::move(setting));
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%", so a trailing "%4" is copied as it stands. In "p%40ss"
    // the digits 4 and 0 give 64, an "@".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // One bad sequence empties the whole result, not just the bytes concerned.
  if (!is_valid_utf8(out)) return {};
  return out;
}

// In a URL this looks at the query alone, so a host or user written before it is not found. The
// first match is returned; a key with an empty value gives "", a missing one nullopt.
std::optional<std::string> connection_param(std::string_view text, std::string_view key) {
  if (auto url = url_layout(text)) {
    if (url->query == std::string_view::npos) return std::nullopt;
    const auto query = text.substr(url->query + 1);
    std::size_t start = 0;
    while (true) {
      const auto amp = query.find('&', start);
      const auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      const auto eq = piece.find('=');
      if (eq != std::string_view::npos && percent_decode(piece.substr(0, eq)) == key)
        return percent_decode(piece.substr(eq + 1));
      if (amp == std::string_view::npos) return std::nullopt;
      start = amp + 1;
    }
  }
  for (auto& s : parse_kv_settings(text))
    if (s.keyword == key) return std::move(s.value);
  return std::nullopt;
}

bool is_tls_param(std::string_view key) {
  return key == "sslmode" || key == "sslnegotiation" || key == "sslrootcert" || key == "sslcert" || key == "sslkey" ||
         key == "sslpassword";
}

std::string strip_tls_params(std::string_view text) {
  return strip_where(text, [](const std::string& k) { return is_tls_param(k); });
}

std::string strip_param(std::string_view text, std::string_view key) {
  return strip_where(text, [key](const std::string& k) { return k == key; });
}

std::optional<UserInfo> take_user_info(std::string_view text) {
  const auto url = url_layout(text);
  if (!url || !url->at) return std::nullopt;
  const auto info = text.substr(url->prefix, *url->at - url->prefix);
  UserInfo out;
  out.without = std::string(text.substr(0, url->prefix)) + std::string(text.substr(*url->at + 1));
  // Split before decoding, so an encoded colon cannot move the border. "bob:" yields an empty
  // password, "bob" none at all.
  const auto colon = info.find(':');
  out.user = percent_decode(info.substr(0, colon));
  if (colon != std::string_view::npos) out.password = percent_decode(info.substr(colon + 1));
  return out;
}

}  // namespace pelmora
