#pragma once
#include <memory>

#include "commands/dispatcher.hpp"

namespace pelmora {

// The table of every IPC command the page may call.
std::shared_ptr<const CommandTable> build_command_table();

}  // namespace pelmora
