// Connects the settings and the common save data with the script variable
// store and the read-mark lookup; called once before the first start.
#pragma once

namespace vm {

void ConnectConfigToScripts();

}  // namespace vm
