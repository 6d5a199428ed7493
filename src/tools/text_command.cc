// vmtool text encode|decode: script text between UTF-8 (for editors) and
// CP932 (what the engine reads), through the engine's own CP932 table, so a
// file converts exactly as the engine will see it. A character without a
// form on the other side is named by line and column and nothing is written.
#include <cstdio>
#include <string>

#include "core/cp932.h"
#include "tools/text_codec.h"
#include "tools/tool_common.h"

namespace vm::tool {

namespace {

// Converts one file or stream between UTF-8 and CP932, all or nothing. RunTextCommand reads the
// whole input, converts it in memory and opens the output only when the problem list is empty.
// Input and output may therefore name the same file, and a failed conversion leaves an existing
// output untouched.
const char kUsage[] =
    "usage: vmtool text encode IN OUT    UTF-8 to CP932 (Shift-JIS) for the engine\n"
    "       vmtool text decode IN OUT    CP932 to UTF-8 for an editor\n"
    "\n"
    "IN or OUT may be '-' for standard input or output. Line ends are kept\n"
    "as they are. A character with no CP932 form (encode) or a byte that is no\n"
    "CP932 character (decode) is reported as IN:LINE:COLUMN and nothing is\n"
    "written; the exit status is then 1.\n";

bool ReadInput(const std::string& path, std::string* out, std::string* error) {
  if (path != "-") {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error)) return false;
    out->assign(bytes.begin(), bytes.end());
    return true;
  }
  char chunk[65536];
  // A count of 0 means either the end or an error, and the ferror check after the loop tells them
  // apart. Chunks are appended, so out has to come in empty, as it does from RunTextCommand.
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) out->append(chunk, n);
  if (std::ferror(stdin)) {
    *error = "standard input: read error";
    return false;
  }
  return true;
}

bool WriteOutput(const std::string& path, const std::string& data, std::string* error) {
  if (path != "-") return WriteWholeFile(path, reinterpret_cast<const uint8_t*>(data.data()), data.size(), error);
  // The flush brings out errors that buffering would hide, such as a full disk, while the exit
  // status can still report them.
  if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0) {
    *error = "standard output: write error";
    return false;
  }
  return true;
}

}  // namespace

int RunTextCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (args.size() != 3 || (args[0] != "encode" && args[0] != "decode")) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const bool encode = args[0] == "encode";
  std::string in, out, error;
  if (!ReadInput(args[1], &in, &error)) return Fail(kExitFailure, error);
  std::vector<TextProblem> problems;
  if (encode) {
    // The result can be dropped because problems starts empty: it is still empty afterwards
    // exactly when the conversion succeeded.
    EncodeCp932(in, &out, &problems);
  } else {
    DecodeCp932(in, &out, &problems);
  }
  if (!problems.empty()) {
    const std::string name = args[1] == "-" ? "<stdin>" : args[1];
    for (const TextProblem& p : problems) {
      std::fprintf(stderr, "%s:%d:%d: error: %s\n", name.c_str(), p.line, p.column, p.message.c_str());
    }
    std::fprintf(stderr, "vmtool: %zu character%s cannot be %s; nothing was written\n", problems.size(),
                 problems.size() == 1 ? "" : "s", encode ? "written in CP932" : "read as CP932");
    std::string unused;
    std::vector<TextProblem> as_utf8;
    // After a failed decode the input is tried as UTF-8. If all of it converts to CP932, the user
    // most likely picked the wrong direction and gets a hint. For example, the UTF-8 bytes E3 81
    // 82 decode as one pair and a broken lead byte, yet encode without a problem.
    if (!encode && EncodeCp932(in, &unused, &as_utf8)) {
      std::fprintf(stderr, "vmtool: %s is UTF-8 already (vmtool text encode makes CP932 of it)\n", name.c_str());
    }
    return kExitFailure;
  }
  if (!WriteOutput(args[2], out, &error)) return Fail(kExitFailure, error);
  return kExitOk;
}

}  // namespace vm::tool
