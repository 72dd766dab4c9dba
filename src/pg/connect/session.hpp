#pragma once
// Sessions: the configuration, the client connections handed out per database and per tab key, and
// the optional SSH tunnel that carries them.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "error/result.hpp"
#include "pg/connect/pg_client.hpp"
#include "pg/connect/session_config.hpp"
#include "runtime/async_lock.hpp"
#include "ssh_tunnel/tunnel.hpp"

namespace pelmora {

class SecretBackend;
struct KnownHosts;

// One client connection handed out by a session.
struct TabClient {
  std::string database;
  std::shared_ptr<PgClient> client;
  std::shared_ptr<NoticeQueue> notice_queue;
  std::shared_ptr<const TlsConfig> tls;  // absent without TLS; cancel requests travel the same way
  // Held by a console run or an explain for its whole work, wrapping and clean-up included (a
  // cancelled run finishes its clean-up under it), so that nothing else lands in between.
  AsyncMutex run_lock;
};

struct Session {
  std::string label;
  std::optional<std::string> server_version;
  std::shared_ptr<const SessionConfig> config;

  AsyncMutex tunnel_mutex;
  std::optional<SshTunnel> tunnel;
  AsyncMutex database_clients_mutex;
  std::unordered_map<std::string, std::shared_ptr<TabClient>> database_clients;
  AsyncMutex tab_clients_mutex;
  std::unordered_map<std::string, std::shared_ptr<TabClient>> tab_clients;
};

// Tunnel (when enabled), configuration, first connection with its session settings, server version.
// On error nothing stays open.
Task<Result<std::shared_ptr<Session>>> open_session(const ConnectionProfile& profile, SecretBackend& secrets,
                                                    std::shared_ptr<KnownHosts> known_hosts);
// One new connection on `database` with the session's settings applied.
Task<Result<std::shared_ptr<TabClient>>> connect_session(std::shared_ptr<const SessionConfig> config,
                                                         std::string database);
// Empties the tab map, then the database map, then shuts the tunnel down. Never fails.
Task<void> close_session(Session& session);
// The cancel tokens of every connection the session holds open.
Task<std::vector<CancelToken>> session_cancel_tokens(Session& session);

Task<Result<std::shared_ptr<TabClient>>> client_for_tab(Session& session, std::string key, std::string database);
Task<Result<std::shared_ptr<TabClient>>> client_for_database(Session& session, std::string database);
Task<std::shared_ptr<TabClient>> existing_tab_client(Session& session, std::string key);
Task<void> release_tab_client(Session& session, std::string key);
std::vector<Notice> drain_session_notices(const TabClient& client);

}  // namespace pelmora
