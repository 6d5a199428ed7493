#include "app/config_load.h"

#include "config/config.h"
#include "config/config_variables.h"
#include "core/diagnostics.h"
#include "core/strings.h"
#include "save/common_save.h"
#include "save/save_folder.h"
#include "text/font.h"

namespace vm {

bool ConfigLoad() {
  ConfigLoadState state = ConfigReadSaveFolder();
  EnsureSaveFolders(state.record.save_folder, 0);
  // One engine per save folder: a second one would tear the first one's
  // files, even when the single-instance lock cannot see it.
  if (LockSaveFolder(state.record.save_folder) == SaveFolderLock::kBusy) {
    ReportStartupFailure("another copy of the engine is already running (it uses the save folder " +
                         Cp932ToUtf8Edge(state.record.save_folder) + ")");
    return false;
  }
  if (GetConfigVariableStore() == nullptr || !LoadCommonVariables()) {
    ReportStartupFailure("the common save data could not be read");
    return false;
  }
  ConfigReadRest(state);
  const DefaultFontSettings& font = state.record.font;
  LoadDefaultFontSettings(font.face, font.size, font.weight, font.fill, font.outline);
  return true;
}

}  // namespace vm
