// The variable store with its name index, serialisation and restore.
#include "script/variables.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/engine_state.h"
#include "core/script_text.h"
#include "script/system_variables.h"

namespace vm {

// Keeps the script variables in two fixed tables, '#' names global and '$' names local, behind one
// mutex, with a hash index per table from name to record. Lookups and setters take the lock, cut
// the name to its maximum length and work on the record in place. The setters do not run the
// system-variable handler; RestoreTable does, once it has refilled a table and released the lock.
// Serialising writes the run of used records into fixed-size slots, which restoring reads back in
// the same order. A record pointer may be used only while a VariableStoreLock is held.
static_assert(std::endian::native == std::endian::little, "the serialised layout is little-endian");

namespace {

// Open-addressed index from name to slot, per table; rebuilt on clear and
// restore, extended on create. Slots hold record index + 1 (0 = empty).
template <int kRecords>
struct NameIndex {
  // Twice as many buckets as records leaves at least half of them empty, and the probe loops rely
  // on meeting an empty one to end. The mask in them works only for a power of two.
  static constexpr int kBuckets = kRecords * 2;  // power of two
  int16_t buckets[kBuckets] = {};

  static uint32_t Hash(std::string_view name) {
    uint32_t h = 2166136261u;
    // The cast gives bytes above 127 the same hash whether char is signed or not. Hashes are not
    // stored in a block, since a restore builds the index anew.
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  }
  void Clear() { std::memset(buckets, 0, sizeof buckets); }
  int Find(std::string_view name, const VariableRecord* records) const {
    // Walks on from the hashed bucket until the name or an empty bucket turns up. Single entries
    // are not removed, so an empty bucket proves that the name is absent.
    for (uint32_t i = Hash(name) & (kBuckets - 1);; i = (i + 1) & (kBuckets - 1)) {
      int slot = buckets[i] - 1;
      if (slot < 0) return -1;
      const VariableRecord& r = records[slot];
      // The test for the terminator keeps "#ab" from matching "#abc". It reads the byte after the
      // name's length, so the name must have been cut by CutName or come from a record.
      if (std::memcmp(r.name, name.data(), name.size()) == 0 && r.name[name.size()] == 0) return slot;
    }
  }
  // Keeps the first record of a name when a restored block repeats it.
  void Insert(std::string_view name, int slot, const VariableRecord* records) {
    // A repeated name keeps its record in the table and in the count, but lookups reach only the
    // first one.
    if (Find(name, records) >= 0) return;
    uint32_t i = Hash(name) & (kBuckets - 1);
    while (buckets[i] != 0) i = (i + 1) & (kBuckets - 1);
    buckets[i] = static_cast<int16_t>(slot + 1);
  }
};

struct Store {
  // Recursive, so a thread that holds a VariableStoreLock can call the functions below, which lock
  // again.
  std::recursive_mutex mutex;
  VariableRecord globals[kGlobalVariableCount];
  VariableRecord locals[kLocalVariableCount];
  int global_count = 0;  // records in use form a run from slot 0
  int local_count = 0;
  NameIndex<kGlobalVariableCount> global_index;
  NameIndex<kLocalVariableCount> local_index;
};

// Allocated and zero-filled on first use and never freed: late threads may
// still read a variable while the process ends.
Store& TheStore() {
  static Store* store = std::make_unique<Store>().release();
  return *store;
}

std::string_view CutName(std::string_view name) {
  // Names that agree in their first kVariableNameMax bytes are therefore one variable. Finding and
  // creating must both cut, or a long name would not be found again.
  return name.size() > kVariableNameMax ? name.substr(0, kVariableNameMax) : name;
}

struct TableView {
  VariableRecord* records;
  int capacity;
  int* count;
};

// The count is a pointer into the store, so a change through the view changes the table itself.
TableView ViewOf(Store& s, VariableTable table) {
  if (table == VariableTable::kGlobal) return {s.globals, kGlobalVariableCount, &s.global_count};
  return {s.locals, kLocalVariableCount, &s.local_count};
}

int IndexFind(Store& s, VariableTable table, std::string_view name) {
  return table == VariableTable::kGlobal ? s.global_index.Find(name, s.globals)
                                         : s.local_index.Find(name, s.locals);
}

void IndexInsert(Store& s, VariableTable table, std::string_view name, int slot) {
  if (table == VariableTable::kGlobal) {
    s.global_index.Insert(name, slot, s.globals);
  } else {
    s.local_index.Insert(name, slot, s.locals);
  }
}

void ClearTableLocked(Store& s, VariableTable table) {
  // Records past the run in use are always clear (a record is cleared again
  // when it is taken), so only the run needs clearing.
  TableView v = ViewOf(s, table);
  for (int i = 0; i < *v.count; ++i) v.records[i] = VariableRecord();
  *v.count = 0;
  if (table == VariableTable::kGlobal) {
    s.global_index.Clear();
  } else {
    s.local_index.Clear();
  }
}

VariableRecord* FindLocked(Store& s, std::string_view name) {
  VariableTable table;
  if (!VariableTableOf(name, &table)) return nullptr;
  name = CutName(name);
  int slot = IndexFind(s, table, name);
  return slot >= 0 ? &ViewOf(s, table).records[slot] : nullptr;
}

VariableRecord* FindOrCreateLocked(Store& s, std::string_view name) {
  VariableTable table;
  if (!VariableTableOf(name, &table)) return nullptr;
  name = CutName(name);
  TableView v = ViewOf(s, table);
  int slot = IndexFind(s, table, name);
  if (slot >= 0) return &v.records[slot];
  // A full table refuses new names, while names it already holds were found above.
  if (*v.count >= v.capacity) return nullptr;
  slot = (*v.count)++;
  VariableRecord& r = v.records[slot];
  r = VariableRecord();
  r.in_use = 1;
  std::memcpy(r.name, name.data(), name.size());
  r.name[name.size()] = 0;
  IndexInsert(s, table, name, slot);
  return &r;
}

void CopyOut(const VariableRecord& r, VariableValue* out) {
  if (!out) return;
  out->kind = r.kind;
  out->number = r.number;
  // Needs out->text to be as large as the record's text.
  std::strcpy(out->text, r.text);
}

bool IsZeroOrMissing(Store& s, std::string_view name) {
  const VariableRecord* r = FindLocked(s, name);
  // Only the number counts: a string variable passes as zero when its number is 0, whatever its
  // text.
  return !r || r->number == 0;
}

}  // namespace

void VariableRecord::SetText(const char* value) {
  // The number is left as it was, so a variable set to 1 and then given a text still reads as 1
  // through FindVariableNumber.
  kind = VariableKind::kString;
  CopyText(text, sizeof text, value ? value : "");
}

void VariableRecord::AppendText(const char* value, size_t limit) {
  // The limit is the length of the whole result, not of the added part, and is held to what the
  // buffer can take beside its terminator.
  if (limit > sizeof text - 1) limit = sizeof text - 1;
  size_t have = std::strlen(text);
  if (have >= limit) {
    // A text already at or over the limit is cut down to it and nothing is appended.
    text[limit] = 0;
    return;
  }
  // The size passed includes the terminator: with limit 10 and 7 characters present it is 4, room
  // for three more.
  CopyText(text + have, limit - have + 1, value ? value : "");
}

// The first character alone chooses the table and stays part of the name. On false, *table is not
// written.
bool VariableTableOf(std::string_view name, VariableTable* table) {
  if (name.empty()) return false;
  if (name[0] == '#') {
    *table = VariableTable::kGlobal;
    return true;
  }
  if (name[0] == '$') {
    *table = VariableTable::kLocal;
    return true;
  }
  return false;
}

VariableStoreLock::VariableStoreLock() { TheStore().mutex.lock(); }
VariableStoreLock::~VariableStoreLock() { TheStore().mutex.unlock(); }
VariableRecord* VariableStoreLock::Find(std::string_view name) { return FindLocked(TheStore(), name); }
VariableRecord* VariableStoreLock::FindOrCreate(std::string_view name) {
  return FindOrCreateLocked(TheStore(), name);
}

bool FindVariable(std::string_view name, VariableValue* out) {
  VariableStoreLock lock;
  const VariableRecord* r = lock.Find(name);
  if (!r) return false;
  CopyOut(*r, out);
  return true;
}

bool FindVariableNumber(std::string_view name, VariableKind* kind, double* number) {
  VariableStoreLock lock;
  const VariableRecord* r = lock.Find(name);
  if (!r) return false;
  if (kind) *kind = r->kind;
  if (number) *number = r->number;
  return true;
}

bool FindOrCreateVariable(std::string_view name, VariableValue* out) {
  VariableStoreLock lock;
  const VariableRecord* r = lock.FindOrCreate(name);
  if (!r) return false;
  CopyOut(*r, out);
  return true;
}

bool SetVariableNumber(std::string_view name, double value) {
  VariableStoreLock lock;
  VariableRecord* r = lock.FindOrCreate(name);
  if (!r) return false;
  r->SetNumber(value);
  return true;
}

bool SetVariableText(std::string_view name, const char* text) {
  VariableStoreLock lock;
  VariableRecord* r = lock.FindOrCreate(name);
  if (!r) return false;
  r->SetText(text);
  return true;
}

bool SetVariableInteger(std::string_view name, int value) {
  VariableStoreLock lock;
  VariableRecord* r = lock.FindOrCreate(name);
  if (!r) return false;
  r->SetNumber(value);
  // The decimal text is kept beside the number, so 42 can also be read as "42".
  std::snprintf(r->text, sizeof r->text, "%d", value);
  return true;
}

bool CopyVariable(std::string_view target, std::string_view source) {
  VariableStoreLock lock;
  const VariableRecord* from = lock.Find(source);
  if (!from) return false;
  // Creating the target does not move the source, as the records lie in fixed arrays, so the
  // pointer from above stays good.
  VariableRecord* to = lock.FindOrCreate(target);
  if (!to) return false;
  // Copying a variable onto itself must stop here, because strcpy does not allow source and target
  // to overlap.
  if (to == from) return true;
  to->kind = from->kind;
  to->number = from->number;
  std::strcpy(to->text, from->text);
  return true;
}

void ClearTable(VariableTable table) {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  ClearTableLocked(s, table);
}

int VariableCount(VariableTable table) {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  return *ViewOf(s, table).count;
}

std::vector<uint8_t> SerialiseTable(VariableTable table) {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  TableView v = ViewOf(s, table);
  int count = 0;
  while (count < v.capacity && v.records[count].in_use) ++count;
  const size_t total = kVariableBlockHeaderSize + kSerialisedVariableSize * static_cast<size_t>(count);
  std::vector<uint8_t> block(total, 0);
  std::memcpy(block.data(), table == VariableTable::kGlobal ? "VMSG" : "VMSL", 4);
  // After the four-byte tag come the constant, the total size and the record count, at offsets 4,
  // 8 and 12.
  uint32_t header[3] = {kVariableBlockConstant, static_cast<uint32_t>(total), static_cast<uint32_t>(count)};
  std::memcpy(block.data() + 4, header, sizeof header);
  for (int i = 0; i < count; ++i) {
    const VariableRecord& r = v.records[i];
    uint8_t* out = block.data() + kVariableBlockHeaderSize + kSerialisedVariableSize * static_cast<size_t>(i);
    // The fields after the name move with its length. For "#ab", length 3, the kind is at 0, the
    // name at 1 to 3, the number at 8 and the text at 16.
    size_t name_length = std::strlen(r.name);
    out[0] = static_cast<uint8_t>(r.kind);
    std::memcpy(out + 1, r.name, name_length);  // NUL and three zero bytes follow from the fill
    std::memcpy(out + name_length + 5, &r.number, sizeof r.number);
    std::memcpy(out + name_length + 13, r.text, std::strlen(r.text));
  }
  return block;
}

bool TableBlockRestores(VariableTable table, const uint8_t* data, size_t size) {
  if (!data || size < kVariableBlockHeaderSize) return false;
  if (std::memcmp(data, table == VariableTable::kGlobal ? "VMSG" : "VMSL", 4) != 0) return false;
  uint32_t constant;
  std::memcpy(&constant, data + 4, 4);
  // Only the tag and the constant decide; the count is not checked here, since RestoreTable limits
  // it.
  return constant == kVariableBlockConstant;
}

bool RestoreTable(VariableTable table, const uint8_t* data, size_t size) {
  // Checked before the clear, so a rejected block leaves the table as it was.
  if (!TableBlockRestores(table, data, size)) return false;
  uint32_t count;
  std::memcpy(&count, data + 12, 4);

  std::vector<std::string> system_names;
  {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    ClearTableLocked(s, table);
    TableView v = ViewOf(s, table);
    // A short or damaged block gives up only the records it does not hold.
    size_t available = (size - kVariableBlockHeaderSize) / kSerialisedVariableSize;
    // The smallest of three numbers wins: a count of 500 in a block with bytes for 20 records
    // restores 20, and the table's capacity caps both.
    size_t n = count;
    if (n > available) n = available;
    if (n > static_cast<size_t>(v.capacity)) n = static_cast<size_t>(v.capacity);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* in = data + kVariableBlockHeaderSize + kSerialisedVariableSize * i;
      const char* name = reinterpret_cast<const char*>(in + 1);
      // Bounded by the record, so a name without a terminator does not run into the next one.
      size_t name_length = strnlen(name, kSerialisedVariableSize - 1);
      VariableRecord& r = v.records[i];
      r = VariableRecord();
      r.in_use = 1;
      uint8_t kind = in[0];
      // A kind byte other than 1 or 2 becomes kUnset instead of an enum value that does not exist.
      r.kind = (kind == 1 || kind == 2) ? static_cast<VariableKind>(kind) : VariableKind::kUnset;
      CopyText(r.name, sizeof r.name, name, name_length);
      // The number ends at name_length + 13. When the name leaves no room for it, the record keeps
      // its name and the defaults for number and text.
      if (name_length + 13 <= kSerialisedVariableSize) {
        std::memcpy(&r.number, in + name_length + 5, sizeof r.number);
        const char* text = reinterpret_cast<const char*>(in + name_length + 13);
        CopyText(r.text, sizeof r.text, text, strnlen(text, kSerialisedVariableSize - (name_length + 13)));
      }
      // Indexed under the name as stored, which CopyText may have shortened, so that lookups
      // compare equal.
      IndexInsert(s, table, std::string_view(r.name), static_cast<int>(i));
      // The names are copied because the records may change once the lock is gone.
      if (IsSystemVariableName(r.name)) system_names.emplace_back(r.name);
    }
    *v.count = static_cast<int>(n);
  }
  // The handlers run after the lock is released: they reach other subsystems.
  // The globals are not written back record by record while the table is
  // still half restored.
  SystemVariableSaveSuppressor no_saves;
  for (const std::string& name : system_names) SystemVariableChanged(name.c_str());
  return true;
}

void ClearScore(const char* kind) {
  if (!kind) return;
  // The word is matched without regard to case, and an unknown one clears nothing. Clearing does
  // not run the system-variable handler.
  if (EqualsNoCase(kind, "ALL")) {
    ClearTable(VariableTable::kGlobal);
    ClearTable(VariableTable::kLocal);
  } else if (EqualsNoCase(kind, "LOCAL")) {
    ClearTable(VariableTable::kLocal);
  } else if (EqualsNoCase(kind, "GLOBAL")) {
    ClearTable(VariableTable::kGlobal);
  }
}

void PictureSeen(const char* path) {
  if (!path || std::strlen(path) <= 5) return;
  const char* base = path;
  // Steps by whole characters and leaves base after the last slash, or at the start when there is
  // none.
  for (const char* p = path; *p; p = NextChar(p)) {
    if (*p == '/') base = p + 1;
  }
  // The picture name becomes a global variable: "data/ev01.png" gives "#ev01", set to 1. Other
  // extensions stay in the name, so "ev01.gif" gives "#ev01.gif".
  char name[kVariableNameSize + 1] = "#";
  size_t length = CopyText(name + 1, sizeof name - 1, base);
  if (length >= 4) {
    const char* ext = name + 1 + length - 4;
    if (EqualsNoCase(ext, ".JPG") || EqualsNoCase(ext, ".PNG") || EqualsNoCase(ext, ".BMP")) {
      name[1 + length - 4] = 0;
    }
  }
  // Only names that begin with a lower-case "ev" or "bg" are recorded.
  if ((name[1] == 'e' && name[2] == 'v') || (name[1] == 'b' && name[2] == 'g')) {
    SetVariableNumber(name, 1);
  }
}

bool MenuAllowed() {
  if (GetEngineState() != kStateRunning) return false;
  Store& s = TheStore();
  // Both variables are read under one lock, so they belong to the same moment. A missing one
  // counts as zero and does not forbid the menu.
  std::lock_guard lock(s.mutex);
  return IsZeroOrMissing(s, "$SYSTEM_menu_enable") && IsZeroOrMissing(s, "$SYSTEM_menu_lock");
}

bool MenuUnlocked() {
  Store& s = TheStore();
  std::lock_guard lock(s.mutex);
  return IsZeroOrMissing(s, "$SYSTEM_menu_lock");
}

int ClearFlag(std::string_view name) {
  {
    // The scope releases the store before the event is set, so a woken thread does not have to
    // wait for the lock. A missing or already zero flag returns 0 without an event.
    VariableStoreLock lock;
    VariableRecord* r = lock.Find(name);
    if (!r || r->number == 0) return 0;
    r->SetNumber(0);
  }
  SettingsEvent().Set();
  return 1;
}

void ResetMenuVariables() {
  static const char* const kMenuVariables[] = {
      "$SYSTEM_menu_enable",        "$SYSTEM_backlog_enable",     "$SYSTEM_menu_back_select",
      "$SYSTEM_menu_load_enable",   "$SYSTEM_menu_save_enable",   "$SYSTEM_menu_config_enable",
      "$SYSTEM_menu_close_enable",  "$SYSTEM_menu_reset_enable",  "$SYSTEM_save_lock",
      "$SYSTEM_load_lock",
  };
  for (const char* name : kMenuVariables) {
    bool found = false;
    {
      VariableStoreLock lock;
      // Find rather than FindOrCreate, so missing variables are not created. Number and text are
      // emptied, while the kind stays.
      if (VariableRecord* r = lock.Find(name)) {
        r->number = 0;
        r->text[0] = 0;
        found = true;
      }
    }
    if (found) SettingsEvent().Set();
  }
}

}  // namespace vm
