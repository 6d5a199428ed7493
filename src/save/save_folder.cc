// Save folder creation.
#include "save/save_folder.h"

#include <cstdio>

#include "config/config.h"
#include "res/disk_path.h"

namespace vm {
bool EnsureSaveFolders(std::string_view save_folder, int slot) {
  if (save_folder.empty() || slot < 0 || slot > kMaxSaveSlot) return false;
  const std::string base(save_folder);
  bool ok = MakeFolderTree(base);
  ok = MakeFolderTree(base + "/common") && ok;
  ok = MakeFolderTree(base + "/images") && ok;
  if (slot != 0) {
    char name[8];
    std::snprintf(name, sizeof name, "%04d", slot);
    ok = MakeFolderTree(base + "/" + name) && ok;
  }
  return ok;
}

bool EnsureSaveFolders(int slot) { return EnsureSaveFolders(SaveFolder(), slot); }

}  // namespace vm
