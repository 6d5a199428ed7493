// ExtractArguments, NextArgument, ResolveObjectName and ColorValue.
#include "script/arguments.h"

#include <cstdio>
#include <cstring>

#include "core/script_text.h"

namespace vm {
namespace {

// Scans from p for the first byte in stops that is outside quotes; a quote
// preceded by a backslash does not toggle. Returns the stop or the NUL.
template <typename Stop>
const char* FindOutsideQuotes(const char* p, bool after_backslash, Stop is_stop) {
  // The scan moves by whole characters, so the trail byte of a two-byte character is not mistaken
  // for a quote or a stop. An unclosed quote hides every later stop and the scan ends at the NUL.
  bool quoted = false;
  while (*p) {
    char c = *p;
    if (c == '"' && !after_backslash) {
      quoted = !quoted;
    } else if (!quoted && is_stop(c)) {
      return p;
    }
    // Only the preceding character counts: after two backslashes a quote is still treated as
    // escaped.
    after_backslash = (c == '\\');
    p = NextChar(p);
  }
  return p;
}


}  // namespace

// For "Wait(100);" the buffer receives "100" and the cursor is left on the ';'. Text without
// arguments gives an empty buffer and still succeeds; false means only that the arguments are too
// long.
bool ExtractArguments(const char** cursor, char (&buffer)[kArgumentBufferSize]) {
  const char* p = *cursor;
  const char* open = FindOutsideQuotes(p, false, [](char c) { return c == '(' || c == ';'; });
  if (*open == 0) {
    buffer[0] = 0;
    *cursor = open;
    return true;
  }
  const char* start = open + 1;
  const char* semicolon = FindOutsideQuotes(start, false, [](char c) { return c == ';'; });
  // ')' is never the trail byte of a two-byte character, so a byte-wise
  // backward search is safe.
  const char* close = nullptr;
  // Taking the last ')' before the ';' keeps inner brackets: "Move(a,(1+2));" yields "a,(1+2)".
  for (const char* q = semicolon; q > start; --q) {
    if (q[-1] == ')') {
      close = q - 1;
      break;
    }
  }
  if (!close) {
    buffer[0] = 0;
    *cursor = semicolon;
    return true;
  }
  size_t length = static_cast<size_t>(close - start);
  // One byte is reserved for the NUL. On this failure neither the buffer nor the cursor has been
  // changed.
  if (length > kArgumentBufferSize - 1) return false;
  std::memcpy(buffer, start, length);
  buffer[length] = 0;
  *cursor = close + 1;
  return true;
}

// Leaves "name(" in the text; the reader's calls then append each argument with its separator, and
// the one passed ')' completes the command.
void RebuiltCommand::Start(const char* command_name) {
  length_ = 0;
  text_[0] = 0;
  Append(command_name);
  Append('(');
}

void RebuiltCommand::Append(const char* text, size_t length) {
  // Text that does not fit is cut. length_ never exceeds the size minus one, so the subtraction
  // cannot wrap and the terminator has room.
  if (length_ + length > sizeof text_ - 1) length = sizeof text_ - 1 - length_;
  std::memcpy(text_ + length_, text, length);
  length_ += length;
  text_[length_] = 0;
}

void RebuiltCommand::Append(const char* text) { Append(text, std::strlen(text)); }

// The reader works on its own copy because it cuts arguments apart by writing NULs into it.
// Pointers it returns into that copy hold until the next Reset.
void ArgumentReader::Reset(const char* argument_text) {
  CopyText(buffer_, sizeof buffer_, argument_text ? argument_text : "");
  position_ = buffer_;
  next_value_ = 0;
}

// The slots form a ring, so a kept value is overwritten after kMaxCommandArguments further calls.
// One argument can use two slots, first for a parameter and then for a variable.
char* ArgumentReader::Keep(const char* value) {
  char* slot = values_[next_value_];
  next_value_ = (next_value_ + 1) % kMaxCommandArguments;
  CopyText(slot, kVariableTextSize, value);
  return slot;
}

static void AppendRebuilt(RebuiltCommand* rebuilt, const char* value, bool quoted, char separator) {
  if (!rebuilt) return;
  if (quoted) rebuilt->Append('"');
  rebuilt->Append(value);
  if (quoted) rebuilt->Append('"');
  rebuilt->Append(separator);
  if (separator == ')') rebuilt->Append(';');
}

// Null means the text has run out, while an empty argument is an empty string: "a,,b" gives "a",
// "" and "b". Parameters are replaced before variables, so a parameter bound to "$x" ends up as
// the value of $x.
const char* ArgumentReader::Next(const ScriptBlock* block, RebuiltCommand* rebuilt, char separator,
                                 ArgumentMode mode) {
  char* p = const_cast<char*>(SkipBlanks(position_));
  if (*p == 0) {
    position_ = p;
    // The rebuilt text stays a complete command even when arguments are missing.
    AppendRebuilt(rebuilt, "", mode == ArgumentMode::kText, separator);
    return nullptr;
  }

  const char* value;
  if (mode == ArgumentMode::kText && (*p == '"' || *p == '\\')) {
    // In the form \"abc\" the text starts after the first quote and ends at the next backslash or
    // quote, giving abc. In the plain form an escaped quote stays inside the value, with its
    // backslash.
    const bool backslash_form = (*p == '\\');
    char* open = p;
    if (backslash_form) {
      while (*open && *open != '"') open = const_cast<char*>(NextChar(open));
    }
    char* start = (*open == '"') ? open + 1 : open;
    char* end = start;
    bool after_backslash = false;
    while (*end) {
      if (*end == '"' && !after_backslash) break;
      if (backslash_form && *end == '\\') break;
      after_backslash = (*end == '\\');
      end = const_cast<char*>(NextChar(end));
    }
    char* rest = end;
    if (*end) {
      // When the text ended at a backslash, the rest begins with its quote. Passing this flag on
      // keeps that quote from opening a quoted run that would hide the comma.
      after_backslash = (*end == '\\');
      *end = 0;
      rest = end + 1;
    }
    const char* comma = FindOutsideQuotes(rest, after_backslash, [](char c) { return c == ','; });
    // Anything between the end of the text and the comma is dropped.
    position_ = const_cast<char*>(*comma ? comma + 1 : comma);
    value = start;
  } else {
    char* end = const_cast<char*>(FindOutsideQuotes(p, false, [](char c) { return c == ',' || c == ';'; }));
    if (*end) {
      *end = 0;
      position_ = end + 1;
    } else {
      position_ = end;
    }
    value = p;
  }

  // A function's parameter name stands for the text bound by the current call.
  if (block && block->IsFunction() && *value) {
    for (int i = 0; i < block->parameter_count; ++i) {
      if (std::strcmp(value, block->ParameterName(i)) == 0) {
        value = Keep(block->ArgumentText(i));
        break;
      }
    }
  }

  // kName leaves a variable's name as written. In the other modes quoted text is looked up too,
  // and a name that is not found stays as the value.
  if (mode != ArgumentMode::kName && (value[0] == '#' || value[0] == '$')) {
    VariableValue variable;
    if (FindVariable(value, &variable)) {
      if (variable.IsString()) {
        value = Keep(variable.text);
      } else {
        // A 32-bit integer needs at most eleven characters and the NUL. Both this array and the
        // variable are locals, hence the copies made by Keep.
        char number[16];
        std::snprintf(number, sizeof number, "%d", Truncate(variable.number));
        value = Keep(number);
      }
    }
  }

  // The rebuilt command records the replaced value, and kText puts quotes around it even if the
  // script had none.
  AppendRebuilt(rebuilt, value, mode == ArgumentMode::kText, separator);
  return value;
}

// Commas within quotes or brackets do not split: "(10,20){5,6},300" returns "(10,20){5,6}". Quotes
// stay in the result, and neither parameters nor variables are replaced.
const char* ArgumentReader::NextPath(RebuiltCommand* rebuilt, char separator) {
  char* p = const_cast<char*>(SkipBlanks(position_));
  if (*p == 0) {
    position_ = p;
    AppendRebuilt(rebuilt, "", false, separator);
    return nullptr;
  }
  int depth = 0;
  bool quoted = false;
  bool after_backslash = false;
  char* end = p;
  while (*end) {
    char c = *end;
    if (c == '"' && !after_backslash) {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '(' || c == '{') ++depth;
      // A stray closing bracket is ignored; a negative depth would stop later commas from ending
      // the argument.
      if ((c == ')' || c == '}') && depth > 0) --depth;
      if (c == ',' && depth == 0) break;
    }
    after_backslash = (c == '\\');
    end = const_cast<char*>(NextChar(end));
  }
  if (*end) {
    *end = 0;
    position_ = end + 1;
  } else {
    position_ = end;
  }
  AppendRebuilt(rebuilt, p, false, separator);
  return p;
}

bool ResolveObjectName(const char* name, const char* prefix, char (&out)[kObjectNameSize]) {
  if (!name || !*name) return false;
  if (!prefix) prefix = "";
  if (*prefix == 0 || *name == '@') {
    // An '@' name is independent of the prefix and is taken whole.
    CopyText(out, sizeof out, name);
  } else if (static_cast<unsigned char>(*prefix) == 0x01) {
    // A prefix starting with byte 0x01 replaces the name's own path: with "menu" after that byte,
    // "a/b" becomes "menu/b", whereas the plain prefix "menu" gives "menu/a/b".
    const char* last = std::strrchr(name, '/');  // '/' is never a trail byte
    last = last ? last + 1 : name;
    if (prefix[1]) {
      JoinWithSlash(out, sizeof out, prefix + 1, last);
    } else {
      CopyText(out, sizeof out, last);
    }
  } else {
    JoinWithSlash(out, sizeof out, prefix, name);
  }
  return true;
}

// Tries '#' forms, then RGB( and RGBA(, then colour names, and last collects loose hex digits.
// Only null or empty text fails; the outputs are then untouched.
bool ColorValue(const char* text, uint32_t* colour, int* alpha) {
  if (!text || !*text) return false;
  char value[kArgumentBufferSize];
  size_t length = CopyText(value, sizeof value, text);
  // Arguments keep their trailing blanks; they are never part of a colour.
  while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t' || value[length - 1] == '\r' ||
                        value[length - 1] == '\n')) {
    value[--length] = 0;
  }
  uint32_t c = 0;
  int a = 255;

  if (value[0] == '#') {
    auto pair = [&](int i) { return HexOrZero(value[i]) * 16 + HexOrZero(value[i + 1]); };
    // Multiplying by 17 repeats the digit: 8 becomes 136, or 0x88, so "#F80" equals "#FF8800".
    auto doubled = [&](int i) { return HexOrZero(value[i]) * 17; };
    switch (length) {
      case 4:
      case 5:
        c = (doubled(1) << 16) | (doubled(2) << 8) | doubled(3);
        if (length == 5) a = doubled(4);
        break;
      case 7:
      case 9:
        c = (pair(1) << 16) | (pair(3) << 8) | pair(5);
        if (length == 9) a = pair(7);
        break;
      // Any other length counts as a colour, black with alpha 0, and still succeeds.
      default:
        c = 0;
        a = 0;
        break;
    }
    *colour = c;
    *alpha = a;
    return true;
  }

  bool rgba = std::strncmp(value, "RGBA(", 5) == 0;
  if (rgba || std::strncmp(value, "RGB(", 4) == 0) {
    const char* p = value + (rgba ? 5 : 4);
    int components[4] = {0, 0, 0, 255};
    for (int i = 0; i < (rgba ? 4 : 3); ++i) {
      while (*p && (IsBlankAt(p) || *p == ',' || *p == ')')) p += IsBlankAt(p) ? BlankLength(p) : 1;
      // Each component is two hex digits, so "RGB(FF,80,00)" is 0xFF8000. Components missing at
      // the end of the text become 0, including the alpha of RGBA; the preset 255 serves RGB.
      int high = *p ? HexOrZero(*p++) : 0;
      int low = *p ? HexOrZero(*p++) : 0;
      components[i] = high * 16 + low;
    }
    *colour = (static_cast<uint32_t>(components[0]) << 16) | (components[1] << 8) | components[2];
    *alpha = components[3];
    return true;
  }

  UpperCase(value);
  const char* name = value;
  if (*name == '"') ++name;
  if (*name == '#') {
    ++name;
  } else if (name[0] == '0' && name[1] == 'X') {
    name += 2;
  }
  struct NamedColour {
    const char* name;
    uint32_t colour;
  };
  static constexpr NamedColour kNames[] = {
      {"CLEAR", 0x000000},  {"BLACK", 0x000000},  {"GRAY", 0x808080},   {"SILVER", 0xC0C0C0},
      {"WHITE", 0xFFFFFF},  {"RED", 0xFF0000},    {"LIME", 0x00FF00},   {"BLUE", 0x0000FF},
      {"YELLOW", 0xFFFF00}, {"AQUA", 0x00FFFF},   {"FUCHSIA", 0xFF00FF}, {"MAROON", 0x800000},
      {"GREEN", 0x008000},  {"NAVY", 0x000080},   {"OLIVE", 0x808000},  {"TEAL", 0x008080},
      {"PURPLE", 0x800080},
  };
  // Only the start of the text has to match, so a closing quote after the name does no harm.
  for (const NamedColour& n : kNames) {
    if (std::strncmp(name, n.name, std::strlen(n.name)) == 0) {
      *colour = n.colour;
      // CLEAR is the one name that means no colour at all.
      *alpha = (n.name[0] == 'C' && n.name[1] == 'L') ? 0 : 255;
      return true;
    }
  }

  // Starts from the whole value again and skips whatever is not a hex digit: "0xFF8000" collects
  // 0FF8000, and the mask keeps the last six digits. Two-byte characters are passed over whole, so
  // their trail bytes add no digits.
  for (const char* p = value; *p; p = NextChar(p)) {
    if (IsLeadByte(*p)) continue;
    int d = HexDigit(*p);
    if (d >= 0) c = (c << 4) | static_cast<uint32_t>(d);
  }
  *colour = c & 0xFFFFFF;
  *alpha = 255;
  return true;
}

}  // namespace vm
