// Commands on the engine itself: ClearScore, LoadVMT, Wait, WaitKey,
// CursorPosition, DateTime, WriteFile, System, Reset and Exit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "core/engine_state.h"
#include "core/strings.h"
#include "core/sync.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "res/disk_path.h"
#include "res/file_object.h"
#include "commands/command_handlers.h"
#include "script/script_io.h"
#include "core/script_text.h"
#include "script/variables.h"
#include "script/waits.h"
#include "res/path_settings.h"
#include "save/common_save.h"
#include "script/script_host.h"

namespace vm {
namespace {

// --- paths a script may write or open ----------------------------------------

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

bool Inside(const std::string& path, const std::string& base) {
  if (base.empty() || path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
  return path.size() == base.size() || path[base.size()] == '/' || base == "/";
}

// A script path as the disk sees it: UTF-8, '/' separators.
std::string DiskForm(const char* cp932) {
  std::string path = Cp932ToUtf8Edge(cp932);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool HasParentComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

bool HasDriveLetter(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// Where WriteFile may write: a relative path in the game folder, or a path
// inside the save folder; never through "..", and never through a symbolic
// link that leads out of that folder. The check is made on the disk path
// the file layer will create, so a name found without regard to case is
// checked as it will be used.
bool WritablePath(const char* cp932) {
  std::string path = DiskForm(cp932);
  if (path.empty() || HasParentComponent(path) || HasDriveLetter(path)) return false;
  std::string base;
  if (path[0] == '/') {
    std::string save = DiskForm(SaveFolder().c_str());
    while (save.size() > 1 && save.back() == '/') save.pop_back();
    if (save.empty()) return false;
    if (save[0] != '/') save = RealPath(".") + "/" + save;
    if (!Inside(path, save) || path.size() == save.size()) return false;
    base = RealPath(save);
  } else {
    base = RealPath(".");
  }
  if (base.empty()) return false;
  const std::optional<std::string> disk = ResolveDiskPath(cp932, DiskPathMode::kCreate);
  if (!disk) return false;
  std::string target = *disk;
  if (target[0] != '/') target = RealPath(".") + "/" + target;
  const size_t slash = target.rfind('/');
  const std::string name = target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  if (!Inside(RealPath(target.substr(0, slash == 0 ? 1 : slash)), base)) return false;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && !Inside(RealPath(target), base)) return false;
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

// The text as the engine writes its own files: Create, the data, Wrap,
// Write, Release.
bool WriteScriptOutput(const char* cp932, const char* text, size_t size) {
  FileObject file;
  if (!FileObjectInit(cp932, &file) || !file.Create()) return false;
  if (!file.SetData(text, size) || !file.Wrap()) return false;
  const uint32_t wrapped = file.size;
  bool written = file.Write(file.data, 1, wrapped) == wrapped;
  written = file.Close() == 0 && written;
  file.Release();
  return written;
}

bool IsWebAddress(const char* target) {
  return StartsWithNoCase(target, "HTTP://") || StartsWithNoCase(target, "HTTPS://");
}

bool HasControlBytes(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

// A document of the game that the desktop may open: an existing regular
// file inside the game folder, reached without "..", that is neither
// executable nor a desktop launcher.
bool OpenableDocument(const char* cp932, std::string* out) {
  std::string path = DiskForm(cp932);
  if (path.empty() || path[0] == '/' || HasDriveLetter(path) || HasParentComponent(path)) return false;
  const std::optional<std::string> disk = ResolveDiskPath(cp932, DiskPathMode::kExisting);
  if (!disk) return false;
  const std::string base = RealPath(".");
  const std::string real = RealPath(*disk);
  if (!Inside(real, base) || real == base) return false;
  struct stat st;
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return false;
  const size_t dot = real.rfind('.');
  if (dot != std::string::npos && EqualsNoCase(real.c_str() + dot, ".DESKTOP")) return false;
  *out = real;
  return true;
}

}  // namespace

// ClearScore(kind): "ALL", "LOCAL" or "GLOBAL" in any case, quoted or not.
const char* CommandClearScore(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* kind = arguments.values[0];
  if (!ArgumentGiven(kind)) return arguments.next;
  char word[kArgumentBufferSize];
  size_t length = CopyText(word, sizeof word, kind);
  while (length > 0 && IsBlankAt(word + length - 1)) word[--length] = 0;
  ClearScore(word);
  return arguments.next;
}

// LoadVMT(x): reads its argument and does nothing else.
const char* CommandLoadVMT(CommandContext& context) {
  CommandArguments arguments;
  ReadCommandArguments(context, &arguments);
  return arguments.next;
}

// Wait(ms): ms divided by the speed factor, ended early by quit, skip mode
// or the process's event.
const char* CommandWait(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const int ms = ReadInteger(arguments.values[0]);
  if (ms > 0) {
    TimedWait(context.process, context.block, static_cast<uint32_t>(ms),
              context.process ? &context.process->event : nullptr, false);
  }
  return arguments.next;
}

// WaitKey(timeout): a number limits the wait; anything else waits without one.
const char* CommandWaitKey(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* value = arguments.values[0];
  uint32_t timeout = kInfinite;
  if (ArgumentGiven(value) && IsNumericArgument(value)) timeout = static_cast<uint32_t>(std::max(0, ReadInteger(value)));
  WaitForKey(context.process, context.block, timeout);
  return arguments.next;
}

// CursorPosition(x, y): the mouse in client coordinates, as numbers.
const char* CommandCursorPosition(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  int x = 0, y = 0;
  if (Platform* platform = CurrentPlatform()) platform->MousePosition(&x, &y);
  if (ArgumentGiven(arguments.values[0])) SetVariableNumber(arguments.values[0], x);
  if (ArgumentGiven(arguments.values[1])) SetVariableNumber(arguments.values[1], y);
  return arguments.next;
}

// DateTime(year, month, day, hour, minute, second): the local time.
const char* CommandDateTime(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return arguments.next;
  const int values[6] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec};
  for (int i = 0; i < 6; ++i) {
    if (ArgumentGiven(arguments.values[i])) SetVariableNumber(arguments.values[i], values[i]);
  }
  return arguments.next;
}

// WriteFile(file, text): the text becomes the file. Only inside the game
// folder (relative paths) or the save folder; a path that leaves them, or a
// file that cannot be created, is passed over.
const char* CommandWriteFile(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* file = arguments.values[0];
  const char* text = arguments.values[1] ? arguments.values[1] : "";
  if (!ArgumentGiven(file)) return arguments.next;
  if (!WritablePath(file)) {
    ScriptDiagnostic(context.process, context.name,
                     "WriteFile: \"%s\" is outside the game and save folders; nothing is written", file);
    return arguments.next;
  }
  if (!WriteScriptOutput(file, text, std::strlen(text)))
    ScriptDiagnostic(context.process, context.name, "WriteFile: \"%s\" cannot be written", file);
  return arguments.next;
}

// System("OPEN:target"): a web address (http, https) or a document of the
// game folder opens with the desktop's opener; no shell ever sees it.
const char* CommandSystem(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* command = arguments.values[0];
  if (!ArgumentGiven(command) || std::strncmp(command, "OPEN:", 5) != 0) return arguments.next;
  const char* target = command + 5;
  if (IsWebAddress(target)) {
    if (HasControlBytes(target) || !Host().OpenUrl(Cp932ToUtf8Edge(target)))
      ScriptDiagnostic(context.process, context.name, "System: \"%s\" cannot be opened", target);
    return arguments.next;
  }
  std::string document;
  if (!OpenableDocument(target, &document)) {
    ScriptDiagnostic(context.process, context.name,
                     "System: \"%s\" is not a web address or a document in the game folder; not opened", target);
    return arguments.next;
  }
  if (!Host().OpenUrl(document)) ScriptDiagnostic(context.process, context.name, "System: \"%s\" cannot be opened", target);
  return arguments.next;
}

// Reset(): the global variables are saved and the game restarts.
const char* CommandReset(CommandContext& context) {
  CommandArguments arguments;
  ReadCommandArguments(context, &arguments);
  SaveCommonVariables();
  SetEngineState(kStateRestart);
  return arguments.next;
}

// Exit(): the global variables are saved and the program ends.
const char* CommandExit(CommandContext& context) {
  CommandArguments arguments;
  ReadCommandArguments(context, &arguments);
  SaveCommonVariables();
  RequestQuit();
  return arguments.next;
}

}  // namespace vm
