// What every test that runs scripts without the whole engine installs: the
// command handlers the real start-up installs.
#pragma once

#include "commands/command_table.h"
#include "script/dispatch.h"

namespace vm {

inline void InstallTestHost() { InstallCommandHandlers(&CommandHandlers()); }

}  // namespace vm
