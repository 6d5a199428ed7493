// Choosing the instruction-set level once, and the kernel table that goes
// with it.
#include "render/simd_level.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "render/compose_kernels.h"

namespace vm {
namespace {

// The level's table, or null when this build has no code for it.
const kernels::Kernels* BuiltTable(SimdLevel level) {
  switch (level) {
    case SimdLevel::kAvx2: return kernels::Avx2Kernels();
    case SimdLevel::kSse2: return kernels::Sse2Kernels();
    case SimdLevel::kScalar: break;
  }
  // The scalar table is returned by reference, so only the two SIMD levels can yield null.
  return &kernels::ScalarKernels();
}

// Replaces a null table with the scalar one, which is why ActiveKernels can dereference whatever
// Install stored.
const kernels::Kernels* TableFor(SimdLevel level) {
  const kernels::Kernels* table = BuiltTable(level);
  return table != nullptr ? table : &kernels::ScalarKernels();
}

bool CpuRuns(const CpuFeatures& cpu, SimdLevel level) {
  switch (level) {
    case SimdLevel::kAvx2: return cpu.avx2 && cpu.sse2;
    case SimdLevel::kSse2: return cpu.sse2;
    case SimdLevel::kScalar: return true;
  }
  return false;
}

// Asks BuiltTable rather than TableFor, whose scalar fallback would make every level look built.
bool Runnable(const CpuFeatures& cpu, SimdLevel level) {
  return CpuRuns(cpu, level) && BuiltTable(level) != nullptr;
}

// The function-local static runs the detection once, on first use, even when several threads
// arrive together.
const CpuFeatures& Cpu() {
  static const CpuFeatures cpu = DetectCpuFeatures();
  return cpu;
}

std::once_flag g_select_once;
std::atomic<int> g_level{static_cast<int>(SimdLevel::kScalar)};
// Null means that no level has been installed yet; ActiveKernels uses that as its signal to select
// one.
std::atomic<const kernels::Kernels*> g_table{nullptr};

// The level is stored before the table, so a thread that sees the new table also sees a level at
// least as recent.
void Install(SimdLevel level) {
  g_level.store(static_cast<int>(level));
  g_table.store(TableFor(level));
}

// Concurrent first callers wait until Install has finished. An unset variable gives a null cap,
// meaning no limit.
void SelectOnce() {
  std::call_once(g_select_once, [] { Install(ChooseSimdLevel(Cpu(), std::getenv("VMENGINE_SIMD"))); });
}

}  // namespace

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kAvx2: return "avx2";
    case SimdLevel::kSse2: return "sse2";
    case SimdLevel::kScalar: break;
  }
  return "scalar";
}

std::optional<SimdLevel> ParseSimdLevel(std::string_view text) {
  if (text == "scalar") return SimdLevel::kScalar;
  if (text == "sse2") return SimdLevel::kSse2;
  if (text == "avx2") return SimdLevel::kAvx2;
  return std::nullopt;
}

SimdLevel ChooseSimdLevel(const CpuFeatures& cpu, const char* cap) {
  SimdLevel limit = SimdLevel::kAvx2;
  if (cap != nullptr) {
    if (auto parsed = ParseSimdLevel(cap)) limit = *parsed;
  }
  // Walks down the enum values, which must stay consecutive and ordered from weakest to strongest.
  // A cap of "avx2" on a processor with only SSE2 fails at 2 and settles on 1 if that table is
  // built; a cap of "scalar" skips the loop.
  for (int l = static_cast<int>(limit); l > 0; --l) {
    if (Runnable(cpu, static_cast<SimdLevel>(l))) return static_cast<SimdLevel>(l);
  }
  return SimdLevel::kScalar;
}

SimdLevel SelectSimdLevel() {
  SelectOnce();
  return static_cast<SimdLevel>(g_level.load());
}

SimdLevel ActiveSimdLevel() { return SelectSimdLevel(); }

bool SimdLevelSupported(SimdLevel level) { return Runnable(Cpu(), level); }

bool SetSimdLevelForTesting(SimdLevel level) {
  // Uses up the one-time selection first; otherwise a later first call to SelectSimdLevel would
  // overwrite the level installed here.
  SelectOnce();
  if (!SimdLevelSupported(level)) return false;
  Install(level);
  return true;
}

namespace kernels {

const Kernels& ActiveKernels() {
  // After the first selection this single load is the whole cost, with no call_once on the path.
  const Kernels* table = g_table.load(std::memory_order_acquire);
  if (table == nullptr) {
    SelectOnce();
    table = g_table.load(std::memory_order_acquire);
  }
  return *table;
}

}  // namespace kernels
}  // namespace vm
