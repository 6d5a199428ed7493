// The records of a loaded script program: ScriptFile slots, ScriptBlock
// definitions with their JumpTable, the TextBlock/TextEntry records of the
// text sections, and the ScriptProcess that owns them all.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/sync.h"
#include "core/thread_table.h"

namespace vm {

inline constexpr int kScriptFileSlots = 64;
inline constexpr size_t kScriptPathSize = 260;    // 259 bytes + NUL
inline constexpr size_t kBlockNameSize = 256;     // 255 bytes + NUL
inline constexpr size_t kObjectNameSize = 128;    // 127 bytes + NUL
inline constexpr int kMaxParameters = 16;
inline constexpr size_t kParameterNameSize = 64;  // 63 bytes + NUL
inline constexpr size_t kArgumentTextSize = 128;  // 127 bytes + NUL
inline constexpr size_t kTextNameSize = 128;      // text block and entry target names
// The JumpTable of the original layout holds 1024 regions; a block with more
// keeps them all (see JumpTable).
inline constexpr int kJumpTableSize = 1024;
// Text buffers are the file size rounded up to 64 plus 64 zero bytes.
inline constexpr size_t kTextPadding = 64;

enum BlockKind : int {
  kBlockChapter = 1,
  kBlockScene = 2,
  kBlockCut = 4,
  kBlockFunction = 8,
  kBlockBrace = 10,  // anonymous brace block inside a text entry
};

// Parameter kinds of a function.
enum : int { kParameterQuoted = 1, kParameterBare = 2 };

// Block states (the interpreter's).
enum BlockState : int {
  kBlockEnded = 0,
  kBlockRunning = 1,
  kBlockWaitingCallee = 2,
  kBlockCreated = 16,
  kBlockIdle = 17,
  kBlockRequestOpen = 18,
  kBlockRequestStart = 19,
  kBlockPaused = 20,
  kBlockRequestResume = 21,
  kBlockFinished = 22,
};

// One loaded file. A slot is free while text is null.
struct ScriptFile {
  char path[kScriptPathSize] = {};
  uint32_t size = 0;
  std::unique_ptr<char[]> buffer;  // size rounded up to 64, plus 64 zero bytes
  int included = 0;                // 1 when filled by an #include directive

  const char* text() const { return buffer.get(); }
  const char* end() const { return buffer.get() + size; }
  bool InUse() const { return buffer != nullptr; }
  bool Contains(const char* p) const { return buffer && p >= buffer.get() && p <= end(); }
};

// Regions the interpreter jumps across (nested definitions and text blocks),
// in text order. Positions are pointers into the loaded text.
class JumpTable {
 public:
  struct Entry {
    const char* from;
    const char* to;
  };
  void Add(const char* from, const char* to);
  // The to-position of the region starting exactly at position, or null.
  const char* Find(const char* position) const;
  size_t size() const { return entries_.size(); }
  const Entry& operator[](size_t i) const { return entries_[i]; }

 private:
  std::vector<Entry> entries_;
};

struct TextBlock;

// One "[target]" entry of a text block; its text runs over [text, text_end).
struct TextEntry {
  char block_name[kTextNameSize] = {};
  char target[kTextNameSize] = {};
  int file_index = 0;
  const char* text = nullptr;
  const char* text_end = nullptr;
  const TextBlock* block = nullptr;
};

// One "<PRE name>" ... "</PRE>" section: begin at '<', end just after "</PRE>".
struct TextBlock {
  char name[kTextNameSize] = {};
  int file_index = 0;
  const char* begin = nullptr;
  const char* end = nullptr;
};

struct ScriptProcess;

// A function's parameters and the texts bound to them by its latest call.
struct BlockParameters {
  int kinds[kMaxParameters] = {};
  char names[kMaxParameters][kParameterNameSize] = {};
  char arguments[kMaxParameters][kArgumentTextSize] = {};
};

// Where a block runs: inline in its process's chain, or on a thread of its
// own (CreateProcess blocks).
enum : int { kBlockInline = 1, kBlockOwnThread = 2 };

struct ScriptBlock {
  ScriptBlock() = default;
  ScriptBlock(const ScriptBlock&) = delete;
  ScriptBlock& operator=(const ScriptBlock&) = delete;

  // --- set when the text is indexed ---
  int kind = 0;
  int file_index = 0;
  char name[kBlockNameSize] = {};
  char object_prefix[kObjectNameSize] = {};  // empty after parsing; set by calls
  int parameter_count = 0;
  // Only functions carry parameters; other blocks allocate the record when an
  // argument text is stored in them (a restored snapshot).
  std::unique_ptr<BlockParameters> parameters;
  const char* body_start = nullptr;    // first byte after '{'
  const char* resume_point = nullptr;  // after "begin:", else body_start
  const char* body_end = nullptr;      // the byte before the closing '}'
  const char* cursor = nullptr;
  const char* saved_cursor = nullptr;
  JumpTable jump_table;
  int read_mark = 0;  // chapters, scenes and cuts only
  std::vector<TextEntry*> entries;
  ScriptBlock* next = nullptr;
  ScriptBlock* previous = nullptr;

  // --- execution state, owned by the interpreter ---
  int in_use = 1;
  std::atomic<int> state{kBlockEnded};
  int owns_objects = 0;
  int spare = 0;
  int press_state = 0;
  int mode = kBlockInline;
  ThreadHandle thread = kNoThread;
  Event event{true};
  const char* loop_start = nullptr;
  const char* loop_end = nullptr;
  const char* spare_pointers[2] = {nullptr, nullptr};
  const char* select_start = nullptr;
  const char* select_end = nullptr;
  int choice_x = 0, choice_y = 0;
  ScriptBlock* callee = nullptr;
  ScriptBlock* caller = nullptr;

  bool IsFunction() const { return kind == kBlockFunction; }
  int ParameterKind(int i) const { return parameters ? parameters->kinds[i] : 0; }
  const char* ParameterName(int i) const { return parameters ? parameters->names[i] : ""; }
  const char* ArgumentText(int i) const { return parameters ? parameters->arguments[i] : ""; }
  // Binds text (cut at 127 bytes) to argument i.
  void SetArgumentText(int i, const char* text);
  bool HasReadMark() const { return kind == kBlockChapter || kind == kBlockScene || kind == kBlockCut; }
};

// One loaded program: its file slots, its blocks in order of discovery and
// the text sections found in them.
struct ScriptProcess {
  ScriptProcess() = default;
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;

  int in_use = 1;
  std::atomic<int> running{0};  // read by the threads that stop processes
  int keep_com = 0;
  ThreadHandle thread = kNoThread;
  Event event{true};
  int id = 0;
  int old_identity[5] = {};
  std::array<ScriptFile, kScriptFileSlots> files;
  std::vector<std::unique_ptr<ScriptBlock>> blocks;  // list order; next/previous mirror it
  std::deque<TextBlock> text_blocks;                 // file order within each file
  std::deque<TextEntry> text_entries;                // file order within each file
  ScriptBlock* current = nullptr;
  ScriptProcess* switch_to = nullptr;
  ScriptProcess* return_to = nullptr;
  ScriptProcess* next = nullptr;
  ScriptProcess* previous = nullptr;

  // Function blocks by the first byte of their name, in list order, so the
  // function-call rule does not walk every block at every byte.
  std::array<std::vector<ScriptBlock*>, 256> functions_by_first_byte;

  ScriptBlock* first_block() const { return blocks.empty() ? nullptr : blocks.front().get(); }
  // The slot whose text holds position, or -1.
  int FileIndexOf(const char* position) const;
};

// Kind masks for FindBlock: the kind values 1, 2, 4 and 8 are bits.
inline constexpr int kAnyNamedKind = kBlockChapter | kBlockScene | kBlockCut | kBlockFunction;

// The first block of the process whose name equals name exactly and whose kind
// is in kind_mask (brace blocks have no name); restricted to one file slot
// when file_index >= 0.
ScriptBlock* FindBlock(const ScriptProcess& process, const char* name, int kind_mask = kAnyNamedKind,
                       int file_index = -1);

}  // namespace vm
