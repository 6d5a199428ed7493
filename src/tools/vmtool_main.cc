// vmtool, the engine's companion tool: one binary, one subcommand per task.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "res/disk_path.h"
#include "tools/tool_common.h"

namespace vm::tool {

namespace {

// Finds the subcommand named by the first argument and runs it with the arguments after it, its
// return value becoming the exit status. This table drives both the lookup in main and the list in
// PrintUsage, so a new command needs one row here and its function declared in the shared header.
// The helpers in between are used by the subcommands for messages, names and output files.
const Command kCommands[] = {
    {"archive", "pack, list, extract and verify data archives (.vma)", RunArchiveCommand},
    {"packed", "wrap and unwrap the engine's packed files (VMSF)", RunPackedCommand},
    {"lint", "check a game's scripts and settings without running them", RunLintCommand},
    {"text", "convert script text between UTF-8 and CP932", RunTextCommand},
    {"save", "list the slots of a save folder, dump a slot, write its thumbnail", RunSaveCommand},
    {"demo-assets", "draw the demo game's pictures", RunDemoAssetsCommand},
    {"demo-voices", "speak the demo game's voice lines (espeak-ng)", RunDemoVoicesCommand},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: vmtool <command> [arguments]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fprintf(out, "\nRun 'vmtool <command> --help' for the command's own usage, 'vmtool --version'\n"
                   "for the version.\n");
}

}  // namespace

// Matches at any position, so a file really called "-h" has to be passed as "./-h".
bool WantsHelp(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// Returns the code it was given, so a caller can report and leave in one statement.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "vmtool: %s\n", message.c_str());
  return code;
}

std::string DisplayName(std::string_view cp932) {
  std::string utf8;
  // Conversion is all or nothing: one bad byte makes the whole name appear in escaped form. The
  // bytes 61 82 then show as a\x82. A backslash in the name stays as it is, so the result is for
  // reading, not for converting back.
  if (Cp932ToUtf8(cp932, &utf8)) return utf8;
  std::string shown;
  for (const char c : cp932) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", u);
      shown += hex;
    }
  }
  return shown;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Empty data may come with a null pointer, so fwrite is not called for it; the file is still
  // created.
  const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
  // fclose stands first so that it runs even after a failed write. It also flushes, so a write
  // error may appear only here.
  if (std::fclose(f) != 0 || !ok) {
    *error = path + ": write error";
    // Removes the partial file, so a later step cannot take it for a finished one.
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace vm::tool

int main(int argc, char** argv) {
  using namespace vm::tool;
  // The count is tested first, which keeps argv[1] from being used when there is none. Asking for
  // help prints to standard output and succeeds; giving no command prints to standard error and is
  // a usage error.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("vmtool %s\n", VMENGINE_VERSION);
    return kExitOk;
  }
  const Args args(argv + 2, argv + argc);
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(args);
  }
  std::fprintf(stderr, "vmtool: unknown command '%s'\n\n", argv[1]);
  PrintUsage(stderr);
  return kExitUsage;
}
