// Two process-wide texts the file layer reads when it looks for a loose
// file: the current-path prefix (set by scripts) and the save folder (set by
// the settings code). Both are engine (CP932) text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vm {

// Engine paths are at most 259 bytes; the file-path buffers are 260.
inline constexpr size_t kMaxPath = 260;

// The prefix script and picture loaders put in front of a name. Empty at
// start. Text of kMaxPath bytes or more is refused (false, prefix kept).
// Reads and writes take a short lock of their own, so a reader always sees
// a whole prefix, never half of one being replaced.
bool SetCurrentPath(std::string_view prefix);
std::string CurrentPath();

// The folder of save slots and common save data, as the engine builds its
// paths ("%s/common/val.vmf"). Empty until set. Over-long text is refused.
bool SetSaveFolder(std::string_view folder);
std::string SaveFolder();

}  // namespace vm
