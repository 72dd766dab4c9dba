#pragma once

namespace pelmora {

// The program: logging, the fatal-error hook, the shell, setup and the event loop. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace pelmora
