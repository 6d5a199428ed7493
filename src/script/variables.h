// The script variable store: 2048 global (#) and 1024 local ($) records,
// their serialised "VMSG"/"VMSL" form, and the queries the menu and the
// keyboard make on them. One lock is held around every operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr int kGlobalVariableCount = 2048;
inline constexpr int kLocalVariableCount = 1024;
inline constexpr size_t kVariableNameSize = 131;  // 130 bytes + NUL; longer names are cut
inline constexpr size_t kVariableNameMax = kVariableNameSize - 1;
inline constexpr size_t kVariableTextSize = 512;  // 511 bytes + NUL
inline constexpr uint32_t kVariableBlockConstant = 0xF1FC5FC3u;
inline constexpr size_t kVariableBlockHeaderSize = 16;
inline constexpr size_t kSerialisedVariableSize = 1024;

enum class VariableKind : uint8_t {
  kUnset = 0,   // created but never assigned; reads as the number 0
  kString = 1,
  kNumber = 2,
};

enum class VariableTable : int { kGlobal = 0, kLocal = 1 };

struct VariableRecord {
  int32_t in_use = 0;
  VariableKind kind = VariableKind::kUnset;
  char name[kVariableNameSize] = {};
  double number = 0;
  char text[kVariableTextSize] = {};  // for a number it may hold a stale copy

  bool IsString() const { return kind == VariableKind::kString; }
  void SetNumber(double value) {
    kind = VariableKind::kNumber;
    number = value;
  }
  void SetText(const char* value);       // cut at 511 bytes; becomes a string
  void AppendText(const char* value, size_t limit);  // keeps at most limit bytes
};

// A copy of one variable, read under the store lock.
struct VariableValue {
  VariableValue() { text[0] = 0; }  // no fill: copies are made on hot paths
  VariableKind kind = VariableKind::kUnset;
  double number = 0;
  char text[kVariableTextSize];
  bool IsString() const { return kind == VariableKind::kString; }
};

// The table a name belongs to: '#' global, '$' local, anything else none.
bool VariableTableOf(std::string_view name, VariableTable* table);
inline bool IsVariableName(std::string_view name) {
  VariableTable t;
  return VariableTableOf(name, &t);
}

// Holds the store lock for a compound operation; records found through it
// may be read and changed until it goes out of scope. The lock is recursive,
// so the single-call functions below may be used while one is held.
class VariableStoreLock {
 public:
  VariableStoreLock();
  ~VariableStoreLock();
  VariableStoreLock(const VariableStoreLock&) = delete;
  VariableStoreLock& operator=(const VariableStoreLock&) = delete;

  VariableRecord* Find(std::string_view name);
  // Creates a cleared record (kind unset) when missing; null when the table
  // is full or the name is no variable name.
  VariableRecord* FindOrCreate(std::string_view name);
};

// --- single operations (each takes the lock once) ---
bool FindVariable(std::string_view name, VariableValue* out);  // out may be null
bool FindVariableNumber(std::string_view name, VariableKind* kind, double* number);
bool FindOrCreateVariable(std::string_view name, VariableValue* out);
bool SetVariableNumber(std::string_view name, double value);
bool SetVariableText(std::string_view name, const char* text);
// Number plus its "%d" text (function parameters bound to numbers).
bool SetVariableInteger(std::string_view name, int value);
// target takes source's kind and value; false when either is missing.
bool CopyVariable(std::string_view target, std::string_view source);

void ClearTable(VariableTable table);
// The leading run of in-use records, as a "VMSG"/"VMSL" block.
std::vector<uint8_t> SerialiseTable(VariableTable table);
// Checks magic and constant (a mismatch fails and changes nothing), clears
// the table, places the records from slot 0 and runs the system-variable
// handler for each restored name.
bool RestoreTable(VariableTable table, const uint8_t* data, size_t size);
// Whether RestoreTable would take the block; nothing changes.
bool TableBlockRestores(VariableTable table, const uint8_t* data, size_t size);
// Number of records in use in the table.
int VariableCount(VariableTable table);

// "ALL", "LOCAL" or "GLOBAL" in any case; anything else does nothing.
void ClearScore(const char* kind);

// A picture file was loaded by CreateTexture, CreateFrame or LoadImage: the
// event and background pictures ("ev", "bg") set #name to 1.
void PictureSeen(const char* path);

// Menu queries: allowed (state 256, neither $SYSTEM_menu_enable nor
// $SYSTEM_menu_lock set) and unlocked ($SYSTEM_menu_lock not set).
bool MenuAllowed();
bool MenuUnlocked();
// A set flag variable is cleared (settings event set) and 1 reported; else 0.
int ClearFlag(std::string_view name);
// After a slot load: the menu variables that exist become 0 with empty text.
void ResetMenuVariables();

}  // namespace vm
