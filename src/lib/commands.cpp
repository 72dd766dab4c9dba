#include "lib/commands.hpp"

#include "commands/log_dir.hpp"
#include "commands/sidebar_layout.hpp"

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

  return t;
}

}  // namespace pelmora
