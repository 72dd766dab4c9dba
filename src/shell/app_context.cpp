#include "shell/app_context.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "logging/panic.hpp"

namespace pelmora {

namespace {
SemVer parse_version(std::string_view v) {
  SemVer s;
  unsigned* parts[] = {&s.major, &s.minor, &s.patch};
  std::size_t i = 0;
  for (auto* p : parts) {
    unsigned n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') n = n * 10 + static_cast<unsigned>(v[i++] - '0');
    *p = n;
    if (i < v.size() && v[i] == '.') ++i;
  }
  return s;
}
}  // namespace

std::vector<unsigned char> window_icon_pixels() {
  // A rounded square in the accent colour with a white ring: the program's mark.
  std::vector<unsigned char> px(std::size_t{32} * 32 * 4, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      const double dx = std::max(0.0, std::fabs(cx - 16) - 10), dy = std::max(0.0, std::fabs(cy - 16) - 10);
      const bool inside = dx * dx + dy * dy <= 36.0;
      const double r = std::hypot(cx - 16, cy - 16);
      auto* p = &px[(static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4];
      if (!inside) continue;
      const bool ring = r >= 6.0 && r <= 9.5;
      p[0] = ring ? 0xff : 0x35;
      p[1] = ring ? 0xff : 0x74;
      p[2] = ring ? 0xff : 0xf0;
      p[3] = 0xff;
    }
  }
  return px;
}

AppContext build_app_context() {
  AppContext ctx;
  ctx.semver = parse_version(ctx.version);
  ctx.window_icon = window_icon_pixels();
  ctx.assets = embedded_assets();
  ctx.inline_script_hashes = index_inline_script_hashes();
  ctx.content_security_policy = content_security_policy(ctx.inline_script_hashes);
  return ctx;
}

AppContext build_app_context_on_thread() {
  struct Slot {
    std::optional<AppContext> context;
  };
  Slot slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{8} * 1024 * 1024);
  pthread_t thread;
  auto body = +[](void* arg) -> void* {
    set_current_thread_name("app-context");
    static_cast<Slot*>(arg)->context = build_app_context();
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, body, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("unable to create thread with 8MiB stack");
  if (const int jrc = pthread_join(thread, nullptr); jrc != 0)
    panic(fmt::format("failed to join thread: {}", std::strerror(jrc)));
  if (!slot.context) {
    std::fprintf(stderr, "building the application context panicked during creation\n");
    std::exit(101);
  }
  return std::move(*slot.context);
}

bool page_may_call(std::string_view op) {
  return op == "show" || op == "log" || op == "open-dialog" || op == "save-dialog";
}

}  // namespace pelmora
