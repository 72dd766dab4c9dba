// Build-time tool: turns the page's build output into a C++ table of Brotli-compressed assets, with the
// content-security-policy digests of the scripts and of the inline scripts of index.html.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& data) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 1024);
  size_t out_size = out.size();
  const int quality = data.size() > std::size_t{512} * 1024 ? 9 : 11;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), out_size);
}

std::string csp_hash(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return fmt::format("'sha256-{}'", std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)));
}

std::string literal(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  out += '"';
  size_t col = 0;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      col += 1;
    } else {
      out += fmt::format("\\{:03o}", c);
      col += 4;
    }
    if (col > 400) {
      out += "\"\n\"";
      col = 0;
    }
  }
  out += '"';
  return out;
}

// The bodies of <script> elements without a src attribute, exactly as they stand.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    const size_t tag_end = html.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string tag = html.substr(pos, tag_end - pos);
    const size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 9;
  }
  return out;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets DIST_DIR OUTPUT.cpp\n";
    return 2;
  }
  const fs::path dist = argv[1];
  struct Entry {
    std::string key;
    std::string data;
  };
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes, inline_hashes;
  if (fs::is_directory(dist)) {
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
      const std::string raw = read_all(e.path());
      if (e.path().extension() == ".js") script_hashes.push_back(csp_hash(raw));
      if (key == "/index.html")
        for (const auto& s : inline_scripts(raw)) inline_hashes.push_back(csp_hash(s));
      entries.push_back({key, compress(raw)});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::sort(script_hashes.begin(), script_hashes.end());

  std::ostringstream os;
  os << "// Generated from the page's build output. Do not edit.\n#include \"shell/assets.hpp\"\n\n"
        "namespace pelmora {\nnamespace {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    os << "constexpr char kAsset" << i << "[] = " << literal(entries[i].data) << ";\n";
  os << "constexpr EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    os << "  {\"" << escape(entries[i].key) << "\", std::string_view(kAsset" << i << ", " << entries[i].data.size()
       << ")},\n";
  if (entries.empty()) os << "  {\"\", std::string_view()},\n";
  os << "};\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) os << "  \"" << h << "\",\n";
  os << "  \"\"};\nconstexpr std::string_view kInlineHashes[] = {\n";
  for (const auto& h : inline_hashes) os << "  \"" << h << "\",\n";
  os << "  \"\"};\n}  // namespace\n\n";
  os << "std::span<const EmbeddedAsset> embedded_assets() { return {kAssets, " << entries.size() << "}; }\n";
  os << "std::span<const std::string_view> script_hashes() { return {kScriptHashes, " << script_hashes.size()
     << "}; }\n";
  os << "std::span<const std::string_view> index_inline_script_hashes() { return {kInlineHashes, "
     << inline_hashes.size() << "}; }\n";
  os << "}  // namespace pelmora\n";

  const fs::path out = argv[2];
  fs::create_directories(out.parent_path());
  const std::string text = os.str();
  if (fs::exists(out) && read_all(out) == text) return 0;
  std::ofstream(out, std::ios::binary) << text;
  return 0;
}
