#pragma once
#include <memory>

#include "error/result.hpp"

namespace pelmora {

class Shell;

// The setup step: start-up line, watchdog, managed states. Runs once on the main thread.
Status setup_app(Shell& shell);

// Sleeps four seconds, then shows the window if the page has not.
void show_window_watchdog(std::shared_ptr<Shell> shell);

}  // namespace pelmora
