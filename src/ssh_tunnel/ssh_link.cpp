#include "ssh_tunnel/ssh_link.hpp"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "logging/panic.hpp"

namespace pelmora {

namespace {

constexpr std::size_t kBuffer = 8192;

struct Pending {
  int fd;
  std::string origin_addr;
  std::uint16_t origin_port;
};

struct Forward {
  int fd = -1;
  ssh_channel channel = nullptr;
  std::string origin_addr;
  std::uint16_t origin_port = 0;
  bool open = false;
  bool local_eof = false;   // the local side sent everything
  bool eof_sent = false;    // ... and the channel was told
  bool remote_eof = false;  // the channel sent everything
  bool local_shut = false;  // ... and the local side was told
  std::string to_channel;
  std::string to_local;
  bool done = false;

  void finish() {
    if (channel != nullptr) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
      channel = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    done = true;
  }
};

}  // namespace

struct SshLink::State {
  ssh_session session = nullptr;
  std::string db_host;
  std::uint16_t db_port = 0;
  int wake = -1;
  std::mutex m;
  std::vector<Pending> inbox;
  bool forwarder_gone = false;

  void signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }
  void run();
  void step(Forward& f, bool alive);
};

void SshLink::State::step(Forward& f, bool alive) {
  if (!alive) return f.finish();
  if (!f.open) {
    const int rc = ssh_channel_open_forward(f.channel, db_host.c_str(), db_port, f.origin_addr.c_str(), f.origin_port);
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK) return f.finish();  // refused: the local client sees its connection closed
    f.open = true;
  }
  std::array<char, kBuffer> buf{};
  // local -> channel
  if (!f.local_eof && f.to_channel.empty()) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n > 0) f.to_channel.assign(buf.data(), static_cast<std::size_t>(n));
    else if (n == 0) f.local_eof = true;
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return f.finish();
  }
  if (!f.to_channel.empty()) {
    const int w = ssh_channel_write(f.channel, f.to_channel.data(), static_cast<std::uint32_t>(f.to_channel.size()));
    if (w == SSH_ERROR) return f.finish();
    f.to_channel.erase(0, static_cast<std::size_t>(w));
  }
  if (f.local_eof && f.to_channel.empty() && !f.eof_sent) {
    if (ssh_channel_send_eof(f.channel) == SSH_ERROR) return f.finish();
    f.eof_sent = true;
  }
  // channel -> local
  if (!f.remote_eof && f.to_local.empty()) {
    const int n = ssh_channel_read_nonblocking(f.channel, buf.data(), static_cast<std::uint32_t>(buf.size()), 0);
    if (n > 0) f.to_local.assign(buf.data(), static_cast<std::size_t>(n));
    else if (n == SSH_EOF || (n == 0 && (ssh_channel_is_eof(f.channel) != 0 || ssh_channel_is_closed(f.channel) != 0)))
      f.remote_eof = true;
    else if (n == SSH_ERROR) return f.finish();
  }
  if (!f.to_local.empty()) {
    const ssize_t w = ::send(f.fd, f.to_local.data(), f.to_local.size(), MSG_NOSIGNAL);
    if (w > 0) f.to_local.erase(0, static_cast<std::size_t>(w));
    else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return f.finish();
  }
  if (f.remote_eof && f.to_local.empty() && !f.local_shut) {
    ::shutdown(f.fd, SHUT_WR);
    f.local_shut = true;
  }
  if (f.eof_sent && f.local_shut) f.finish();
}

void SshLink::State::run() {
  set_current_thread_name("ssh-tunnel");
  ssh_set_blocking(session, 0);
  ssh_event event = ssh_event_new();
  bool alive = event != nullptr && ssh_event_add_session(event, session) == SSH_OK;
  std::list<Forward> forwards;
  std::vector<pollfd> fds;
  int timeout = 0;
  for (;;) {
    fds.clear();
    fds.push_back({wake, POLLIN, 0});
    const int ssh_fd = alive ? ssh_get_fd(session) : -1;
    if (ssh_fd >= 0) {
      const short out = (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0 ? POLLOUT : 0;
      fds.push_back({ssh_fd, static_cast<short>(POLLIN | out), 0});
    }
    for (auto& f : forwards) {
      short ev = 0;
      if (f.open && !f.local_eof && f.to_channel.empty()) ev |= POLLIN;
      if (!f.to_local.empty()) ev |= POLLOUT;
      if (ev != 0) fds.push_back({f.fd, ev, 0});
    }
    ::poll(fds.data(), fds.size(), timeout);
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);

    std::vector<Pending> arrived;
    bool gone = false;
    {
      std::lock_guard l(m);
      arrived.swap(inbox);
      gone = forwarder_gone;
    }
    for (auto& p : arrived) {
      Forward f;
      f.fd = p.fd;
      f.origin_addr = std::move(p.origin_addr);
      f.origin_port = p.origin_port;
      f.channel = alive ? ssh_channel_new(session) : nullptr;
      if (f.channel == nullptr) {
        f.finish();  // the SSH connection is gone: close the local connection at once
        continue;
      }
      forwards.push_back(std::move(f));
    }
    if (alive && ssh_event_dopoll(event, 0) == SSH_ERROR && ssh_is_connected(session) == 0) alive = false;

    // Never wait without bound: data libssh has already read from the socket (a channel's close or EOF)
    // leaves the socket quiet, so every round looks again after at most 100 ms.
    timeout = 100;
    for (auto& f : forwards) {
      step(f, alive);
      if (f.done) continue;
      if (!f.open) timeout = 20;  // the channel's answer is read by the next round
      else if (f.to_local.empty() && !f.remote_eof && ssh_channel_poll(f.channel, 0) != 0) timeout = 0;
    }
    forwards.remove_if([](const Forward& f) { return f.done; });
    if (gone && forwards.empty()) break;
  }
  if (event != nullptr) {
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
  }
  ssh_disconnect(session);
  ssh_free(session);
  session = nullptr;
  ::close(wake);
}

std::shared_ptr<SshLink> SshLink::start(ssh_session_struct* session, std::string db_host, std::uint16_t db_port) {
  auto state = std::make_shared<State>();
  state->session = session;
  state->db_host = std::move(db_host);
  state->db_port = db_port;
  state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::thread([state] { state->run(); }).detach();
  return std::make_shared<SshLink>(std::move(state));
}

SshLink::~SshLink() { forwarder_gone(); }

void SshLink::forward(int fd, std::string origin_addr, std::uint16_t origin_port) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  {
    std::lock_guard l(state_->m);
    state_->inbox.push_back({fd, std::move(origin_addr), origin_port});
  }
  state_->signal();
}

void SshLink::forwarder_gone() {
  {
    std::lock_guard l(state_->m);
    state_->forwarder_gone = true;
  }
  state_->signal();
}

}  // namespace pelmora
