#pragma once
// The SSH connection of one tunnel, owned by a thread of its own (a libssh session is used by one
// thread only): it opens one direct-tcpip channel per handed-over local socket and copies bytes both
// ways, each direction through its own 8 KiB buffer, passing end of stream on as a half-close.
#include <cstdint>
#include <memory>
#include <string>

struct ssh_session_struct;

namespace pelmora {

class SshLink {
 public:
  // Takes over an authenticated session and starts the thread.
  static std::shared_ptr<SshLink> start(ssh_session_struct* session, std::string db_host, std::uint16_t db_port);
  ~SshLink();

  // Hands over an accepted local socket (the link closes it); `origin_*` is the local peer.
  void forward(int fd, std::string origin_addr, std::uint16_t origin_port);
  // The forwarder is gone: the thread ends, and the SSH connection with it, once no channel is left.
  void forwarder_gone();

  struct State;
  explicit SshLink(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelmora
