// The data common to every save slot: the global (#) variables in
// "common/val.vmf" and the product-code check on them.
#pragma once

#include <string>
#include <string_view>

namespace vm {

// The product's own code; a #SYSTEM_product_code holding anything else ends
// the program. 21 characters, fixed at build time (VM_PRODUCT_CODE); the
// script variables' handler compares with the same macro.
#ifndef VM_PRODUCT_CODE
#define VM_PRODUCT_CODE "VMENGINE-LINUX-000001"
#endif
inline constexpr char kCommonDataProductCode[] = VM_PRODUCT_CODE;
static_assert(sizeof(kCommonDataProductCode) == 22, "the product code is 21 characters");

inline constexpr char kCommonVariablesFile[] = "common/val.vmf";
inline constexpr char kReadMarksFile[] = "common/bkmk.vmf";

// "<save folder>/common/val.vmf" and "<save folder>/common/bkmk.vmf".
std::string CommonVariablesPath();
std::string ReadMarksPath();

// Starts the global table afresh from "common/val.vmf" when saving is
// enabled and the file's magic and tag are sound (a missing or damaged file
// leaves the table empty); the system variables then take their defaults.
// False only when the variable store is not there or cannot be allocated.
bool LoadCommonVariables();

// Writes the global table to "common/val.vmf" (creating the folders). True
// when saving is disabled; false when the store is missing or the file
// could not be written whole.
bool SaveCommonVariables();

// The check the system-variable handler makes for product_code: false, and
// the program is told to end, when the text is not the product's code.
bool ProductCodeMatches(std::string_view text);
bool CheckProductCode(std::string_view text);

}  // namespace vm
