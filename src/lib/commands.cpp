#include "lib/commands.hpp"

#include "commands/log_dir.hpp"
#include "commands/sidebar_layout.hpp"
#include "commands/session_commands.hpp"
#include "connection/profile_commands.hpp"
#include "state/app_state.hpp"

namespace pelmora {

std::shared_ptr<const CommandTable> build_command_table() {
  auto t = std::make_shared<CommandTable>();

  t->task("open_log_dir", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto app = c->app_ptr();
    co_return reply(co_await run_blocking([app] { return open_log_dir(*app); }));
  });
  t->task("get_sidebar_layout", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto store = c->state<SidebarLayoutStore>("store");
    co_return reply(get_sidebar_layout(*store));
  });
  t->task("save_sidebar_layout", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto store = c->state<SidebarLayoutStore>("store");
    auto layout = c->arg<Json>("layout");
    co_return reply(save_sidebar_layout(*store, layout));
  });

  t->at_once("secret_backend_info", [](Call& c) -> Reply {
    auto state = c.state<AppState>("state");
    return reply(Result<SecretBackendInfo>(secret_backend_info(*state)));
  });
  t->at_once("list_connection_profiles", [](Call& c) -> Reply {
    auto state = c.state<AppState>("state");
    return reply(list_connection_profiles(*state));
  });
  t->at_once("get_connection_profile", [](Call& c) -> Reply {
    auto state = c.state<AppState>("state");
    auto id = c.arg<std::string>("id");
    return reply(get_connection_profile(*state, id));
  });
  t->task("save_connection_profile", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto input = c->arg<ConnectionProfileInput>("input");
    co_return reply(save_connection_profile(*state, std::move(input)));
  });
  t->task("delete_connection_profile", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto id = c->arg<std::string>("id");
    co_return reply(delete_connection_profile(*state, id));
  });

  t->task("test_connection", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto input = c->arg<ConnectionProfileInput>("input");
    co_return reply(co_await test_connection(*state, std::move(input)));
  });
  t->task("connect", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto id = c->arg<std::string>("id");
    co_return reply(co_await connect_profile(*state, std::move(id)));
  });
  t->task("disconnect", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto session_id = c->arg<std::string>("sessionId");
    co_return reply(co_await disconnect_session(*state, std::move(session_id)));
  });
  t->task("cancel_query", [](std::shared_ptr<Call> c) -> Task<Reply> {
    auto state = c->state<AppState>("state");
    auto execution_id = c->arg<std::string>("executionId");
    co_return reply(co_await cancel_query(*state, std::move(execution_id)));
  });

  return t;
}

}  // namespace pelmora
