// The handler of every command of the vocabulary, for the dispatcher
// (InstallCommandHandlers, script/dispatch.h).
#pragma once

#include "script/dispatch.h"

namespace vm {

const CommandHandlerTable& CommandHandlers();

}  // namespace vm
