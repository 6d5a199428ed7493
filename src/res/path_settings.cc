// The current-path prefix and the save folder, each behind its own lock.
// Fixed buffers in static storage, so threads still running at exit never
// meet a destroyed string.
#include "res/path_settings.h"

#include <cstring>
#include <mutex>
#include <type_traits>

namespace vm {

namespace {

struct GuardedPath {
  std::mutex mutex;
  char text[kMaxPath] = {};
  size_t length = 0;

  bool Set(std::string_view value) {
    if (value.size() >= kMaxPath) return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!value.empty()) std::memcpy(text, value.data(), value.size());
    text[value.size()] = '\0';
    length = value.size();
    return true;
  }
  std::string Get() {
    char copy[kMaxPath];
    size_t n;
    {
      std::lock_guard<std::mutex> lock(mutex);
      n = length;
      std::memcpy(copy, text, n);
    }
    return std::string(copy, n);
  }
};

// std::mutex and char arrays destroy trivially; nothing runs at exit.
static_assert(std::is_trivially_destructible_v<GuardedPath>);
GuardedPath g_current_path;
GuardedPath g_save_folder;

}  // namespace

bool SetCurrentPath(std::string_view prefix) { return g_current_path.Set(prefix); }
std::string CurrentPath() { return g_current_path.Get(); }
bool SetSaveFolder(std::string_view folder) { return g_save_folder.Set(folder); }
std::string SaveFolder() { return g_save_folder.Get(); }

}  // namespace vm
