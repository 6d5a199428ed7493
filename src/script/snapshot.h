// The "VMSS" snapshot of the running script processes that a save slot
// stores: every process of the normal root with the whole texts of its
// files, and the execution state of every block, so that a load continues
// exactly where the save was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
// stored. The trailer, when given, follows the last record inside the
// zeros the block reserves (the block grows when they are too few), so a
// reader that knows nothing of it sees the padding it expects, and an
// older snapshot's padding reads back as a trailer of zeros.
std::optional<std::vector<uint8_t>> TakeScriptSnapshot(std::span<const uint8_t> trailer = {});

// Restores a snapshot into the normal root, whose processes must have been
// stopped. With create_thread, the thread of the first running process is
// created suspended and returned through *thread (the caller resumes it
// once the slot is back). False, with nothing left behind, on any damage or
// when the texts no longer index to the saved blocks.
// *trailer, when asked for, gets the bytes from the last record to the end
// of the block (at most kSnapshotTrailerMax of them).
bool RestoreScriptSnapshot(const uint8_t* data, size_t size, bool create_thread, ThreadHandle* thread,
                           std::vector<uint8_t>* trailer = nullptr);
inline constexpr size_t kSnapshotTrailerMax = 4096;

// Whether RestoreScriptSnapshot would take the snapshot: its records read
// whole, its texts index to the saved blocks and a process runs. Nothing of
// the running processes is touched (a load checks its slot with it before
// it clears the game).
bool ScriptSnapshotRestores(const uint8_t* data, size_t size);

}  // namespace vm
