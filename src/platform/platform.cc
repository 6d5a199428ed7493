#include "platform/platform.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vm {
namespace {
std::atomic<Platform*> g_platform{nullptr};
}
Platform* CurrentPlatform() { return g_platform.load(); }
void SetCurrentPlatform(Platform* platform) { g_platform.store(platform); }

MessageBoxResult AnswerOnStandardError(const PlatformOptions& options, const std::string& caption,
                                       const std::string& text, MessageBoxButtons buttons) {
  MessageBoxResult answer = options.headless_answer;
  if (buttons == MessageBoxButtons::Ok) answer = MessageBoxResult::Ok;
  if (buttons == MessageBoxButtons::OkCancel)
    answer = answer == MessageBoxResult::Yes ? MessageBoxResult::Ok : MessageBoxResult::Cancel;
  const char* shown = answer == MessageBoxResult::Yes  ? "yes"
                      : answer == MessageBoxResult::No ? "no"
                      : answer == MessageBoxResult::Ok ? "ok"
                                                       : "cancel";
  std::fprintf(stderr, "[%s] %s -> %s\n", caption.c_str(), text.c_str(), shown);
  return answer;
}

bool IsInvisibleVideoDriver(const char* driver) {
  return driver && (strcasecmp(driver, "offscreen") == 0 || strcasecmp(driver, "dummy") == 0 ||
                    strcasecmp(driver, "evdev") == 0);
}

bool UserChoseVideoDriver(const char* driver, const char* sdl_videodriver) {
  if (!driver || !sdl_videodriver) return false;
  const size_t n = std::strlen(driver);
  for (const char* p = sdl_videodriver; *p;) {
    const char* comma = std::strchr(p, ',');
    const size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (length == n && strncasecmp(p, driver, n) == 0) return true;
    if (!comma) break;
    p = comma + 1;
  }
  return false;
}
}  // namespace vm
