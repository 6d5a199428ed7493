/*
 * Decides whether the engine has come to rest from the caller's message count, the clock's tally
 * of blocked threads and a mutex-guarded list of registered checks.
 */
#include "core/settle.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/sync.h"

namespace vm {
namespace {
std::mutex g_mutex;
std::vector<SettledCheck> g_checks;
}  // namespace

void AddSettledCheck(SettledCheck check) {
  std::lock_guard lock(g_mutex);
  if (check && std::find(g_checks.begin(), g_checks.end(), check) == g_checks.end()) g_checks.push_back(check);
}

void RemoveSettledCheck(SettledCheck check) {
  std::lock_guard lock(g_mutex);
  g_checks.erase(std::remove(g_checks.begin(), g_checks.end(), check), g_checks.end());
}

bool EngineSettled(size_t pending_messages) {
  if (pending_messages > 0) return false;
  ClockSnapshot clock = GetClockSnapshot();
  // With no participants 0 < 0 is false, so the checks still decide.
  if (clock.blocked_without_timeout < clock.participants) return false;
  std::vector<SettledCheck> checks;
  {
    // Copied under the lock and called outside it, so a check may itself add or remove checks
    // without deadlocking.
    std::lock_guard lock(g_mutex);
    checks = g_checks;
  }
  for (SettledCheck check : checks)
    if (!check()) return false;
  // A thread may have woken while the checks ran.
  ClockSnapshot again = GetClockSnapshot();
  return again.blocked_without_timeout == again.participants;
}

}  // namespace vm
