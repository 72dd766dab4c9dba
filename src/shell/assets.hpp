#pragma once
// The page's files, compiled into the program Brotli-compressed, and their lookup.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmora {

struct EmbeddedAsset {
  std::string_view path;    // from the site root, with a leading slash
  std::string_view brotli;  // the compressed bytes
};

// Defined by the generated asset table; sorted by path.
std::span<const EmbeddedAsset> embedded_assets();
// Content-security-policy source expressions ("'sha256-…'") of every script file and of the inline
// scripts of index.html.
std::span<const std::string_view> script_hashes();
std::span<const std::string_view> index_inline_script_hashes();

struct ServedAsset {
  std::string path;  // the asset that answered
  std::string body;  // decompressed
  std::string mime;
};

// Looks the path up unchanged, then with ".html", then with "/index.html", then "index.html".
std::optional<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);
std::string mime_type_for(std::string_view path);
std::string content_security_policy(std::span<const std::string_view> inline_hashes);

}  // namespace pelmora
