// The subsystems of this build, wired into the start-up, restart and
// shutdown chains.
#include "app/engine.h"

#include "app/config.h"
#include "app/config_wiring.h"
#include "render/compose.h"
#include "render/geometry.h"
#include "render/simd_level.h"
#include "res/archive.h"
#include "scene/scene_system.h"
#include "script/system_settings.h"
#include "text/glyph_cache.h"

namespace vm {

EngineParts DefaultEngineParts() {
  ConnectConfigToScripts();
  EngineParts parts;
  parts.set_system_defaults = InitSystemSettings;
  parts.mount_archives = MountArchives;
  parts.build_sine_tables = [] {
    BuildSineTables();
    return true;
  };
  parts.build_blend_tables = [] {
    SelectSimdLevel();
    BuildCompositingTables();
    return true;
  };
  parts.clear_glyph_cache = StartTextFonts;
  parts.load_config = ConfigLoad;
  parts.start_scene_system = StartSceneSystem;
  parts.stop_scene_system = StopSceneSystem;
  return parts;
}

}  // namespace vm
