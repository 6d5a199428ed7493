// vmtool packed: wrap a file into the engine's packed form and back. The
// key comes from the file's base name, as in the engine.
#include <cstdio>
#include <cstring>

#include "res/archive.h"
#include "res/disk_path.h"
#include "res/packed_file.h"
#include "tools/tool_common.h"

namespace vm::tool {

namespace {

// Converts one file to or from the packed form, entirely in memory. RunPackedCommand sorts the
// arguments into a mode, two paths and an optional key name, has KeyFor derive the key byte, then
// reads, converts and writes. Because the write comes last, a failure in any earlier step leaves
// the output path untouched.
const char kUsage[] =
    "usage: vmtool packed wrap IN OUT [--as NAME]\n"
    "       vmtool packed unwrap IN OUT [--as NAME]\n"
    "\n"
    "wrap stores IN as the packed file OUT (\"VMSF\": zlib-compressed, first\n"
    "bytes substituted); unwrap restores it. The substitution key comes from\n"
    "the base name of the packed file (OUT for wrap, IN for unwrap) as the\n"
    "engine sees it, ASCII letters in lower case, so a packed file only\n"
    "unwraps under the name it was written for. --as NAME takes the key from\n"
    "NAME instead (for a packed file that has been renamed).\n";

// Takes the part after the last '/', so "out/data/Foo.bin" yields the key of "Foo.bin" and the
// folders have no influence. The name is converted to CP932 before the key is computed, since the
// key is made from those bytes and not from the UTF-8 ones. On failure *error is set and *key
// keeps its old value.
bool KeyFor(const std::string& path, uint8_t* key, std::string* error) {
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string cp932;
  if (!Utf8ToCp932(base, &cp932)) {
    *error = "the name '" + base + "' cannot be written in CP932, so the engine cannot open it";
    return false;
  }
  // Normalizes the bytes in place, and has to run before PackedFileKey so that the key comes from
  // the name as the engine sees it.
  NormalizePath(cp932.data());
  *key = PackedFileKey(cp932);
  return true;
}

}  // namespace

int RunPackedCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  std::vector<std::string> positional;
  std::string key_name;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--as") {
      if (i + 1 >= args.size()) return Fail(kExitUsage, "--as needs a file name");
      key_name = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Fail(kExitUsage, "unknown option '" + args[i] + "' (see vmtool packed --help)");
    } else {
      positional.push_back(args[i]);
    }
  }
  // The mode word counts as a positional argument, so wrap or unwrap plus two paths makes three.
  if (positional.size() != 3 || (positional[0] != "wrap" && positional[0] != "unwrap")) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const bool wrap = positional[0] == "wrap";
  const std::string& in = positional[1];
  const std::string& out = positional[2];
  std::string error;
  uint8_t key = 0;
  // The key belongs to the packed side: the output name when wrapping, the input name when
  // unwrapping. A name given with --as overrides both.
  if (!KeyFor(!key_name.empty() ? key_name : (wrap ? out : in), &key, &error)) return Fail(kExitFailure, error);
  std::vector<uint8_t> data;
  if (!ReadWholeFile(in, &data, &error)) return Fail(kExitFailure, in + ": " + error);
  // Sizes are passed on as uint32_t, so a longer input is refused here.
  if (data.size() > UINT32_MAX) return Fail(kExitFailure, in + ": over 4 GiB, too large for a packed file");

  EngineBuffer result;
  uint32_t size = 0;
  if (wrap) {
    if (!WrapPacked(data.data(), data.size(), key, &result, &size)) return Fail(kExitFailure, in + ": cannot be compressed");
  } else {
    // The key is not stored where this code could compare it, so a wrong name and real damage both
    // arrive as kDamaged, and the message has to offer both causes.
    switch (UnwrapPacked(data.data(), data.size(), key, &result, &size)) {
      case UnwrapResult::kNotPacked:
        return Fail(kExitFailure, in + ": not a packed file (no VMSF header)");
      case UnwrapResult::kDamaged:
        return Fail(kExitFailure, in + ": cannot be unwrapped: it is damaged, or was wrapped under another "
                                       "file name (the key comes from the name; see --as)");
      case UnwrapResult::kUnwrapped:
        break;
    }
  }
  if (!WriteWholeFile(out, result.get(), size, &error)) return Fail(kExitFailure, error);
  return kExitOk;
}

}  // namespace vm::tool
