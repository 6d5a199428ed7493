/*
 * Keeps the first start-up failure reason under a mutex, since strings can't be shared atomically,
 * and gates stderr lines on an atomic flag.
 */
#include "core/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vm {
namespace {

std::mutex g_failure_mutex;
std::string g_failure;
std::atomic<bool> g_verbose{false};

}  // namespace

void ReportStartupFailure(const std::string& reason) {
  std::lock_guard lock(g_failure_mutex);
  // Later reasons are dropped until ClearStartupFailure, as they are often consequences of the
  // first.
  if (g_failure.empty()) g_failure = reason;
}

std::string LastStartupFailure() {
  std::lock_guard lock(g_failure_mutex);
  return g_failure;
}

void ClearStartupFailure() {
  std::lock_guard lock(g_failure_mutex);
  g_failure.clear();
}

void SetVerbose(bool on) { g_verbose.store(on); }
bool Verbose() { return g_verbose.load(); }
void VerboseLine(const std::string& line) {
  if (Verbose()) std::fprintf(stderr, "vmengine: %s\n", line.c_str());
}

}  // namespace vm
