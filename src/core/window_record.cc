/*
 * Keeps one window record behind one mutex. Readers get copies, so nothing they hold changes after
 * the lock is released; two separate reads may therefore see different states.
 */
#include "core/window_record.h"

#include <mutex>

#include "core/strings.h"

namespace vm {
namespace {

std::mutex g_mutex;
WindowRecord g_record;

}  // namespace

WindowRecord CurrentWindowRecord() {
  std::lock_guard lock(g_mutex);
  return g_record;
}

bool WindowsReady() {
  std::lock_guard lock(g_mutex);
  return g_record.windows_ready;
}

bool WindowFullScreen() {
  std::lock_guard lock(g_mutex);
  return g_record.full_screen;
}

std::string WindowTitle() {
  std::lock_guard lock(g_mutex);
  return g_record.title.empty() ? std::string(EngineString(kStringTitle)) : g_record.title;
}

// Replaces the flags too, so the record passed in must already carry the wanted full_screen and
// windows_ready.
void SetWindowRecord(const WindowRecord& record) {
  std::lock_guard lock(g_mutex);
  g_record = record;
}

void SetWindowRecordFullScreen(bool on) {
  std::lock_guard lock(g_mutex);
  g_record.full_screen = on;
}

void SetWindowsReady(bool ready) {
  std::lock_guard lock(g_mutex);
  g_record.windows_ready = ready;
}

}  // namespace vm
