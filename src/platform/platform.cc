#include "platform/platform.h"

#include <atomic>

namespace vm {
namespace {
std::atomic<Platform*> g_platform{nullptr};
}
Platform* CurrentPlatform() { return g_platform.load(); }
void SetCurrentPlatform(Platform* platform) { g_platform.store(platform); }
}  // namespace vm
