// The folder tree of the save data ("common", "images", one folder per slot).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "res/disk_path.h"

namespace vm {

inline constexpr int kMaxSaveSlot = 9999;

// Creates save_folder, "common" and "images" under it and, for a slot from
// 1 to 9999, the slot's folder ("%04d"). False when one cannot be made or
// the slot is out of range.
bool EnsureSaveFolders(std::string_view save_folder, int slot);
// The same under the configured save folder.
bool EnsureSaveFolders(int slot);

// Holds an exclusive lock (flock on the folder itself) on the save folder
// until UnlockSaveFolder (the end of the run), so that two engines never
// write the same save data, whatever else tells them apart. Locking the
// folder this process already holds succeeds; locking another releases the
// first. Taking the lock removes the temporaries killed writers left in the
// folder and in "common".
enum class SaveFolderLock { kLocked, kBusy, kUnavailable };
SaveFolderLock LockSaveFolder(std::string_view save_folder);
void UnlockSaveFolder();

}  // namespace vm
