// The backlog's scene side: the view's draw slot, opening and closing the
// backlog screen, its scrolling through the window's input and the
// scrollbar connected to the view.
#pragma once

#include <atomic>

#include "scene/scene_host.h"

namespace vm {

// Opens the backlog screen: false when refused (not initialised, locked,
// skip mode) or when its script cannot start (then an open screen is asked
// to close).
bool OpenBacklogScreen();
// Closes it: the script sees $SYSTEM_backlog_enable become 0 and ends.
void CloseBacklogScreen();

class SceneBacklogKind final : public BacklogKind {
 public:
  int Draw(SceneObject* object) override;
  void Close() override;
  void Clear() override;
  bool Enabled() override;
  double Row() override;
  double Line() override;
  bool Open() override;
  bool TakesKey(int virtual_key) override;
  bool RightClick() override;
  bool WheelUp() override;
  void Command(uint32_t command) override;
  bool ScrollbarStep(int step) override;

 private:
  // The pointer's shape over the replay icons.
  void ShowHand(bool hand);
  std::atomic<bool> hand_{false};
};

}  // namespace vm
