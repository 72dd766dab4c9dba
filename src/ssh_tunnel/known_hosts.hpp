#pragma once
// The known SSH host keys: "host:port" mapped to the key's fingerprint ("SHA256:..."), kept in
// ssh_known_hosts.json in the configuration folder.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelmora {

using KnownHostMap = std::unordered_map<std::string, std::string>;

struct KnownHosts {
  KnownHosts(std::filesystem::path file, KnownHostMap hosts) : path(std::move(file)), map(std::move(hosts)) {}
  const std::filesystem::path path;
  std::mutex mutex;  // guards `map`
  KnownHostMap map;
};

// Reads the file's text: one JSON object of text values, only white space after it. nullopt otherwise.
std::optional<KnownHostMap> read_known_hosts(std::string_view text);

}  // namespace pelmora
