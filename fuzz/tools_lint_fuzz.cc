// vmtool lint over arbitrary script text: the engine loads it, lint walks
// it, checks its markup and encoding; calls and includes of names starting
// with "self" reach the same text again. Also the text converter: whatever
// decodes from CP932 must encode back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lint.h"
#include "tools/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vm::lint::Files files;
  files.exists = [](const std::string& path) { return path.rfind("self", 0) == 0; };
  files.read = [&](const std::string& path, std::string* out) {
    if (path.rfind("self", 0) != 0) return false;
    out->assign(text);
    return true;
  };
  const vm::lint::Report report = vm::lint::LintScript("fuzz.txt", text, files);
  for (const vm::lint::Diagnostic& d : report.diagnostics) {
    if (d.line < 0 || d.column < 0 || d.message.empty()) __builtin_trap();
    if (vm::lint::FormatDiagnosticJson(d).empty()) __builtin_trap();
  }
  if (report.errors + report.warnings != static_cast<int>(report.diagnostics.size())) __builtin_trap();

  std::string utf8, back;
  std::vector<vm::tool::TextProblem> problems;
  if (vm::tool::DecodeCp932(text, &utf8, &problems) && !vm::tool::EncodeCp932(utf8, &back, &problems))
    __builtin_trap();
  return 0;
}
