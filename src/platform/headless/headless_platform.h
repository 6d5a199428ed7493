// What the headless backend offers beyond the Platform interface, for the
// in-process harness and the autoplay driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vm {

class HeadlessPlatformControl : public Platform {
 public:
  // The last presented 800 x 600 frame (0xAARRGGBB).
  virtual std::vector<uint32_t> GrabFrame() const = 0;
  virtual uint64_t PresentCount() const = 0;
  virtual size_t PendingMessages() const = 0;
  virtual int MessageBoxCount() const = 0;
  virtual int RaiseCount() const = 0;
  virtual std::string Title() const = 0;
  virtual bool CursorVisible() const = 0;
  virtual CursorShape CurrentCursorShape() const = 0;

  // The picture the last PresentScaled left (width x height, 0 x 0 before).
  virtual std::vector<uint32_t> GrabScaled(int* width, int* height) const = 0;
  virtual uint64_t ScaledPresentCount() const = 0;
  virtual ScaleFilter CurrentScaleFilter() const = 0;
  // The pretend desktop (1920 x 1080 x 32 unless set), whether it has a GPU
  // renderer (no unless set) and whether it accepts an 800 x 600 display
  // mode (no unless set).
  virtual void SetDesktop(int width, int height, int bits_per_pixel) = 0;
  virtual void SetAcceleratedRenderer(bool available) = 0;
  virtual void SetRealModeAvailable(bool available) = 0;
};

}  // namespace vm
