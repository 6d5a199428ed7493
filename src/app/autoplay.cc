// The autoplay driver: step parsing, key names, input posting, the settle
// wait shared with the test harness, frame PNGs and the step loop.
#include "app/autoplay.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/engine_state.h"
#include "core/settle.h"
#include "core/sync.h"
#include "render/png_write.h"
#include "script/variables.h"
#include "res/disk_path.h"

// Set by sanitizer builds: how much slower than an ordinary build they run.
#ifndef VM_SANITIZER_SLOWDOWN
#define VM_SANITIZER_SLOWDOWN 1
#endif

namespace vm {
namespace {

constexpr uint32_t kSettlePollMs = 2;
constexpr int kSettledReadingsNeeded = 2;
// Real-time backstop of a settle: this many times its engine-time time-out,
// plus a minute.
constexpr uint32_t kRealPatienceFactor = 2;
constexpr uint32_t kRealPatienceExtraMs = 60000;
constexpr uint32_t kRestPatienceMs = 60000;

// The driver stands outside the engine's clock: it sleeps in wall time,
// because the virtual clock stands still exactly while the engine is
// settled.
void RealSleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    if (line[i] == '"') {
      // A quoted word may hold blanks; the quotes are not part of it.
      size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) end = line.size();
      words.emplace_back(line.substr(start + 1, end - start - 1));
      i = end + 1;
      continue;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool ParseInt(const std::string& s, long min, long max, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A frame name stays inside the frames folder: one plain file name ending in
// ".png".
bool ValidShotName(const std::string& name) {
  if (name.size() < 5 || name.size() > 255) return false;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name[0] == '.') return false;
  return EqualNoCase(std::string_view(name).substr(name.size() - 4), ".png");
}

std::string Where(const std::string& file, int line) { return file + ":" + std::to_string(line); }

struct KeyName {
  const char* name;
  int vk;
};
constexpr KeyName kKeyNames[] = {
    {"Return", 13}, {"Enter", 13},     {"Escape", 27},  {"Esc", 27},      {"Space", 32},  {"Tab", 9},
    {"BackSpace", 8}, {"Up", 38},      {"Down", 40},    {"Left", 37},     {"Right", 39},  {"Home", 36},
    {"End", 35},    {"PageUp", 33},    {"PageDown", 34}, {"Insert", 45},  {"Delete", 46}, {"Shift", 16},
    {"Control", 17}, {"Ctrl", 17},     {"Alt", 18},
};
constexpr int kVkF1 = 112;
constexpr int kFunctionKeys = 12;

}  // namespace

uint32_t DefaultSettleTimeoutMs() { return kDefaultSettleTimeoutMs * VM_SANITIZER_SLOWDOWN; }

// Real time the engine may take for what falls due at one moment (a load
// rebuilding a scene) before it counts as never coming to rest.
static uint32_t RestPatienceMs() { return kRestPatienceMs * VM_SANITIZER_SLOWDOWN; }

std::optional<int> VirtualKeyFromName(std::string_view name) {
  for (const KeyName& k : kKeyNames)
    if (EqualNoCase(name, k.name)) return k.vk;
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  }
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    long n = 0;
    if (ParseInt(std::string(name.substr(1)), 1, kFunctionKeys, &n)) return kVkF1 + static_cast<int>(n) - 1;
  }
  return std::nullopt;
}

bool ParseAutoplay(std::string_view text, const std::string& file, AutoplayScript* out, std::string* error) {
  out->file = file;
  out->steps.clear();
  int line_number = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kAutoplayLineMax) {
      *error = Where(file, line_number) + ": line longer than " + std::to_string(kAutoplayLineMax) + " bytes";
      return false;
    }
    std::vector<std::string> w = SplitWords(line);
    if (w.empty() || w[0][0] == '#') {
      if (end == text.size()) break;
      continue;
    }
    AutoplayStep step;
    step.line = line_number;
    step.source = std::string(line.substr(line.find_first_not_of(" \t")));
    auto fail = [&](const std::string& why) {
      *error = Where(file, line_number) + ": bad step '" + step.source + "': " + why;
      return false;
    };
    auto arity = [&](size_t min, size_t max) { return w.size() - 1 >= min && w.size() - 1 <= max; };
    const std::string& verb = w[0];
    long a = 0, b = 0;
    if (verb == "settle") {
      step.kind = AutoplayStepKind::kSettle;
      step.ms = DefaultSettleTimeoutMs();
      if (!arity(0, 1)) return fail("settle takes at most one time-out");
      if (w.size() == 2) {
        if (!ParseInt(w[1], 1, 3600000, &a)) return fail("the time-out is no number of milliseconds");
        step.ms = static_cast<uint32_t>(a);
      }
    } else if (verb == "shot") {
      step.kind = AutoplayStepKind::kShot;
      if (!arity(1, 1) || !ValidShotName(w[1])) return fail("shot needs one file name ending in .png, without folders");
      step.name = w[1];
    } else if (verb == "key" || verb == "keydown" || verb == "keyup") {
      step.kind = verb == "key" ? AutoplayStepKind::kKey
                  : verb == "keydown" ? AutoplayStepKind::kKeyDown
                                      : AutoplayStepKind::kKeyUp;
      if (!arity(1, 1)) return fail(verb + " needs one key name");
      std::optional<int> vk = VirtualKeyFromName(w[1]);
      if (!vk) return fail("unknown key name '" + w[1] + "'");
      step.x = *vk;
    } else if (verb == "click" || verb == "rclick" || verb == "move") {
      step.kind = verb == "click" ? AutoplayStepKind::kClick
                  : verb == "rclick" ? AutoplayStepKind::kRightClick
                                     : AutoplayStepKind::kMove;
      if (!arity(2, 2) || !ParseInt(w[1], 0, kFrameWidth - 1, &a) || !ParseInt(w[2], 0, kFrameHeight - 1, &b))
        return fail(verb + " needs X (0-799) and Y (0-599)");
      step.x = static_cast<int>(a);
      step.y = static_cast<int>(b);
    } else if (verb == "wheel") {
      step.kind = AutoplayStepKind::kWheel;
      if (!arity(1, 1) || !ParseInt(w[1], -100, 100, &a) || a == 0) return fail("wheel needs a non-zero number of notches");
      step.x = static_cast<int>(a);
    } else if (verb == "sleep") {
      step.kind = AutoplayStepKind::kSleep;
      if (!arity(1, 1) || !ParseInt(w[1], 0, 3600000, &a)) return fail("sleep needs a number of milliseconds");
      step.ms = static_cast<uint32_t>(a);
    } else if (verb == "expect") {
      step.kind = AutoplayStepKind::kExpect;
      if (!arity(2, 2)) return fail("expect needs a variable and one value (quote a value with blanks)");
      if (!IsVariableName(w[1])) return fail("'" + w[1] + "' is no variable name (# or $ first)");
      step.name = w[1];
      step.value = w[2];
    } else if (verb == "quit") {
      step.kind = AutoplayStepKind::kQuit;
      if (!arity(0, 0)) return fail("quit takes no arguments");
    } else {
      return fail("no such step");
    }
    out->steps.push_back(std::move(step));
    if (end == text.size()) break;
  }
  return true;
}

bool LoadAutoplay(const std::string& path, AutoplayScript* out, std::string* error) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadWholeFile(path, &bytes, &why)) {
    *error = path + ": cannot read the autoplay file: " + why;
    return false;
  }
  return ParseAutoplay(std::string(bytes.begin(), bytes.end()), path, out, error);
}

void PostKeyDown(Platform& platform, int vk) {
  WindowMessage m;
  m.type = MessageType::KeyDown;
  m.key = vk;
  platform.PostMessage(m);
}

void PostKeyUp(Platform& platform, int vk) {
  WindowMessage m;
  m.type = MessageType::KeyUp;
  m.key = vk;
  platform.PostMessage(m);
}

void PostMouseMove(Platform& platform, int x, int y) {
  WindowMessage m;
  m.type = MessageType::MouseMove;
  m.x = x;
  m.y = y;
  platform.PostMessage(m);
}

void PostButtonDown(Platform& platform, int x, int y, bool right) {
  WindowMessage m;
  m.type = right ? MessageType::RButtonDown : MessageType::LButtonDown;
  m.x = x;
  m.y = y;
  m.buttons = right ? kMouseButtonRight : kMouseButtonLeft;
  platform.PostMessage(m);
}

void PostButtonUp(Platform& platform, int x, int y, bool right) {
  WindowMessage m;
  m.type = right ? MessageType::RButtonUp : MessageType::LButtonUp;
  m.x = x;
  m.y = y;
  platform.PostMessage(m);
}

void PostClick(Platform& platform, int x, int y) {
  PostMouseMove(platform, x, y);
  PostButtonDown(platform, x, y, false);
  PostButtonUp(platform, x, y, false);
}

void PostRightClick(Platform& platform, int x, int y) {
  PostMouseMove(platform, x, y);
  PostButtonDown(platform, x, y, true);
  PostButtonUp(platform, x, y, true);
}

void PostWheel(Platform& platform, int notches) {
  WindowMessage m;
  m.type = MessageType::MouseWheel;
  m.wheel_delta = notches * kWheelNotch;
  platform.PostMessage(m);
}

bool WaitUntilSettled(const HeadlessPlatformControl& platform, uint32_t timeout_ms, const std::atomic<bool>* finished) {
  // The time-out counts engine time: how long the game may take to come to
  // rest does not depend on how busy the machine is (a shared two-core
  // runner draws the same frames several times slower). Real time only
  // backs it up, generously, for an engine whose clock stops moving without
  // it settling (a thread that never blocks).
  const auto real_deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(uint64_t{timeout_ms} * kRealPatienceFactor) +
      std::chrono::milliseconds(kRealPatienceExtraMs);
  // A driven engine holds its clock at the end of start-up; a release before
  // that would be undone.
  while (GetEngineState() == kStateStartup && std::chrono::steady_clock::now() < real_deadline &&
         !(finished && finished->load()))
    RealSleepMs(kSettlePollMs);
  // The clock runs while the engine settles and is held again after: once
  // settled nothing waits with a time-out, so it stops by itself there.
  struct RunWhileSettling {
    RunWhileSettling() { ReleaseVirtualClock(); }
    ~RunWhileSettling() {
      if (!QuitRequested()) HoldVirtualClock();
    }
  } run;
  const uint32_t engine_start = TimeGetTime();
  // Two settled readings in a row, a little apart, so that a thread caught
  // between two waits is not taken for settled.
  int settled_in_a_row = 0;
  while (std::chrono::steady_clock::now() < real_deadline && TimeGetTime() - engine_start <= timeout_ms) {
    if (finished && finished->load()) return true;
    if (GetEngineState() != kStateStartup && EngineSettled(platform.PendingMessages())) {
      if (++settled_in_a_row >= kSettledReadingsNeeded) return true;
    } else {
      settled_in_a_row = 0;
    }
    RealSleepMs(kSettlePollMs);
  }
  return finished && finished->load();
}

bool ClickSettled(HeadlessPlatformControl& platform, int x, int y, bool right, uint32_t timeout_ms,
                  const std::atomic<bool>* finished) {
  PostMouseMove(platform, x, y);
  if (!WaitUntilSettled(platform, timeout_ms, finished)) return false;
  PostButtonDown(platform, x, y, right);
  if (!WaitUntilSettled(platform, timeout_ms, finished)) return false;
  PostButtonUp(platform, x, y, right);
  return true;
}

bool KeySettled(HeadlessPlatformControl& platform, int vk, uint32_t timeout_ms, const std::atomic<bool>* finished) {
  PostKeyDown(platform, vk);
  if (!WaitUntilSettled(platform, timeout_ms, finished)) return false;
  PostKeyUp(platform, vk);
  return true;
}

std::optional<std::string> VariableDisplayValue(std::string_view name) {
  VariableValue v;
  if (!FindVariable(name, &v)) return std::nullopt;
  if (v.IsString()) return std::string(v.text);
  const double n = v.kind == VariableKind::kNumber ? v.number : 0.0;
  char buffer[64];
  if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", n);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.17g", n);
    // The shortest form that reads back the same.
    for (int precision = 1; precision <= 17; ++precision) {
      char shorter[64];
      std::snprintf(shorter, sizeof shorter, "%.*g", precision, n);
      if (std::strtod(shorter, nullptr) == n) {
        std::memcpy(buffer, shorter, sizeof shorter);
        break;
      }
    }
  }
  return std::string(buffer);
}

bool WriteFramePng(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error) {
  return WritePng(path, pixels, width, height, false, error);
}

bool AutoplayDriver::RunStep(const AutoplayStep& step, const std::atomic<bool>& finished, std::string* why) {
  // What a step sees or sends meets an engine that has done everything due
  // at the present (standing) time.
  if (step.kind != AutoplayStepKind::kSettle && step.kind != AutoplayStepKind::kSleep &&
      step.kind != AutoplayStepKind::kQuit && !AdvanceVirtualClock(0, RestPatienceMs()) && !finished.load()) {
    *why = "the engine did not come to rest within " + std::to_string(RestPatienceMs()) + " ms of real time";
    return false;
  }
  const bool ended = finished.load();
  switch (step.kind) {
    case AutoplayStepKind::kSettle:
      // A time-out the tour names is as patient in the slower sanitizer
      // builds as the default one.
      if (!WaitUntilSettled(platform_, step.ms * VM_SANITIZER_SLOWDOWN, &finished)) {
        *why = "the engine did not settle within " + std::to_string(step.ms) + " ms of engine time";
        return false;
      }
      return true;
    case AutoplayStepKind::kShot: {
      std::vector<uint32_t> frame = platform_.GrabFrame();
      if (frame.size() != static_cast<size_t>(kFrameWidth) * kFrameHeight) {
        *why = "no frame has been presented";
        return false;
      }
      std::string path = frames_dir_.empty() ? step.name : frames_dir_ + "/" + step.name;
      return WriteFramePng(path, frame.data(), kFrameWidth, kFrameHeight, why);
    }
    case AutoplayStepKind::kQuit:
      RequestQuit();
      return true;
    case AutoplayStepKind::kExpect: {
      std::optional<std::string> actual = VariableDisplayValue(step.name);
      if (!actual) {
        *why = step.name + " does not exist";
        return false;
      }
      bool same = *actual == step.value;
      if (!same) {
        // Numbers compare by value: "3" and "3.0" are the same.
        VariableValue v;
        char* end = nullptr;
        double expected = std::strtod(step.value.c_str(), &end);
        if (FindVariable(step.name, &v) && !v.IsString() && end && *end == '\0' && !step.value.empty())
          same = (v.kind == VariableKind::kNumber ? v.number : 0.0) == expected;
      }
      if (!same) {
        *why = step.name + " is \"" + *actual + "\", not \"" + step.value + "\"";
        return false;
      }
      return true;
    }
    case AutoplayStepKind::kSleep:
      if (!AdvanceVirtualClock(step.ms, RestPatienceMs()) && !finished.load()) {
        *why = "the engine did not come to rest within " + std::to_string(RestPatienceMs()) +
               " ms of real time";
        return false;
      }
      return true;
    default:
      break;
  }
  // Input for an engine that is gone would go nowhere: the game took another
  // path than the steps expect.
  if (ended) {
    *why = "the game has already ended";
    return false;
  }
  switch (step.kind) {
    case AutoplayStepKind::kKey:
      if (!KeySettled(platform_, step.x, DefaultSettleTimeoutMs(), &finished)) {
        *why = "the engine did not settle between the key's press and release";
        return false;
      }
      break;
    case AutoplayStepKind::kKeyDown: PostKeyDown(platform_, step.x); break;
    case AutoplayStepKind::kKeyUp: PostKeyUp(platform_, step.x); break;
    case AutoplayStepKind::kClick:
    case AutoplayStepKind::kRightClick:
      if (!ClickSettled(platform_, step.x, step.y, step.kind == AutoplayStepKind::kRightClick, DefaultSettleTimeoutMs(),
                        &finished)) {
        *why = "the engine did not settle between the pointer's move, press and release";
        return false;
      }
      break;
    case AutoplayStepKind::kMove: PostMouseMove(platform_, step.x, step.y); break;
    case AutoplayStepKind::kWheel: PostWheel(platform_, step.x); break;
    default: break;
  }
  return true;
}

int AutoplayDriver::Run(const AutoplayScript& script, const std::atomic<bool>& finished) {
  error_.clear();
  // Start-up clears the quit flag: a quit asked for before it ended would
  // be lost.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DefaultSettleTimeoutMs());
  while (GetEngineState() == kStateStartup && !finished.load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      error_ = "autoplay " + script.file + ": the engine did not finish starting";
      RequestQuit();
      return kAutoplayExitFailure;
    }
    RealSleepMs(kSettlePollMs);
  }
  for (const AutoplayStep& step : script.steps) {
    std::string why;
    if (!RunStep(step, finished, &why)) {
      error_ = "autoplay " + Where(script.file, step.line) + ": step '" + step.source + "' failed: " + why;
      RequestQuit();
      return kAutoplayExitFailure;
    }
    if (step.kind == AutoplayStepKind::kQuit) return 0;
  }
  RequestQuit();
  return 0;
}

}  // namespace vm
