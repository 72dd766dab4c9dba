/*
 * Checks how the application serves its built-in page and sets up its window. br packs text with
 * Brotli into small asset tables, and serve_asset must find the right entry, unpack it and name
 * its type. The remaining tests look at the content security policy, the operations the page may
 * call, and saved window states.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <cstdint>

#include "shell/app_context.hpp"
#include "shell/assets.hpp"
#include "shell/window_state.hpp"

namespace pelmora {
namespace {

// The buffer is sized for the worst case. n goes in as the capacity and comes back as the bytes
// written, so the resize drops the unused tail.
std::string br(const std::string& s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 64, '\0');
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

TEST(Assets, LookupFallsBackToThePage) {
  const std::string index = br("<html>page</html>"), js = br("export {}"), about = br("about"), docs = br("docs index");
  const EmbeddedAsset table[] = {
      {"/about.html", about}, {"/assets/index-abc.js", js}, {"/docs/index.html", docs}, {"/index.html", index}};
  struct Case {
    std::string request, served, mime;
  };
  // The rows cover an exact path, one that needs ".html", a directory that needs "/index.html",
  // and two with no entry, which get the page. The missing .js is thus answered as text/html: the
  // type follows the file served, not the request.
  const Case cases[] = {
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/connections/42", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto a = serve_asset(table, c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->path, c.served);
    EXPECT_EQ(a->mime, c.mime);
  }
  EXPECT_EQ(serve_asset(table, "/about")->body, "about");
  // Without an /index.html there is nothing to fall back to, so the result is empty.
  const EmbeddedAsset no_page[] = {{"/a.js", js}};
  EXPECT_FALSE(serve_asset(no_page, "/b"));
}

// Bodies around and far beyond the decoder's first guess of the output's size come back byte for byte; a
// stream cut short or damaged serves nothing rather than part of a file.
TEST(Assets, BodiesOfEverySizeComeBackWhole) {
  // A xorshift generator with a fixed start gives the same bytes on each run, and they hardly
  // compress. The start must not be zero, which would stay zero.
  std::string noise;
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < 300000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise.push_back(static_cast<char>(x & 0xff));
  }
  const std::string bodies[] = {std::string(),
                                "x",
                                std::string(4096, 'a'),
                                std::string(4097, 'b'),
                                std::string(1 << 20, 'c'),  // compresses a thousandfold
                                noise.substr(0, 70000),
                                noise + std::string(500000, 'd') + noise};
  for (const auto& body : bodies) {
    const std::string packed = br(body);
    const EmbeddedAsset table[] = {{"/index.html", packed}};
    auto a = serve_asset(table, "/index.html");
    ASSERT_TRUE(a) << body.size();
    EXPECT_EQ(a->body.size(), body.size());
    // Compared inside EXPECT_TRUE so that a failure prints the size and not a megabyte of body.
    EXPECT_TRUE(a->body == body) << body.size();
  }
  const std::string packed = br(noise);
  const std::string cut = packed.substr(0, packed.size() / 2);
  std::string damaged = packed;
  // The stream header sits at the front, so this breaks decoding at the start, while cut loses its
  // end.
  damaged[0] = static_cast<char>(0xff);
  damaged[1] = static_cast<char>(0xff);
  for (const auto& bad : {cut, damaged}) {
    const EmbeddedAsset table[] = {{"/index.html", bad}};
    EXPECT_FALSE(serve_asset(table, "/index.html")) << bad.size();
  }
}

TEST(Assets, MimeTypes) {
  EXPECT_EQ(mime_type_for("/x.css"), "text/css");
  EXPECT_EQ(mime_type_for("/favicon.png"), "image/png");
  EXPECT_EQ(mime_type_for("/f.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/codicon.ttf"), "font/ttf");
}

TEST(Assets, PolicyAllowsOnlyOwnScriptsAndTheInlineDigests) {
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  const auto csp = content_security_policy(hashes);
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  // The closing semicolon matters: it shows that nothing follows the two digests, so no
  // 'unsafe-inline' either.
  EXPECT_NE(csp.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=';"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("worker-src 'self' blob:"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(AppContext, WindowAndPermissions) {
  const auto ctx = build_app_context();
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.width, 1280);
  EXPECT_EQ(ctx.window.min_height, 600);
  // The window starts hidden, and the page may call "show" but not "hide".
  EXPECT_FALSE(ctx.window.visible);
  EXPECT_EQ(ctx.window_icon.size(), 4096u);
  EXPECT_EQ(ctx.semver.minor, 1u);
  for (auto op : {"show", "log", "open-dialog", "save-dialog"}) EXPECT_TRUE(page_may_call(op)) << op;
  for (auto op : {"hide", "set-size", "close", "open-url", "eval"}) EXPECT_FALSE(page_may_call(op)) << op;
}

TEST(WindowState, RoundTripWithoutVisibility) {
  std::map<std::string, WindowState> states{{"main", WindowState{1000, 700, 10, 20, true, false, false}}};
  const auto text = write_window_states(states);
  EXPECT_EQ(text.find("visible"), std::string::npos);
  const auto back = read_window_states(text);
  ASSERT_EQ(back.count("main"), 1u);
  EXPECT_EQ(back.at("main").width, 1000);
  EXPECT_EQ(back.at("main").y, 20);
  EXPECT_TRUE(back.at("main").maximized);
  EXPECT_FALSE(back.at("main").decorated);
  // Unreadable text gives an empty map instead of an error, so it counts as having no saved state.
  EXPECT_TRUE(read_window_states("not json").empty());
}

}  // namespace
}  // namespace pelmora
