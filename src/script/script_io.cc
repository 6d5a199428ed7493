// File reading for scripts, the script folder prefix and verbose diagnostics.
#include "script/script_io.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "res/file_object.h"
#include "core/script_text.h"
#include "script/script_types.h"

namespace vm {
namespace {

// Archives first, then loose files, through the file layer.
bool ReadThroughFileLayer(const char* path, std::vector<char>* out) {
  FileObject file;
  // A failure returns before out is touched, so the caller keeps its old contents; only a complete
  // load replaces them.
  if (!FileObjectInit(path, &file) || !file.Load()) return false;
  const char* data = reinterpret_cast<const char*>(file.data);
  out->assign(data, data + file.size);
  return true;
}

std::atomic<ScriptFileReader> g_reader{nullptr};

// The prefix is an array of bytes, so an atomic cannot cover it as it does the pointers here; each
// access holds this mutex.
std::mutex g_prefix_mutex;
char g_prefix[kScriptPrefixSize] = {};

std::atomic<bool> g_verbose{false};
std::atomic<ScriptDiagnosticSink> g_sink{nullptr};

bool Reporting() { return g_verbose.load() || g_sink.load() != nullptr; }

void VDiagnostic(const char* path, const char* text, const char* position, const char* format,
                 va_list args) {
  char message[1024];
  // A message longer than 1023 bytes is cut and still ends in a zero byte.
  std::vsnprintf(message, sizeof message, format, args);
  int line = (text && position) ? LineNumberAt(text, position) : 0;
  if (ScriptDiagnosticSink sink = g_sink.load()) {
    sink(path ? path : "", line, line > 0 ? ColumnAt(text, position) : 0, message);
    return;
  }
  if (line > 0) {
    std::fprintf(stderr, "%s:%d: %s\n", path && *path ? path : "(script)", line, message);
  } else {
    std::fprintf(stderr, "%s: %s\n", path && *path ? path : "(script)", message);
  }
}

}  // namespace

bool ReadScriptFile(const char* path, std::vector<char>* out) {
  if (!path || !*path) return false;
  if (ScriptFileReader reader = g_reader.load()) return reader(path, out);
  return ReadThroughFileLayer(path, out);
}

void SetScriptFileReader(ScriptFileReader reader) { g_reader.store(reader); }

bool IsGameRelativePath(const char* path) {
  if (!path || !*path) return false;
  if (path[0] == '/' || path[0] == '\\') return false;
  // A drive letter is refused even without a separator after it, as in "c:save.txt".
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':')
    return false;
  // No ".." component, with either separator.
  const char* component = path;
  for (const char* p = path;; p = NextChar(p)) {
    // The closing zero ends a component just as a separator does, so a final ".." is caught too:
    // in "a/.." the component starts at 2 and p stops at 4, a length of 2. "a/..b" gives 3 and
    // passes.
    if (*p == 0 || *p == '/' || *p == '\\') {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
      if (*p == 0) break;
      component = p + 1;
    }
  }
  return true;
}

bool ReadGameFile(const char* path, std::vector<char>* out) {
  if (!IsGameRelativePath(path)) return false;
  // The path has been checked by now, so a replaced reader is held to the same rule as the file
  // layer.
  if (ScriptFileReader reader = g_reader.load()) return reader(path, out);
  FileObject file;
  if (!FileObjectInitConfined(path, &file) || !file.Load()) return false;
  const char* data = reinterpret_cast<const char*>(file.data);
  out->assign(data, data + file.size);
  return true;
}

std::string ScriptFolderPrefix() {
  // The returned string is built before the lock is released, so the caller owns a whole copy that
  // later changes do not reach.
  std::lock_guard lock(g_prefix_mutex);
  return g_prefix;
}

bool SetScriptFolderPrefix(const char* prefix) {
  if (!prefix) prefix = "";
  // The comparison leaves room for the closing zero: 259 bytes fit, 260 are refused and the old
  // prefix stays.
  if (std::strlen(prefix) >= kScriptPrefixSize) return false;
  std::lock_guard lock(g_prefix_mutex);
  std::strcpy(g_prefix, prefix);
  return true;
}

void SetScriptVerbose(bool on) { g_verbose.store(on); }
bool ScriptVerbose() { return g_verbose.load(); }

void SetScriptDiagnosticSink(ScriptDiagnosticSink sink) { g_sink.store(sink); }

void ScriptDiagnostic(const ScriptProcess* process, const char* position, const char* format, ...) {
  // Tested before the file lookup and the formatting, so a silent run pays for neither.
  if (!Reporting()) return;
  const char* path = nullptr;
  const char* text = nullptr;
  if (process) {
    int index = process->FileIndexOf(position);
    // A position in none of the loaded texts leaves path and text null; the message is then still
    // reported, without a line.
    if (index >= 0) {
      path = process->files[index].path;
      text = process->files[index].text();
    }
  }
  va_list args;
  va_start(args, format);
  VDiagnostic(path, text, position, format, args);
  va_end(args);
}

void ScriptDiagnosticAt(const char* path, const char* text, const char* position, const char* format, ...) {
  if (!Reporting()) return;
  va_list args;
  va_start(args, format);
  VDiagnostic(path, text, position, format, args);
  va_end(args);
}

}  // namespace vm
