// Commands on text: SetFont replaces the default font; LoadText and
// CreateText lay texts out into text windows; SetBaseTextInterval sets the
// time per revealed character; SetBacklog and ClearBacklog write and empty
// the backlog.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "commands/command_handlers.h"
#include "core/lock_table.h"
#include "core/script_text.h"
#include "core/system_settings.h"
#include "scene/scene_text.h"
#include "script/script_host.h"
#include "script/script_io.h"
#include "script/variables.h"
#include "text/backlog.h"
#include "text/font_commands.h"
#include "text/text_layout.h"

namespace vm {
namespace {

// A value without the blanks an argument keeps after it.
std::string_view Trimmed(const char* value) {
  // strlen must not be given a null pointer, so a missing argument becomes an empty view here.
  if (!value) return {};
  size_t n = std::strlen(value);
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t' || value[n - 1] == '\r' || value[n - 1] == '\n')) --n;
  // The view points into the argument itself and is valid only as long as that text is. Leading
  // blanks stay: " 12 \r\n" gives " 12".
  return std::string_view(value, n);
}

// Makes an owned copy with a terminator, for functions that take a C string; the end of a trimmed
// view is not marked by one.
std::string TrimmedString(const char* value) { return std::string(Trimmed(value)); }

bool IsNull(const char* value) { return !ArgumentGiven(value) || EqualsNoCase(TrimmedString(value).c_str(), "NULL"); }

// The fallback stands in for an argument that is not given; a written 0 still goes to ReadInteger
// and does not select it.
int IntegerOf(const char* value, int fallback) { return ArgumentGiven(value) ? ReadInteger(value) : fallback; }

// The markup's view of the variables and colours.
LayoutSources Sources() {
  LayoutSources sources;
  sources.value_of = [](std::string_view name) -> std::optional<std::string> {
    VariableValue value;
    // An unknown variable gives no value, which the caller can tell apart from a variable holding
    // an empty string.
    if (!FindVariable(name, &value)) return std::nullopt;
    if (value.IsString()) return std::string(value.text);
    // The longest long long, -9223372036854775808, takes 20 characters and a terminator, so 32
    // bytes always hold it.
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value.number));
    return std::string(digits);
  };
  sources.colour_of = [](std::string_view text) -> std::optional<uint32_t> {
    uint32_t colour = 0;
    int alpha = 0;
    // A string_view need not end in a terminator, and ColorValue is given a C string, so the text
    // is copied first. The alpha it delivers is dropped.
    const std::string copy(text);
    if (!ColorValue(copy.c_str(), &colour, &alpha)) return std::nullopt;
    return colour;
  };
  return sources;
}

// Lays out under the text-layout lock, which is let go before the scene is
// touched (the SceneLock comes first in the lock order).
bool LayOut(const LayoutRequest& request, TextLayout* layout, std::string* error) {
  ScopedLock lock(kTextLayoutLock);
  return LayOutText(request, layout, error);
}

// "a/b/file.txt" names the slot loaded as "file.txt" too; letter case and
// the kind of slash do not matter.
bool SameScript(const char* path, std::string_view name) {
  const size_t n = std::strlen(path);
  // Besides refusing an empty name, this keeps the subtraction below from wrapping round when the
  // name is longer than the path.
  if (name.empty() || name.size() > n) return false;
  const char* tail = path + (n - name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    char a = tail[i], b = name[i];
    if (a == '\\') a = '/';
    if (b == '\\') b = '/';
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  // The match must start at a whole path component: "file.txt" fits "a/b/file.txt" but not
  // "a/b/myfile.txt". The test for tail == path comes first, so tail[-1] is not read before the
  // start of the path.
  return tail == path || tail[-1] == '/' || tail[-1] == '\\';
}

// Returns the lowest slot in use whose path fits the name, or -1. With two loaded scripts of the
// same file name in different folders, the short name finds the one in the lower slot.
int ScriptSlot(const ScriptProcess& process, std::string_view name) {
  for (int i = 0; i < kScriptFileSlots; ++i) {
    const ScriptFile& f = process.files[static_cast<size_t>(i)];
    if (f.InUse() && SameScript(f.path, name)) return i;
  }
  return -1;
}

}  // namespace

// SetFont(face*, size, fill, outline, weight, direction). A size that is not
// digits and signs, or a colour that is not given, changes nothing.
const char* CommandSetFont(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* const* v = arguments.values;
  // Both colours are read before SetFontCommand is called, so a bad outline does not leave a new
  // fill behind.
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

// SetBacklog(text*, voice*, class*)
const char* CommandSetBacklog(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const char* const* v = arguments.values;
  SetBacklogText(v[0] ? v[0] : "", v[1], v[2]);
  return arguments.next;
}

// ClearBacklog()
const char* CommandClearBacklog(CommandContext& context) {
  CommandArguments arguments;
  // The backlog is emptied only when the arguments could be read; next is returned either way.
  if (ReadCommandArguments(context, &arguments)) Host().ClearBacklog();
  return arguments.next;
}

// LoadText(script*, block*, width, height, gap, pitch): one text window per
// entry of the block, named by the entry's target.
const char* CommandLoadText(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments) || !context.process) return arguments.next;
  const char* const* v = arguments.values;
  ScriptProcess& process = *context.process;
  // Both names are compared exactly apart from case and slashes in the script name, so a trailing
  // blank kept by the argument would make them miss.
  const std::string script = TrimmedString(v[0]);
  const std::string block = TrimmedString(v[1]);
  const int slot = ScriptSlot(process, script);
  if (slot < 0) {
    ScriptDiagnostic(context.process, context.name, "LoadText: the script \"%s\" is not loaded; nothing is shown",
                     script.c_str());
    return arguments.next;
  }
  const TextLayoutRules rules = GetTextLayoutRules();
  LayoutRequest request;
  request.kind = LayoutKind::kLoadText;
  request.width = IntegerOf(v[2], kScreenWidth);
  request.height = IntegerOf(v[3], kScreenHeight);
  // A missing value or NULL takes the layout rule, while a written 0 is a real gap of 0.
  request.gap = IsNull(v[4]) ? rules.margin_line : ReadInteger(v[4]);
  request.pitch = IsNull(v[5]) ? rules.margin_row : ReadInteger(v[5]);
  const LayoutSources sources = Sources();
  // The request keeps a pointer to this local, so sources must live until the last LayOut of the
  // loop.
  request.sources = &sources;
  const char* prefix = context.block ? context.block->object_prefix : "";

  // Set as soon as an entry matches, before anything can fail, so the message after the loop
  // appears only when the block has no entry at all.
  bool found = false;
  // Carries the end of one text over to the next entry's window. Each failure below clears it, so
  // the entry after a failed one starts at 0, 0 and not at a stale position.
  bool continues = false;
  int32_t next_x = 0, next_y = 0;
  for (const TextEntry& entry : process.text_entries) {
    if (entry.file_index != slot || block != entry.block_name) continue;
    found = true;
    char full[kObjectNameSize];
    if (!ResolveObjectName(entry.target, prefix, full)) {
      ScriptDiagnostic(context.process, entry.text, "LoadText: the target \"%s\" is no object name", entry.target);
      continues = false;
      continue;
    }
    // text_end is one past the last character; the entry's text is a range, not a terminated
    // string.
    request.text = std::string_view(entry.text, static_cast<size_t>(entry.text_end - entry.text));
    TextLayout layout;
    std::string error;
    if (!LayOut(request, &layout, &error)) {
      ScriptDiagnostic(context.process, entry.text, "LoadText: [%s] of <PRE %s>: %s; it is not shown", entry.target,
                       entry.block_name, error.c_str());
      continues = false;
      continue;
    }
    // These values, and the extents below, are copied out now because the layout is moved into the
    // window before they are used again.
    const bool this_continues = layout.continues;
    const int32_t end_x = layout.end_x, end_y = layout.end_y - layout.ruby_size;
    // Positions are handed over as text, as a script would write them. The longest int32_t,
    // -2147483648, needs 12 bytes with its terminator.
    char x[16] = "0", y[16] = "0";
    if (continues) {
      std::snprintf(x, sizeof x, "%d", next_x);
      std::snprintf(y, sizeof y, "%d", next_y);
    }
    CreateContext c;
    c.owner = process.id;
    c.full_name = full;
    c.base_path = prefix;
    c.command = arguments.rebuilt.text();
    const int32_t width = layout.extent_width, height = layout.extent_height;
    if (!CreateTextWindowObject(c, -1, x, y, std::move(layout), width, height, &process)) {
      ScriptDiagnostic(context.process, entry.text, "LoadText: the text window \"%s\" cannot be made", full);
      continues = false;
      continue;
    }
    continues = this_continues;
    // The position is read back from the created object and the end of the text is added. A window
    // at 50, 100 whose text has end_x 120, end_y 40 and ruby size 8 puts the next one at 170, 132.
    // Without a position the chain ends.
    if (continues && TextObjectPosition(process.id, full, &next_x, &next_y)) {
      next_x += end_x;
      next_y += end_y;
    } else {
      continues = false;
    }
  }
  if (!found) {
    ScriptDiagnostic(context.process, context.name, "LoadText: \"%s\" has no text block <PRE %s>; nothing is shown",
                     script.c_str(), block.c_str());
  }
  return arguments.next;
}

// CreateText(name*, priority, x, y, width, height, text*): width and height
// are numbers or AUTO (the measured extent of the text).
const char* CommandCreateText(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments) || !context.process) return arguments.next;
  const char* const* v = arguments.values;
  const char* prefix = context.block ? context.block->object_prefix : "";
  char full[kObjectNameSize];
  if (!ArgumentGiven(v[0]) || !ResolveObjectName(v[0], prefix, full)) {
    ReportRefusedArgument(context, 0, v[0], "is no object name");
    return arguments.next;
  }
  struct Size {
    bool automatic = false;
    int value = 0;
  };
  Size sizes[2];
  // Index 0 is the width (argument 4) and index 1 the height (argument 5). Anything else than a
  // number or AUTO stops the command before any layout is done.
  for (int i = 0; i < 2; ++i) {
    const std::string text = TrimmedString(v[4 + i]);
    if (EqualsNoCase(text.c_str(), "AUTO")) {
      sizes[i].automatic = true;
    } else if (!text.empty() && IsNumericArgument(text.c_str())) {
      sizes[i].value = ReadInteger(text.c_str());
    } else {
      ReportRefusedArgument(context, 4 + i, v[4 + i], "is neither a number nor AUTO");
      return arguments.next;
    }
  }
  const LayoutSources sources = Sources();
  LayoutRequest request;
  request.kind = LayoutKind::kCreateText;
  request.text = v[6] ? std::string_view(v[6]) : std::string_view();
  request.gap = 0;
  request.pitch = kCreateTextMinPitch;
  request.sources = &sources;
  // The unbounded extent serves the measuring pass only; the measured one replaces it before the
  // real layout.
  request.width = sizes[0].automatic ? kUnboundedExtent : sizes[0].value;
  request.height = sizes[1].automatic ? kUnboundedExtent : sizes[1].value;
  std::string error;
  // AUTO needs two passes. With width AUTO and height 200, the first pass runs at unbounded width
  // without making pictures; if it measures a width of 340, the second lays the text out in 340 x
  // 200. Two plain numbers skip the first pass.
  if (sizes[0].automatic || sizes[1].automatic) {
    TextLayout measured;
    LayoutRequest measuring = request;
    measuring.make_pictures = false;
    if (!LayOut(measuring, &measured, &error)) {
      ScriptDiagnostic(context.process, context.name, "CreateText: %s; nothing is created", error.c_str());
      return arguments.next;
    }
    if (sizes[0].automatic) request.width = measured.extent_width;
    if (sizes[1].automatic) request.height = measured.extent_height;
  }
  // Tested after measuring, so it catches a written size of 0 or less as well as a measured extent
  // of 0.
  if (request.width <= 0 || request.height <= 0) {
    ScriptDiagnostic(context.process, context.name, "CreateText: the size %d x %d holds no text; nothing is created",
                     request.width, request.height);
    return arguments.next;
  }
  TextLayout layout;
  if (!LayOut(request, &layout, &error)) {
    ScriptDiagnostic(context.process, context.name, "CreateText: %s; nothing is created", error.c_str());
    return arguments.next;
  }
  CreateContext c;
  c.owner = context.process->id;
  c.full_name = full;
  c.base_path = prefix;
  c.command = arguments.rebuilt.text();
  // A missing priority counts as 0. The position stays in its script form, and the window gets the
  // requested size, unlike LoadText, which passes the measured extent.
  if (!CreateTextWindowObject(c, ReadInteger(v[1] ? v[1] : "0"), v[2], v[3], std::move(layout), request.width,
                              request.height, context.process)) {
    ScriptDiagnostic(context.process, context.name, "CreateText: the text window \"%s\" cannot be made", full);
  }
  return arguments.next;
}

// SetBaseTextInterval(milliseconds): negative values are ignored.
const char* CommandSetBaseTextInterval(CommandContext& context) {
  CommandArguments arguments;
  if (!ReadCommandArguments(context, &arguments)) return arguments.next;
  const int ms = ReadInteger(arguments.values[0]);
  // 0 is accepted; a refused value leaves both the setting and the variable as they were.
  if (ms < 0) {
    ReportRefusedArgument(context, 0, arguments.values[0], "is negative");
    return arguments.next;
  }
  // The interval is held twice, in the settings and in a script variable, and both are written
  // here so that they agree.
  Settings().text_interval.store(ms);
  SetVariableNumber("$SYSTEM_text_interval", ms);
  return arguments.next;
}

}  // namespace vm
