// The picture shown over the screen while a slot loads: drawn by the main
// thread straight into the frame while the render thread is suspended, over
// the screen as it was when the load began (and over the rebuilt scene when
// it fades out).
#pragma once

#include <cstdint>
#include <vector>

#include "render/picture.h"

namespace vm {

inline constexpr int kLoadingPictureX = 550;
inline constexpr int kLoadingPictureY = 440;
inline constexpr int kLoadingFadeInStep = 8;
inline constexpr int kLoadingFadeOutStep = 4;
inline constexpr uint32_t kLoadingStepMs = 16;

class LoadingPicture {
 public:
  // Loads the picture; without one (a game that has none) nothing is shown
  // and the fades only keep their time.
  explicit LoadingPicture(const char* name);
  // Takes what the frame shows under the picture now.
  void TakeBackground();
  // Alpha from..to in steps, one frame and 16 ms each.
  void Fade(int from, int to, int step);
  // Puts the background back.
  void Remove();

 private:
  void Draw(int alpha);

  PicturePtr picture_;
  int x_ = kLoadingPictureX, y_ = kLoadingPictureY, width_ = 0, height_ = 0;
  std::vector<uint32_t> background_;
};

}  // namespace vm
