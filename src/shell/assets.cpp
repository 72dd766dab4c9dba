#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include <fmt/format.h>

namespace pelmora {

namespace {
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

// Decompresses straight into the answer's own buffer, which grows as the output needs; nothing is copied
// through a bounce buffer.
std::optional<std::string> decompress(std::string_view data) {
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.resize(std::max<std::size_t>(data.size() * 4, 4096));
  std::size_t written = 0;
  const auto* next_in = reinterpret_cast<const uint8_t*>(data.data());
  size_t avail_in = data.size();
  BrotliDecoderResult r;
  for (;;) {
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    size_t avail_out = out.size() - written;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  out.resize(written);
  return out;
}
}  // namespace

std::string mime_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "woff2") return "font/woff2";
  if (ext == "ttf") return "font/ttf";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  std::string path(request_path);
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    const auto* asset = find_asset(table, c);
    if (asset == nullptr) continue;
    auto body = decompress(asset->brotli);
    if (!body) return std::nullopt;
    return ServedAsset{c, std::move(*body), mime_type_for(c)};
  }
  return std::nullopt;
}

std::string content_security_policy(std::span<const std::string_view> inline_hashes) {
  std::string scripts = "'self'";
  for (auto h : inline_hashes) scripts += fmt::format(" {}", h);
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self' data:; worker-src 'self' blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-src 'none'",
      scripts);
}

}  // namespace pelmora
