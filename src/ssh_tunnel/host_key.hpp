#pragma once
// Trust on first use: the host key check against the known-hosts store, its mismatch message, and the
// writing of ssh_known_hosts.json.
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "ssh_tunnel/known_hosts.hpp"

namespace pelmora {

struct HostKeyMismatch {
  std::string expected;
  std::string presented;
};

// Records an unknown host key and accepts it, accepts a known equal one, and refuses (giving the
// mismatch) a known different one, which stays as it was.
std::optional<HostKeyMismatch> check_server_key(KnownHosts& hosts, const std::string& host_key,
                                                const std::string& fingerprint);

std::string host_key_mismatch_message(const HostKeyMismatch& mismatch);

// The file's text: "{}" for no entry, else one member per line indented by two spaces.
std::string known_hosts_text(const KnownHostMap& map);

// Writes the whole map to the file in place. A file there that does not read as a known-hosts file
// (it was not loaded at start-up) is first moved aside under a name of its own, so its content is
// never lost silently.
Status save_known_hosts(KnownHosts& hosts);

}  // namespace pelmora
