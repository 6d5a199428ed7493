// Commands on text: SetFont replaces the default font.
#include <cstring>
#include <string_view>

#include "commands/command_handlers.h"
#include "core/script_text.h"
#include "text/font_commands.h"

namespace vm {
namespace {

// A value without the blanks an argument keeps after it.
std::string_view Trimmed(const char* value) {
  if (!value) return {};
  size_t n = std::strlen(value);
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t' || value[n - 1] == '\r' || value[n - 1] == '\n')) --n;
  return std::string_view(value, n);
}

}  // namespace

// SetFont(face*, size, fill, outline, weight, direction). A size that is not
// digits and signs, or a colour that is not given, changes nothing.
const char* CommandSetFont(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* const* v = arguments.values;
  uint32_t fill = 0, outline = 0;
  int alpha = 0;
  if (!ColorValue(v[2], &fill, &alpha)) {
    ReportRefusedArgument(context, 2, v[2], "is no colour");
    return arguments.next;
  }
  if (!ColorValue(v[3], &outline, &alpha)) {
    ReportRefusedArgument(context, 3, v[3], "is no colour");
    return arguments.next;
  }
  if (!SetFontCommand(v[0] ? v[0] : "", Trimmed(v[1]), fill, outline, Trimmed(v[4]), Trimmed(v[5]))) {
    ReportRefusedArgument(context, 1, v[1], "is not a number");
  }
  return arguments.next;
}

}  // namespace vm
