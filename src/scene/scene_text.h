// Text windows in the scene: the object that shows a laid-out text, its
// reveal in the update pass, the click-wait icon series, and what the
// scene's hooks ask of texts (requests, the confirm click, idle and
// settled tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scene/scene_commands.h"
#include "scene/scene_host.h"
#include "text/text_layout.h"

namespace vm {

struct ScriptProcess;

// A text object made from a layout: a width x height picture at (x, y)
// (the texts of PlacePosition), the reveal starting on the next frame.
// process is the one whose brace blocks the text's statements are. False
// (nothing left behind) when the object cannot be made.
bool CreateTextWindowObject(const CreateContext& c, int priority, const char* x, const char* y, TextLayout layout,
                            int32_t width, int32_t height, ScriptProcess* process);

// The position an object was placed at, relative to its origin (what a
// plain number places it at), for the entry that continues a "<?>" text.
// False when there is no such object.
bool TextObjectPosition(int owner, const char* full_name, int32_t* x, int32_t* y);

// How many characters of a text window are shown; -1 for other objects.
int32_t RevealedCharacters(const SceneObject& object);

// What a save keeps of a text window besides its picture: how far the
// reveal went and the marks at the position it stands at. The layout
// itself comes back from the command that made the window.
struct TextWindowSave {
  int32_t cell_count = 0;  // of the layout, to tell that the rebuilt one is the same
  int32_t next = 0, shown_since_wait = 0, page_start = -1;
  bool show_rest = false, reveal_all = false, to_backlog = true, icons = true;
  bool voice_current = false;
  int32_t icon_x = 0, icon_y = 0;
  int32_t pause_ms = 0;     // what is left of the pause before the next character
  int32_t click_wait = 0;   // 0 none, 1 requested, 2 waiting for the player
  bool voice_spent = false, statements_spent = false;  // at the saved position
  DefaultFontRecord font;  // the one the layout was made with
  std::vector<LayoutValue> values;  // the <VALUE>s it showed
  // The voice this text started that still plays: its mark, and where it
  // stands (bytes of its data); -1 for none.
  int32_t voice_index = -1;
  uint64_t voice_position = 0;
};
// False for an object that is no text window.
bool SaveTextWindow(const SceneObject& object, TextWindowSave* save);
// Puts the reveal where it was: every mark before the saved position is
// spent, a click wait it stood at waits again (its icon comes back). False
// when the object is no text window or its layout is not the saved one.
bool RestoreTextWindow(SceneObject* object, const TextWindowSave& save);

// The click-wait icon series, loaded at every start of the scene system.
void ClearClickWaitIcons();
bool AddClickWaitIconPicture(WaitIcon icon, const std::string& file);

// Whether the voice of a character is enabled (the [ボイス] settings); unset:
// every voice is.
void SetVoiceEnabledQuery(bool (*query)(std::string_view character));

// The text windows as the scene's text kind.
class TextWindowKind final : public TextKind {
 public:
  bool Present() const override { return true; }
  int Request(SceneObject* object, const char* word) override;
  bool Revealing(SceneObject* object) override;
  bool LayingOut() override { return TextLayoutInProgress(); }
  void RestartTimer(SceneObject* object) override;
  bool TakeConfirm() override;
  void AfterLoad(SceneObject* object) override;
  int Step(SceneObject* object, uint32_t now) override;
  void SettingsChanged() override {}  // the reveal reads the settings at every step
  bool WaitsForPlayer(const SceneObject& object) override;
};

}  // namespace vm
