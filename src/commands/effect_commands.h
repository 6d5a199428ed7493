// CreateEffect and DrawEffect.
#pragma once

#include "script/dispatch.h"

namespace vm {

const char* CommandCreateEffect(CommandContext& context);
const char* CommandDrawEffect(CommandContext& context);

}  // namespace vm
