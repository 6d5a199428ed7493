// Commands on the engine itself: ClearScore, LoadVMT, Wait, WaitKey,
// CursorPosition, DateTime, WriteFile, System, Reset and Exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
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
#include "res/confined_path.h"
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

// Where WriteFile may write: a relative path in the game folder, or a path
// inside the save folder; never through "..", a drive letter or a symbolic
// link. This only decides the message: the file layer walks the same path
// again, without following links, when it creates the file.
bool WritablePath(const char* cp932) {
  std::string rest;
  const std::optional<UniqueFd> root = ConfinedRoot(cp932, &rest);
  return root && LocateConfined(root->get(), rest, true).has_value();
}

bool IsWebAddress(const char* target) {
  return StartsWithNoCase(target, "HTTP://") || StartsWithNoCase(target, "HTTPS://");
}

bool HasControlBytes(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

// The kinds of file the desktop may open for a game: documents and media
// only. Anything else (launchers, scripts, programs, archives of unknown
// content) is refused whatever the desktop would do with it.
bool OpenableType(const std::string& name) {
  static const char* const kTypes[] = {
      ".TXT", ".HTM", ".HTML", ".PDF",                                           // documents
      ".PNG", ".JPG", ".JPEG", ".GIF", ".BMP", ".WEBP",                          // pictures
      ".OGG", ".WAV", ".MP3", ".FLAC", ".OPUS", ".MID", ".MIDI",                 // sound
      ".MPG", ".MPEG", ".MP4", ".M4V", ".AVI", ".WMV", ".WEBM", ".MKV", ".OGV",  // video
  };
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  for (const char* type : kTypes) {
    if (EqualsNoCase(name.c_str() + dot, type)) return true;
  }
  return false;
}

// A document of the game that the desktop may open: an existing regular,
// non-executable file of an allowed type inside the game folder, reached
// without "..", a drive letter or a symbolic link.
bool OpenableDocument(const char* cp932, std::string* out) {
  if (!IsGameRelativePath(cp932)) return false;
  const UniqueFd root(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return false;
  const std::optional<ConfinedLocation> location = LocateConfined(root.get(), cp932, false);
  if (!location || !OpenableType(location->name)) return false;
  const UniqueFd fd(OpenConfinedRead(root.get(), cp932));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return false;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
  *out = std::string(cwd) + "/" + location->relative;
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
  std::tm local{};
  if (Platform* platform = CurrentPlatform()) {
    if (!platform->LocalTime(&local)) return arguments.next;
  } else {
    const std::time_t now = std::time(nullptr);
    if (!localtime_r(&now, &local)) return arguments.next;
  }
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
  // The text as the engine writes its own files: wrapped, through the
  // crash-safe path, confined once more when the file is created.
  if (!StoreFile(file, text, std::strlen(text), StoreOptions{.wrap = true, .confined = true}))
    ScriptDiagnostic(context.process, context.name, "WriteFile: \"%s\" cannot be written", file);
  return arguments.next;
}

// System("OPEN:target"): a web address (http, https) or a document of the
// game folder opens with the desktop's opener; no shell ever sees it.
// System("MENU:word"): the window command the word names, as its key.
const char* CommandSystem(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* command = arguments.values[0];
  if (ArgumentGiven(command) && std::strncmp(command, "MENU:", 5) == 0) {
    // The game's own buttons (a quick-button bar) ask for what the keys do.
    if (!Host().PostMenuCommand(command + 5))
      ScriptDiagnostic(context.process, context.name, "System: \"%s\" names no window command", command + 5);
    return arguments.next;
  }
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
