// Writing and reading the "VMSS" snapshot. Integers are 32-bit little
// endian; a text is its bytes followed by a 32-bit zero. Processes and
// blocks are named by identities that are unique within one snapshot; a
// restore links the new records through them.
#include "script/snapshot.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/byte_stream.h"
#include "core/little_endian.h"
#include "script/parser.h"
#include "script/process.h"
#include "script/script_host.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "save/read_mark.h"

namespace vm {
namespace {

// Identities of a restored snapshot are looked up, not trusted: any value
// works as long as it is unique.
constexpr uint32_t kNoIdentity = 0;
// More processes than this cannot have been saved (each needs a thread).
constexpr uint32_t kMaxSnapshotProcesses = 4096;

using Writer = ByteWriter;

// A text of the shared byte format into a fixed buffer, cut to size - 1
// bytes when longer.
bool ReadText(ByteReader& in, char* out, size_t size) {
  std::string_view text;
  if (!in.Text(&text)) return false;
  CopyText(out, size, text.data(), text.size());
  return true;
}

// Positions are saved relative to the body, because the text lies at another address after a
// restore. 0 stands for null. The result is negative for a pointer before the body.
int32_t OffsetOf(const ScriptBlock* block, const char* p) {
  if (!p || !block->body_start) return 0;
  return static_cast<int32_t>(p - block->body_start);
}

// The links of a block as read from the stream. They stay numbers until every record is in, since
// a block may name one that comes later.
struct SavedBlock {
  uint32_t identity = 0, callee = 0, caller = 0;
};

// A process being restored with its unresolved links; blocks runs parallel to process->blocks,
// index by index.
struct SavedProcess {
  ScriptProcess* process = nullptr;
  uint32_t identity = 0, current = 0, switch_to = 0, return_to = 0;
  std::vector<SavedBlock> blocks;
};

// body start + offset, null for 0; false when it leaves the block's file.
bool PointerAt(const ScriptProcess* process, const ScriptBlock* block, int32_t offset, const char** out) {
  if (offset == 0) {
    *out = nullptr;
    return true;
  }
  // The file index is checked before it is used on the slot array; negative offsets are refused
  // because no saved position lies before its body.
  if (offset < 0 || block->file_index < 0 || block->file_index >= kScriptFileSlots) return false;
  const ScriptFile& file = process->files[block->file_index];
  // Compares distances instead of forming the pointer first, which could already lie outside the
  // buffer. With a body at byte 100 of a 500-byte file, offsets up to 400 pass; 400 is the end of
  // the text.
  if (!file.Contains(block->body_start) || offset > file.end() - block->body_start) return false;
  *out = block->body_start + offset;
  return true;
}

// Reads the whole record into locals and checks it before changing the block. The order of the
// reads must match the order of the writes in TakeScriptSnapshot, as the stream carries no field
// tags.
bool RestoreBlock(ByteReader& in, ScriptProcess* process, ScriptBlock* block, SavedBlock* saved) {
  char name[kBlockNameSize];
  char prefix[kObjectNameSize];
  if (!ReadText(in, name, sizeof name) || !ReadText(in, prefix, sizeof prefix)) return false;
  // The saved texts must index to the same blocks again.
  if (std::strcmp(name, block->name) != 0) return false;
  int32_t in_use, state, owns, spare, mode, thread;
  if (!in.U32(&saved->identity) || !in.I32(&in_use) || !in.I32(&state) || !in.I32(&owns) || !in.I32(&spare) ||
      !in.I32(&mode) || !in.I32(&thread))
    return false;
  // Zeroed at the start, so an argument marked absent ends up as an empty text.
  char arguments[kMaxParameters][kArgumentTextSize] = {};
  for (auto& argument : arguments) {
    uint32_t present;
    if (!in.U32(&present)) return false;
    if (present && !ReadText(in, argument, sizeof argument)) return false;
  }
  // All the offset slots are read to keep the stream in step, though only the first seven are
  // turned into pointers.
  int32_t offsets[kSnapshotOffsets];
  for (int32_t& o : offsets)
    if (!in.I32(&o)) return false;
  if (!in.U32(&saved->callee) || !in.U32(&saved->caller)) return false;

  const char* pointers[7];
  for (int i = 0; i < 7; ++i)
    if (!PointerAt(process, block, offsets[i], &pointers[i])) return false;
  std::memcpy(block->object_prefix, prefix, sizeof prefix);
  block->in_use = in_use;
  block->state.store(state);
  block->owns_objects = owns;
  block->spare = spare;
  block->mode = mode == kBlockOwnThread ? kBlockOwnThread : kBlockInline;
  // A thread handle of the saving run names nothing now; CreateProcess
  // gives the block its thread again when the scene is rebuilt.
  block->thread = kNoThread;
  // An existing record takes the empty texts too, so that no older argument survives; a block
  // without one gets it only for a text that is not empty.
  for (int i = 0; i < kMaxParameters; ++i) {
    if (arguments[i][0] || block->parameters) block->SetArgumentText(i, arguments[i]);
  }
  // The live cursor is not in the snapshot: the block continues from its saved cursor, and an
  // offset of 0 means the start of its body.
  block->saved_cursor = pointers[0] ? pointers[0] : block->body_start;
  block->cursor = block->saved_cursor;
  block->loop_start = pointers[1];
  block->loop_end = pointers[2];
  block->spare_pointers[0] = pointers[3];
  block->spare_pointers[1] = pointers[4];
  block->select_start = pointers[5];
  block->select_end = pointers[6];
  // A loop or select needs both of its ends.
  if (!block->loop_start || !block->loop_end) block->loop_start = block->loop_end = nullptr;
  if (!block->select_start || !block->select_end) block->select_start = block->select_end = nullptr;
  // RestoreScriptSnapshot sets these from the saved identities once all the processes have been
  // read.
  block->callee = block->caller = nullptr;
  return true;
}

// Loads the texts first, because indexing them creates the blocks that the later records fill in.
// On failure the process is left half filled, and the caller has to discard it.
bool RestoreProcess(ByteReader& in, SavedProcess* saved) {
  ScriptProcess* process = saved->process;
  for (int slot = 0; slot < kScriptFileSlots; ++slot) {
    uint32_t present;
    if (!in.U32(&present)) return false;
    // Slots filled by an #include were written as absent; they are filled again when the text that
    // includes them is loaded.
    if (!present) continue;
    char path[kScriptPathSize];
    uint32_t size;
    const uint8_t* text;
    if (!ReadText(in, path, sizeof path) || !in.U32(&size) || !in.View(&text, size)) return false;
    if (LoadScriptText(process, path, reinterpret_cast<const char*>(text), size) < 0) return false;
  }
  // The old id is read only to get past it; RestoreScriptSnapshot hands out new ones.
  int32_t id, in_use, running;
  if (!in.U32(&saved->identity) || !in.I32(&id) || !in.I32(&in_use) || !in.I32(&running) ||
      !in.U32(&saved->current) || !in.U32(&saved->switch_to) || !in.U32(&saved->return_to))
    return false;
  process->in_use = in_use;
  process->running.store(running ? 1 : 0);
  // The stream holds no block count. One record is read for each block that the loaded texts
  // produced, in list order, and RestoreBlock's comparison of names notices when the two have
  // drifted apart.
  saved->blocks.resize(process->blocks.size());
  for (size_t i = 0; i < process->blocks.size(); ++i) {
    if (!RestoreBlock(in, process, process->blocks[i].get(), &saved->blocks[i])) return false;
  }
  return true;
}

}  // namespace

// Works in two passes under the list lock: the first numbers the processes and blocks, the second
// writes them with their links as those numbers. Returns nullopt when the trailer is too long, the
// size does not fit 32 bits or the read marks cannot be saved.
std::optional<std::vector<uint8_t>> TakeScriptSnapshot(std::span<const uint8_t> trailer) {
  Writer out;
  {
    ProcessListLock lock;
    std::vector<ScriptProcess*> processes = RootProcesses(kNormalRoot);
    std::map<const void*, uint32_t> identity;
    // Starts at 1 because 0 is kNoIdentity. A first process with three blocks takes 1 and its
    // blocks 2 to 4; the next process is 5.
    uint32_t next_identity = 1;
    size_t block_count = 0;
    uint64_t text_bytes = 0;
    for (ScriptProcess* p : processes) {
      identity[p] = next_identity++;
      for (auto& b : p->blocks) identity[b.get()] = next_identity++;
      block_count += p->blocks.size();
      for (const ScriptFile& f : p->files)
        if (f.InUse() && !f.included) text_bytes += f.size;
    }
    // Null, or a process outside the normal root's list, is not in the map and is written as
    // kNoIdentity, which comes back as null.
    auto id_of = [&](const void* p) -> uint32_t {
      auto it = identity.find(p);
      return it == identity.end() ? kNoIdentity : it->second;
    };
    // One less than blocks and processes together: 5 blocks in 2 processes count as 6. Signed,
    // since an empty list gives -1.
    const int64_t records = static_cast<int64_t>(block_count) + static_cast<int64_t>(processes.size()) - 1;
    const int64_t reserve =
        static_cast<int64_t>(text_bytes) + int64_t{kSnapshotRecordReserve} * records + kSnapshotBaseReserve;

    out.Bytes(kSnapshotMagic, 4);
    out.U32(kSnapshotConstant);
    out.U32(0);  // total size, below
    out.U32(static_cast<uint32_t>(processes.size()));
    for (ScriptProcess* p : processes) {
      for (const ScriptFile& f : p->files) {
        if (f.InUse() && !f.included) {
          out.U32(1);
          out.Text(f.path);
          out.U32(f.size);
          out.Bytes(f.text(), f.size);
        } else {
          out.U32(0);
        }
      }
      out.U32(id_of(p));
      out.I32(p->id);
      out.I32(p->in_use);
      out.I32(p->running.load());
      out.U32(id_of(p->current));
      out.U32(id_of(p->switch_to));
      out.U32(id_of(p->return_to));
      for (auto& owned : p->blocks) {
        ScriptBlock* b = owned.get();
        // Done while the blocks are being walked, so that the marks are raised before
        // SaveReadMarks runs below.
        if (b->HasReadMark()) RaiseReadMark(p, b);
        out.Text(b->name);
        out.Text(b->object_prefix);
        out.U32(id_of(b));
        out.I32(b->in_use);
        out.I32(b->state.load());
        out.I32(b->owns_objects);
        out.I32(b->spare);
        out.I32(b->mode);
        // Written only to fill its place in the record; RestoreBlock drops the value.
        out.I32(b->thread);
        for (int i = 0; i < kMaxParameters; ++i) {
          const char* argument = b->ArgumentText(i);
          if (argument[0]) {
            out.U32(1);
            out.Text(argument);
          } else {
            out.U32(0);
          }
        }
        // A saved cursor before the body is stored as 0, which the restore turns into the start of
        // the body, instead of a negative offset that PointerAt would refuse.
        const int32_t saved = OffsetOf(b, b->saved_cursor);
        out.I32(saved < 0 ? 0 : saved);
        out.I32(OffsetOf(b, b->loop_start));
        out.I32(OffsetOf(b, b->loop_end));
        out.I32(OffsetOf(b, b->spare_pointers[0]));
        out.I32(OffsetOf(b, b->spare_pointers[1]));
        out.I32(OffsetOf(b, b->select_start));
        out.I32(OffsetOf(b, b->select_end));
        out.I32(0);
        out.I32(0);
        out.U32(id_of(b->callee));
        out.U32(id_of(b->caller));
      }
    }
    // The trailer follows the last record directly and without a length, so a restore finds it
    // where its reader stops.
    if (trailer.size() > kSnapshotTrailerMax) return std::nullopt;
    out.Bytes(trailer.data(), trailer.size());
    if (reserve > int64_t{0xFFFFFFFF} || out.size() > 0xFFFFFFFFu) return std::nullopt;
    // Pads a short snapshot with zeros up to the reserve; a longer one is kept whole.
    if (static_cast<int64_t>(out.size()) < reserve) out.out().resize(static_cast<size_t>(reserve), 0);
    // Offset 8 is the size field left at 0 above, behind the 4 bytes of magic and the 4 of the
    // constant. The size includes the padding.
    out.PatchU32(8, static_cast<uint32_t>(out.size()));
  }
  // Stands outside the block above, so the list lock is already released while the marks are
  // saved.
  if (!SaveReadMarks()) return std::nullopt;
  return std::move(out.out());
}

namespace {

// The header: how many bytes the records take and how many processes.
bool ReadSnapshotHeader(const uint8_t* data, size_t size, uint32_t* total, uint32_t* count) {
  if (!data) return false;
  ByteReader in(data, size);
  const uint8_t* magic;
  uint32_t constant;
  if (!in.View(&magic, 4) || std::memcmp(magic, kSnapshotMagic, 4) != 0 || !in.U32(&constant) ||
      constant != kSnapshotConstant || !in.U32(total) || !in.U32(count))
    return false;
  // Bytes beyond the stated total are allowed and ignored. The limit on count matters because both
  // callers size a vector by it before reading any record.
  return *total <= size && *count <= kMaxSnapshotProcesses;
}

}  // namespace

// Goes through the same reading as RestoreScriptSnapshot without listing a process, registering a
// root or starting a thread, so a true result does not cover failures in those steps.
bool ScriptSnapshotRestores(const uint8_t* data, size_t size) {
  uint32_t total, count;
  if (!ReadSnapshotHeader(data, size, &total, &count)) return false;
  // The header is four 4-byte fields, 16 bytes. A total below that gives an empty reader instead
  // of a size that wraps around.
  ByteReader records(data + 16, total >= 16 ? total - 16 : 0);
  // The records are read into processes of the check's own, never listed.
  // The script folder in use stays (the restore empties it first): running
  // scripts may still load while a slot is checked. Includes are looked up
  // under it, and a missing include fails neither.
  std::vector<std::unique_ptr<ScriptProcess>> processes;
  std::vector<SavedProcess> saved(count);
  for (SavedProcess& s : saved) {
    processes.push_back(std::make_unique<ScriptProcess>());
    s.process = processes.back().get();
    if (!RestoreProcess(records, &s)) return false;
  }
  // The restore starts the first running process at its current block.
  for (const SavedProcess& s : saved) {
    // Matches the choice of first_running in the restore: a current identity that is not among the
    // process's own blocks would become null there, and the process would be passed over.
    if (!s.process->running.load() || s.current == kNoIdentity) continue;
    for (const SavedBlock& b : s.blocks)
      if (b.identity == s.current) return true;
  }
  return false;
}

// Reads all the records, then resolves the links, registers the roots and finally starts one
// process. Each step needs the one before it, and a failure in any of them frees every process
// made here.
bool RestoreScriptSnapshot(const uint8_t* data, size_t size, bool create_thread, ThreadHandle* thread,
                           std::vector<uint8_t>* trailer) {
  if (thread) *thread = kNoThread;
  if (trailer) trailer->clear();
  uint32_t total, count;
  if (!ReadSnapshotHeader(data, size, &total, &count)) return false;
  ByteReader records(data + 16, total >= 16 ? total - 16 : 0);

  // The texts are loaded with an empty prefix. It is not put back when the restore fails later.
  SetScriptFolderPrefix("");
  std::vector<SavedProcess> saved(count);
  // saved has its full length from the start, so entries that were not reached still hold a null
  // process and are skipped.
  auto fail = [&] {
    for (SavedProcess& s : saved)
      if (s.process) FreeScriptProcess(s.process);
    return false;
  };
  for (SavedProcess& s : saved) {
    s.process = AppendEmptyProcess(kNormalRoot);
    if (!RestoreProcess(records, &s)) return fail();
  }
  // Includes any zero padding after the trailer, as its length is not known here; whoever reads it
  // must find its end. It is filled before the later steps, so it can be set even when the restore
  // fails.
  if (trailer) trailer->assign(records.position(), records.position() + std::min(records.left(), kSnapshotTrailerMax));

  // Re-link by identity: blocks within their process, processes among all.
  std::map<uint32_t, ScriptProcess*> processes;
  for (SavedProcess& s : saved)
    if (s.identity != kNoIdentity) processes[s.identity] = s.process;
  auto process_of = [&](uint32_t id) -> ScriptProcess* {
    auto it = processes.find(id);
    return it == processes.end() ? nullptr : it->second;
  };
  for (SavedProcess& s : saved) {
    ScriptProcess* p = s.process;
    // A map for each process, so that a callee, caller or current block can only be found within
    // its own process.
    std::map<uint32_t, ScriptBlock*> blocks;
    for (size_t i = 0; i < p->blocks.size(); ++i)
      if (s.blocks[i].identity != kNoIdentity) blocks[s.blocks[i].identity] = p->blocks[i].get();
    auto block_of = [&](uint32_t id) -> ScriptBlock* {
      auto it = blocks.find(id);
      return it == blocks.end() ? nullptr : it->second;
    };
    p->current = block_of(s.current);
    for (size_t i = 0; i < p->blocks.size(); ++i) {
      p->blocks[i]->callee = block_of(s.blocks[i].callee);
      p->blocks[i]->caller = block_of(s.blocks[i].caller);
    }
    p->switch_to = process_of(s.switch_to);
    p->return_to = process_of(s.return_to);
    // A process must not name itself as the one to switch or return to, so such a link is dropped.
    if (p->switch_to == p) p->switch_to = nullptr;
    if (p->return_to == p) p->return_to = nullptr;
  }

  for (SavedProcess& s : saved) {
    // Saved ids may be in use in this run, so each process gets a new one before its root is
    // registered. The root is named after the current block, which is why the links are resolved
    // first.
    s.process->id = NewProcessId();
    const char* name = s.process->current ? s.process->current->name : "";
    if (!Host().RegisterProcessRoot(s.process, name)) return fail();
  }

  // Only the first running process in saved order is started; the others remain listed with their
  // running flag as restored.
  ScriptProcess* first_running = nullptr;
  for (SavedProcess& s : saved) {
    if (s.process->running.load() && s.process->current) {
      first_running = s.process;
      break;
    }
  }
  // A snapshot in which nothing can run counts as a failure, even though all its records were
  // read.
  if (!first_running) return fail();
  RefreshUnreadText(first_running);
  // Without create_thread the restore still succeeds, *thread stays kNoThread and no process has
  // been started.
  if (create_thread) {
    ThreadHandle h = StartProcessThread(first_running, false);
    if (h == kNoThread) return fail();
    if (thread) *thread = h;
  }
  return true;
}

}  // namespace vm
