#pragma once
// The configuration the shell is built from: identity, the one window, the page's permissions and assets.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace pelmora {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "pelmora://localhost/index.html";
  std::string title = "Pelmora";
  int width = 1280, height = 800;
  int min_width = 900, min_height = 600;
  bool visible = false;
  std::array<unsigned char, 4> background{0x1e, 0x1f, 0x22, 0xff};
};

struct AppContext {
  std::string product_name = "pelmora";
  std::string display_name = "Pelmora";
  std::string version = PELMORA_VERSION;
  SemVer semver;
  std::string description = "An open-source PostgreSQL client";
  std::string identifier = "app.pelmora";
  WindowConfig window;
  std::vector<unsigned char> window_icon;  // 32 x 32 RGBA
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> inline_script_hashes;
  std::string content_security_policy;
};

AppContext build_app_context();
// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_app_context_on_thread();

// The shell operations the page may call; every other shell request is refused.
bool page_may_call(std::string_view shell_operation);

// The window icon: 32 x 32 RGBA pixels.
std::vector<unsigned char> window_icon_pixels();

}  // namespace pelmora
