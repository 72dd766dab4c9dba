#include "assistant/conversation.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "logging/panic.hpp"

namespace pelmora {

std::string_view agent_id(AgentKind kind) { return kind == AgentKind::Claude ? "claude" : "codex"; }
std::string_view agent_display_name(AgentKind kind) { return kind == AgentKind::Claude ? "Claude Code" : "Codex"; }
std::string_view agent_executable(AgentKind kind) { return agent_id(kind); }

namespace {
void os_random(unsigned char* out, std::size_t n) {
  while (n > 0) {
    const auto got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      panic("the system's random source failed");
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}
}  // namespace

std::string new_bearer_token() {
  // Two version-4 UUIDs in their simple form, joined: the version and variant bits are set as in any
  // UUID, every other bit comes straight from the kernel's random source.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (int part = 0; part < 2; ++part) {
    std::array<unsigned char, 16> b{};
    os_random(b.data(), b.size());
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    for (auto byte : b) {
      token.push_back(kHex[byte >> 4]);
      token.push_back(kHex[byte & 0x0f]);
    }
  }
  return token;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

}  // namespace pelmora
