/*
 * Shortens a connection string for display, either by cutting a URL at the offsets url_layout
 * gives or by copying selected settings.
 */
#include "models/masked_address.hpp"

#include "connection/conn_params.hpp"

namespace pelmora {

std::string masked_address(std::string_view text) {
  if (auto url = url_layout(text)) {
    const auto end = url->query;  // npos keeps the rest
    auto host_part = text.substr(url->host, end == std::string_view::npos ? end : end - url->host);
    std::string out(text.substr(0, url->prefix));
    if (url->at) out += "***@";
    out.append(host_part);
    return out;
  }
  const auto cut = text.substr(0, text.find('?'));
  std::string out;
  for (const auto& s : parse_kv_settings(cut)) {
    // Works as an allow-list: a keyword not named here, such as password, is left out.
    if (s.keyword != "host" && s.keyword != "hostaddr" && s.keyword != "port" && s.keyword != "dbname") continue;
    if (!out.empty()) out += ' ';
    out.append(cut.substr(s.begin, s.end - s.begin));
  }
  return out;
}

}  // namespace pelmora
