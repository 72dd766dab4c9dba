/*
 * Opens, hands out and closes the PostgreSQL connections of a session. open_session sets up the
 * tunnel, then the configuration, then the first connection, because each step needs the result of
 * the one before; connect_session turns a configuration into a ready client. Later requests look
 * in the tab map or the database map under that map's own mutex and connect anew when the entry is
 * absent or closed. Closing runs the other way round, clients first and the tunnel last, since
 * their traffic goes through it.
 */
#include "pg/connect/session.hpp"

#include <libpq-fe.h>

#include "connection/conn_params.hpp"
#include "models/profile.hpp"
#include "util/utf8_text.hpp"

namespace pelmora {

namespace {

// The first non-null value of the first column among the results, trimmed.
std::optional<std::string> first_value(const std::vector<PgResult>& results) {
  // Results that carry no row set, such as the reply to a SET, are passed over, and so are rows
  // whose first column is null.
  for (const auto& r : results) {
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) continue;
    for (int row = 0; row < PQntuples(r.get()); ++row)
      if (PQnfields(r.get()) > 0 && PQgetisnull(r.get(), row, 0) == 0)
        return std::string(trim_whitespace(PQgetvalue(r.get(), row, 0)));
  }
  return std::nullopt;
}

bool usable(const std::shared_ptr<TabClient>& c) { return c && !c->client->is_closed(); }

}  // namespace

Task<Result<std::shared_ptr<TabClient>>> connect_session(std::shared_ptr<const SessionConfig> config,
                                                         std::string database) {
  scrub_driver_environment();
  // The client and the tab share this one queue, which is how drain_session_notices reaches the
  // notices of the connection.
  auto notices = std::make_shared<NoticeQueue>();
  auto client = co_await PgClient::connect(connect_params_for(*config, database), notices);
  if (!client.ok()) co_return client.take_error();
  auto tab = std::make_shared<TabClient>();
  // Moved only now, because connect_params_for above still needed the name.
  tab->database = std::move(database);
  tab->client = std::move(client).value();
  tab->notice_queue = std::move(notices);
  tab->tls = config->tls;
  const auto batch = session_settings_batch(*config);
  if (!batch.empty()) {
    auto applied = co_await tab->client->execute(batch);
    if (!applied.ok()) co_return applied.take_error();  // releasing the client closes the connection
  }
  co_return tab;
}

Task<Result<std::shared_ptr<Session>>> open_session(const ConnectionProfile& profile, SecretBackend& secrets,
                                                    std::shared_ptr<KnownHosts> known_hosts) {
  auto tunnel = co_await connect_through_ssh_tunnel(profile, secrets, std::move(known_hosts));
  if (!tunnel.ok()) co_return tunnel.take_error();
  std::optional<SshTunnel> t = std::move(tunnel).value();

  // The keychain and the certificate files are read on the blocking pool.
  const std::uint16_t local_port = t ? t->local_port() : 0;
  const bool through_tunnel = t.has_value();
  // The task stays suspended until the blocking call returns, so the captured references hold as
  // long as the caller keeps profile and secrets alive.
  auto config = co_await run_blocking([&profile, &secrets, through_tunnel, local_port] {
    return build_client_config(profile, secrets, through_tunnel, local_port);
  });
  if (!config.ok()) {
    // A destructor cannot await, so both failure exits from here on shut the tunnel down
    // explicitly.
    if (t) co_await shutdown_tunnel(std::move(*t));
    co_return config.take_error();
  }
  auto shared_config = std::make_shared<const SessionConfig>(std::move(config).value());
  auto first = co_await connect_session(shared_config, shared_config->database);
  if (!first.ok()) {
    if (t) co_await shutdown_tunnel(std::move(*t));
    co_return first.take_error();
  }
  auto session = std::make_shared<Session>();
  auto version = co_await first.value()->client->simple_query("SHOW server_version");
  // A failed query leaves server_version unset and does not fail the session.
  if (version.ok()) session->server_version = first_value(version.value());
  session->label = profile.name;
  session->config = shared_config;
  // The tunnel changes owner only after the last early return; until then the error paths need it
  // in t.
  session->tunnel = std::move(t);
  session->database_clients.emplace(shared_config->database, std::move(first).value());
  co_return session;
}

Task<void> close_session(Session& session) {
  {
    auto lock = co_await session.tab_clients_mutex.lock();
    session.tab_clients.clear();
  }
  {
    auto lock = co_await session.database_clients_mutex.lock();
    session.database_clients.clear();
  }
  auto lock = co_await session.tunnel_mutex.lock();
  // Leaving nullopt behind means a second close finds no tunnel to shut down.
  std::optional<SshTunnel> tunnel = std::exchange(session.tunnel, std::nullopt);
  if (tunnel) co_await shutdown_tunnel(std::move(*tunnel));
}

Task<std::vector<CancelToken>> session_cancel_tokens(Session& session) {
  std::vector<CancelToken> out;
  {
    // This lock ends with the block, before the second mutex is awaited, so the two are not held
    // together.
    auto lock = co_await session.tab_clients_mutex.lock();
    for (const auto& [key, tab] : session.tab_clients)
      if (tab && tab->client) out.push_back(tab->client->cancel_token());
  }
  auto lock = co_await session.database_clients_mutex.lock();
  for (const auto& [name, tab] : session.database_clients)
    if (tab && tab->client) out.push_back(tab->client->cancel_token());
  co_return out;
}

// The mutex stays held while connecting, so two calls with the same key cannot both open a
// connection. A key whose client is on database "a" gets a new one when asked for "b"; if that
// connect fails, the old entry stays in the map.
Task<Result<std::shared_ptr<TabClient>>> client_for_tab(Session& session, std::string key, std::string database) {
  auto lock = co_await session.tab_clients_mutex.lock();
  auto it = session.tab_clients.find(key);
  if (it != session.tab_clients.end() && usable(it->second) && it->second->database == database) co_return it->second;
  auto fresh = co_await connect_session(session.config, database);
  if (!fresh.ok()) co_return fresh.take_error();
  session.tab_clients[key] = fresh.value();
  co_return std::move(fresh).value();
}

Task<Result<std::shared_ptr<TabClient>>> client_for_database(Session& session, std::string database) {
  auto lock = co_await session.database_clients_mutex.lock();
  auto it = session.database_clients.find(database);
  if (it != session.database_clients.end() && usable(it->second)) co_return it->second;
  auto fresh = co_await connect_session(session.config, database);
  if (!fresh.ok()) co_return fresh.take_error();
  session.database_clients[database] = fresh.value();
  co_return std::move(fresh).value();
}

// Never connects: a closed client gives null here and its entry is left in the map.
Task<std::shared_ptr<TabClient>> existing_tab_client(Session& session, std::string key) {
  auto lock = co_await session.tab_clients_mutex.lock();
  auto it = session.tab_clients.find(key);
  if (it != session.tab_clients.end() && usable(it->second)) co_return it->second;
  co_return nullptr;
}

Task<void> release_tab_client(Session& session, std::string key) {
  // Locals are destroyed in reverse order, so the mutex is free again before a last reference
  // closes the connection.
  std::shared_ptr<TabClient> released;  // dropped after the lock
  auto lock = co_await session.tab_clients_mutex.lock();
  auto it = session.tab_clients.find(key);
  if (it == session.tab_clients.end()) co_return;
  released = std::move(it->second);
  session.tab_clients.erase(it);
}

std::vector<Notice> drain_session_notices(const TabClient& client) { return client.notice_queue->drain(); }

}  // namespace pelmora
