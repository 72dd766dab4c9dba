#pragma once
// A database of the test's own with connected sessions (direct or through the pooler), for the import
// and export runs, and psql as the reference loader.
#include <fmt/format.h>

#include "script_file/script_fixture.hpp"

namespace pelmora::testing {

class DataDb : public ScriptDb {
 protected:
  // A session through pgbouncer; empty when the pooler is not configured.
  std::string connect_pooler(bool read_only) {
    const auto port = test_env("PELMORA_TEST_PGBOUNCER_PORT");
    if (!port) return {};
    ConnectionProfileInput in;
    in.name = "pooled";
    in.source.kind = SourceKind::Manual;
    in.source.host = must_env("PELMORA_TEST_PG_HOST");
    in.source.port = static_cast<std::uint16_t>(std::stoi(*port));
    in.database = db;
    in.username = must_env("PELMORA_TEST_PG_USER");
    in.password = must_env("PELMORA_TEST_PG_PASSWORD");
    in.tls.ssl_mode = SslMode::Disable;
    in.advanced.read_only = read_only;
    in.advanced.pooler_mode = true;
    auto saved = save_connection_profile(*fx.state, {in});
    EXPECT_TRUE(saved.ok());
    auto info = run_sync(connect_profile(*fx.state, {saved->id}));
    EXPECT_TRUE(info.ok()) << info.error().display();
    if (!info.ok()) return {};
    sessions.push_back(info->session_id);
    return info->session_id;
  }
};

}  // namespace pelmora::testing
