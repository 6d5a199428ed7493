// The installed script host.
#include "script/script_host.h"

#include <atomic>

namespace vm {
namespace {

// Keeps one process-wide host pointer that is never null, since installing null puts g_nothing
// back; Host() can therefore dereference it unchecked.
NoScriptHost g_nothing;
std::atomic<ScriptHost*> g_host{&g_nothing};

}  // namespace

void InstallScriptHost(ScriptHost* host) { g_host.store(host ? host : &g_nothing, std::memory_order_release); }

ScriptHost& Host() { return *g_host.load(std::memory_order_acquire); }

}  // namespace vm
