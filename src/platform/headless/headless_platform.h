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
};

}  // namespace vm
