#pragma once
// SSH tunnels: one SSH connection per tunnel, a listener on 127.0.0.1 with a port chosen by the system,
// and one direct-tcpip channel per accepted local connection.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "error/result.hpp"
#include "runtime/runtime.hpp"

namespace pelmora {

struct ConnectionProfile;
class SecretBackend;
struct KnownHosts;

class TunnelForwarder;

// The open tunnel a session keeps. Releasing it without `shutdown_tunnel` also stops the forwarder,
// without waiting for it.
class SshTunnel {
 public:
  explicit SshTunnel(std::shared_ptr<TunnelForwarder> forwarder);
  SshTunnel(SshTunnel&&) noexcept = default;
  SshTunnel& operator=(SshTunnel&&) noexcept;
  ~SshTunnel();
  std::uint16_t local_port() const;  // on 127.0.0.1
  std::shared_ptr<TunnelForwarder> take_forwarder() { return std::move(forwarder_); }

 private:
  std::shared_ptr<TunnelForwarder> forwarder_;
};

// Nothing when the profile has no enabled tunnel; else the running tunnel, or the error (nothing left
// open). A new host key is recorded in `known_hosts` and its file.
Task<Result<std::optional<SshTunnel>>> connect_through_ssh_tunnel(const ConnectionProfile& profile,
                                                                  SecretBackend& secrets,
                                                                  std::shared_ptr<KnownHosts> known_hosts);

// Sends the stop signal and waits for the forwarder task to end. Forwarded connections still open keep
// working until one of their ends closes them.
Task<void> shutdown_tunnel(SshTunnel tunnel);

}  // namespace pelmora
