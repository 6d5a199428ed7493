// The calendar the DateTime command reads: the pinned clock of headless runs
// and the text that pins it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vm {
namespace {

// Checks the calendar clock from both ends: a table of texts goes through ParseCalendarTime and
// the accepted ones are compared field by field, then two headless platforms are asked for
// LocalTime, one created with VMENGINE_HEADLESS_CLOCK set and one without. The variable belongs to
// the whole process, so it is set just before the pinned platform is created and must be gone
// before the second one is.
TEST(CalendarTime, ParsesDateAndTimeAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  } cases[] = {
      {"2026-04-01 10:30:00", true, 2026, 4, 1, 10, 30, 0},
      {"2026-04-01T10:30", true, 2026, 4, 1, 10, 30, 0},
      {"2024-02-29 23:59:59", true, 2024, 2, 29, 23, 59, 59},
      {"2026-02-29 10:00", false},  // no such day
      {"2026-13-01 10:00", false},
      {"2026-04-01 24:00", false},
      {"2026-04-01", false},
      {"2026-04-01 10:30:00 extra", false},
      {"tomorrow", false},
  };
  for (const Case& c : cases) {
    std::tm t{};
    ASSERT_EQ(ParseCalendarTime(c.text, &t), c.ok) << c.text;
    if (!c.ok) continue;
    // std::tm counts years from 1900 and months from 0, so April 2026 is held as 126 and 3.
    EXPECT_EQ(t.tm_year + 1900, c.year) << c.text;
    EXPECT_EQ(t.tm_mon + 1, c.month) << c.text;
    EXPECT_EQ(t.tm_mday, c.day) << c.text;
    EXPECT_EQ(t.tm_hour, c.hour) << c.text;
    EXPECT_EQ(t.tm_min, c.minute) << c.text;
    EXPECT_EQ(t.tm_sec, c.second) << c.text;
  }
}

PlatformOptions HeadlessOptions() {
  PlatformOptions options;
  options.headless = true;
  return options;
}

TEST(CalendarTime, AHeadlessRunCanPinTheClock) {
  setenv("VMENGINE_HEADLESS_CLOCK", "2026-12-31 23:59:58", 1);
  std::unique_ptr<Platform> pinned = CreateHeadlessPlatform(HeadlessOptions());
  // Cleared before LocalTime is called, so the pinned time must have been taken when the platform
  // was created.
  unsetenv("VMENGINE_HEADLESS_CLOCK");
  std::tm t{};
  ASSERT_TRUE(pinned->LocalTime(&t));
  EXPECT_EQ(t.tm_year + 1900, 2026);
  EXPECT_EQ(t.tm_mon + 1, 12);
  EXPECT_EQ(t.tm_mday, 31);
  EXPECT_EQ(t.tm_hour, 23);
  EXPECT_EQ(t.tm_min, 59);

  std::unique_ptr<Platform> free_running = CreateHeadlessPlatform(HeadlessOptions());
  ASSERT_TRUE(free_running->LocalTime(&t));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The two clocks are read one after the other, so finer fields could differ between the
  // readings.
  EXPECT_EQ(t.tm_year, local.tm_year) << "without the variable, the system's clock";
}

}  // namespace
}  // namespace vm
