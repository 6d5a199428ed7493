// The system-variable handler: what a change of a #SYSTEM_/$SYSTEM_ variable
// does to the engine's settings, skip mode and text erase, and the start of
// the variable store.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm {

// The product's own code, compared with $SYSTEM_product_code; a build may
// define its own (21 characters).
#ifndef VM_PRODUCT_CODE
#define VM_PRODUCT_CODE "VMENGINE-LINUX-000001"
#endif
inline constexpr char kProductCode[] = VM_PRODUCT_CODE;
static_assert(sizeof(kProductCode) == 22, "the product code has 21 characters");

// '#' or '$' followed by "SYSTEM_".
bool IsSystemVariableName(const char* name);

// Runs after every change of a system variable and for every restored one:
// applies the setting named by the suffix, then sets the settings event and
// saves the global variables. Unknown suffixes do nothing.
void SystemVariableChanged(const char* name);

// While one exists on this thread, the handler does not save the globals
// (a restore in progress).
class SystemVariableSaveSuppressor {
 public:
  SystemVariableSaveSuppressor();
  ~SystemVariableSaveSuppressor();
  SystemVariableSaveSuppressor(const SystemVariableSaveSuppressor&) = delete;
  SystemVariableSaveSuppressor& operator=(const SystemVariableSaveSuppressor&) = delete;
};

// Skip mode := value; switching on sets the skip event; $SYSTEM_skip follows
// and the settings event is set when its number changes.
void SetSkipMode(int value);
// Text erase is on only when requested and not locked; $SYSTEM_text_erase
// follows; the settings event is set.
void SetTextErase(bool requested);

// The start of the store (every start and restart): clears the globals,
// restores the common variable block when one is given (size 0: none, or
// saving disabled), then brings the settings and their global variables
// together. save_folder becomes #SYSTEM_save_path.
bool StartVariableStore(const char* save_folder, const uint8_t* common_block, size_t size);

}  // namespace vm
