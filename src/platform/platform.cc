/*
 * Keeps the pointer to the platform in use and the helpers that backends share: answering a
 * message box without a display, testing video driver names, and reading or parsing calendar time.
 * The headless backend parses its pinned date here once and falls back to Platform::LocalTime when
 * there is none. Apart from that pointer the functions keep no state between calls.
 */
#include "platform/platform.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vm {
namespace {
// Not owned: storing a new pointer deletes nothing, so it must be replaced before its platform is
// destroyed.
std::atomic<Platform*> g_platform{nullptr};
}
Platform* CurrentPlatform() { return g_platform.load(); }
void SetCurrentPlatform(Platform* platform) { g_platform.store(platform); }

// Fits the one configured answer to the buttons shown. A configured Yes becomes Ok in an OkCancel
// box and any other answer Cancel; an Ok box always gives Ok, and other button sets get the answer
// unchanged.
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
    // The lengths must match first, as strncasecmp looks at n characters only. For "x11" in
    // "wayland,x11" the first entry fails with 7 against 3 and the second matches.
    if (length == n && strncasecmp(p, driver, n) == 0) return true;
    if (!comma) break;
    p = comma + 1;
  }
  return false;
}
bool Platform::LocalTime(std::tm* out) {
  const std::time_t now = std::time(nullptr);
  return localtime_r(&now, out) != nullptr;
}

bool ParseCalendarTime(const char* text, std::tm* out) {
  if (!text) return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  char separator = 0;
  // %n is not counted in the result, so a full match gives 6. "2026-04-01 10:30:00" sets used to
  // 16 and leaves ":00" for the optional seconds.
  const int n = std::sscanf(text, "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &separator, &hour, &minute, &used);
  if (n < 6 || (separator != ' ' && separator != 'T')) return false;
  const char* rest = text + used;
  if (*rest == ':') {
    int more = 0;
    if (std::sscanf(rest, ":%2d%n", &second, &more) != 1) return false;
    rest += more;
  }
  if (*rest != 0) return false;
  if (year < 1900 || month < 1 || month > 12 || day < 1 || hour > 23 || hour < 0 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return false;
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  std::tm check = t;
  // timegm normalizes impossible days: 2026-02-30 becomes March 2, and the changed day and month
  // reveal it. This also catches days above 31, and fills in the weekday of the result.
  const std::time_t at = timegm(&check);
  if (at == static_cast<std::time_t>(-1) || check.tm_mday != day || check.tm_mon != month - 1) return false;
  *out = check;
  return true;
}

}  // namespace vm
