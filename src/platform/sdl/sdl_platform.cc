#include "platform/platform.h"

namespace vm {
std::unique_ptr<Platform> CreateSdlPlatform(const PlatformOptions&, std::string* why) {
  if (why) *why = "the SDL backend is not built yet";
  return nullptr;
}
}  // namespace vm
