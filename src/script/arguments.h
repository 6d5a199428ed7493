// The argument operations every command handler uses: ExtractArguments,
// NextArgument with its three modes and the rebuilt command text,
// ResolveObjectName and ColorValue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/script_types.h"
#include "script/variables.h"

namespace vm {

inline constexpr size_t kArgumentBufferSize = 512;  // 511 bytes of argument text
inline constexpr int kMaxCommandArguments = 16;
inline constexpr size_t kRebuiltCommandSize = 1024;

enum class ArgumentMode {
  kText,  // a quoted argument loses its quotes; variables are substituted
  kBare,  // quotes are kept; variables are substituted
  kName,  // as written (the name of a variable the command sets)
};

// Copies the text between the command's '(' and the last ')' before the
// statement's ';' into buffer. On success *cursor is just after that ')'
// (or at the ';' when there is no ')', the text then being empty). Fails,
// leaving *cursor, when the text is longer than 511 bytes.
bool ExtractArguments(const char** cursor, char (&buffer)[kArgumentBufferSize]);

// The command text that Create and Load commands rebuild while they read
// their arguments: Name(arg,"text arg",...,last);
class RebuiltCommand {
 public:
  void Start(const char* command_name);
  void Append(const char* text, size_t length);
  void Append(const char* text);
  void Append(char c) { Append(&c, 1); }
  const char* text() const { return text_; }
  size_t length() const { return length_; }

 private:
  char text_[kRebuiltCommandSize] = {};
  size_t length_ = 0;
};

// The work buffer of one command and the reading position in it. Values that
// are replaced (variables, bound parameters) are copied into the reader, so
// every value returned stays valid while the reader lives.
class ArgumentReader {
 public:
  ArgumentReader() { buffer_[0] = 0; }
  ArgumentReader(const ArgumentReader&) = delete;
  ArgumentReader& operator=(const ArgumentReader&) = delete;

  // Takes the text of an ExtractArguments buffer.
  void Reset(const char* argument_text);
  char* buffer() { return buffer_; }
  bool AtEnd() const { return *position_ == 0; }

  // NextArgument: the next argument's value, or null when the buffer is
  // exhausted. An argument written "" gives an empty value. block supplies
  // the parameters of a function (may be null); rebuilt (may be null) gets
  // the value and separator, and ';' after ')'.
  const char* Next(const ScriptBlock* block, RebuiltCommand* rebuilt, char separator, ArgumentMode mode);
  // The path argument of BezierMove: up to the next comma that is outside
  // quotes, parentheses and braces, taken as written.
  const char* NextPath(RebuiltCommand* rebuilt, char separator);

 private:
  char* Keep(const char* value);

  char buffer_[kArgumentBufferSize];
  char* position_ = buffer_;
  char values_[kMaxCommandArguments][kVariableTextSize];
  int next_value_ = 0;
};

inline const char* NextArgument(ArgumentReader& reader, const ScriptBlock* block, RebuiltCommand* rebuilt,
                                char separator, ArgumentMode mode) {
  return reader.Next(block, rebuilt, separator, mode);
}

// Handlers treat a null or empty value as not given.
inline bool ArgumentGiven(const char* value) { return value && *value; }

// The full name of an object written in a command, with the block's object
// prefix: the name itself when the prefix is empty or the name starts with
// '@'; "prefix/name"; or, for a prefix starting with 0x01, the rest of the
// prefix and the name's last component. Longer results are cut at 127 bytes.
bool ResolveObjectName(const char* name, const char* prefix, char (&out)[kObjectNameSize]);

// A colour argument: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "RGB(rr,gg,bb)",
// "RGBA(rr,gg,bb,aa)", a colour name, or hexadecimal digits. colour is
// 0xRRGGBB, alpha 0..255. False only for a missing value.
bool ColorValue(const char* text, uint32_t* colour, int* alpha);

}  // namespace vm
