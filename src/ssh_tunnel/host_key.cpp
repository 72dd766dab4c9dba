#include "ssh_tunnel/host_key.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "util/files.hpp"

namespace pelmora {

std::optional<HostKeyMismatch> check_server_key(KnownHosts& hosts, const std::string& host_key,
                                                const std::string& fingerprint) {
  std::lock_guard l(hosts.mutex);
  auto [it, inserted] = hosts.map.try_emplace(host_key, fingerprint);
  if (inserted || it->second == fingerprint) return std::nullopt;
  return HostKeyMismatch{it->second, fingerprint};
}

std::string host_key_mismatch_message(const HostKeyMismatch& m) {
  return fmt::format(
      "SSH host key mismatch! Expected fingerprint {}, got {}. This could mean the server was reconfigured, or an "
      "attacker is intercepting the connection. Remove the stale entry from ssh_known_hosts.json only if you're "
      "sure the change is legitimate.",
      m.expected, m.presented);
}

std::string known_hosts_text(const KnownHostMap& map) {
  if (map.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ",\n";
    first = false;
    out += fmt::format("  {}: {}", nlohmann::json(k).dump(), nlohmann::json(v).dump());
  }
  out += "\n}";
  return out;
}

namespace {
// Moves an unreadable file aside as "ssh_known_hosts.json.unreadable-{date}_{time}".
Status set_aside_if_unreadable(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ok_status();
  auto text = read_text_file(path);
  if (text.ok() && read_known_hosts(text.value())) return ok_status();
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d_%H-%M-%S", &tm);
  auto aside = path;
  aside += fmt::format(".unreadable-{}", stamp.data());
  std::filesystem::rename(path, aside, ec);
  if (ec) return AppError::io_from(ec);
  log::warn(log::target::state, "{} could not be read as known SSH hosts; moved it to {}", path.string(),
            aside.string());
  return ok_status();
}
}  // namespace

Status save_known_hosts(KnownHosts& hosts) {
  std::lock_guard l(hosts.mutex);
  PELMORA_CHECK(set_aside_if_unreadable(hosts.path));
  const auto text = known_hosts_text(hosts.map);
  std::FILE* f = std::fopen(hosts.path.c_str(), "wb");
  if (f == nullptr) return AppError::io_from_errno(errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int werr = errno;
  if (std::fclose(f) != 0 && written) return AppError::io_from_errno(errno);
  if (!written) return AppError::io_from_errno(werr);
  return ok_status();
}

}  // namespace pelmora
