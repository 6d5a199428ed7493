// The "VMSS" snapshot of the running script processes that a save slot
// stores: every process of the normal root with the whole texts of its
// files, and the execution state of every block, so that a load continues
// exactly where the save was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/thread_table.h"

namespace vm {

inline constexpr char kSnapshotMagic[] = "VMSS";
inline constexpr uint32_t kSnapshotConstant = 0xF1FC5FC3u;
// The reserved size of a snapshot: the saved texts, 1024 bytes per block
// and per process after the first, and 1040 bytes. A snapshot whose records
// need more grows past it.
inline constexpr uint32_t kSnapshotRecordReserve = 1024;
inline constexpr uint32_t kSnapshotBaseReserve = 1040;
// Offsets written per block (seven in use, two reserved).
inline constexpr int kSnapshotOffsets = 9;

// Raises the read marks of the chapters, scenes and cuts, writes the
// snapshot and stores the read-mark list. Null when the marks cannot be
// stored.
std::optional<std::vector<uint8_t>> TakeScriptSnapshot();

// Restores a snapshot into the normal root, whose processes must have been
// stopped. With create_thread, the thread of the first running process is
// created suspended and returned through *thread (the caller resumes it
// once the slot is back). False, with nothing left behind, on any damage or
// when the texts no longer index to the saved blocks.
bool RestoreScriptSnapshot(const uint8_t* data, size_t size, bool create_thread, ThreadHandle* thread);

}  // namespace vm
