// Byte-level helpers over CP932 script text: character classes, the small
// string operations every handler uses, comments and brace matching.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm {

// A CP932 lead byte starts a two-byte character; its trail byte may be any of
// 0x40..0xFC, including '\', '{', '}', '[', ']' and '|'.
inline bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool IsLeadByte(char c) { return IsLeadByte(static_cast<unsigned char>(c)); }

// Steps over one character: two bytes for a lead byte with a trail, else one.
// Never steps over the terminating zero.
inline const char* NextChar(const char* p) {
  if (*p == 0) return p;
  if (IsLeadByte(*p) && p[1] != 0) return p + 2;
  return p + 1;
}

inline bool IsFullWidthSpace(const char* p) {
  return static_cast<unsigned char>(p[0]) == 0x81 && static_cast<unsigned char>(p[1]) == 0x40;
}

// Blank: space, tab, CR, LF or the full-width space. Returns its length in
// bytes (1 or 2), or 0 when p is not at a blank.
inline int BlankLength(const char* p) {
  char c = *p;
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  if (IsFullWidthSpace(p)) return 2;
  return 0;
}
inline bool IsBlankAt(const char* p) { return BlankLength(p) != 0; }

inline const char* SkipBlanks(const char* p) {
  while (int n = BlankLength(p)) p += n;
  return p;
}

// A set of bytes for the scanners' fast paths. The lead bytes of two-byte
// characters and the terminating zero always belong to it, so skipping the
// bytes outside it never lands inside a character or past the text.
struct ByteSet {
  bool member[256] = {};
};
constexpr ByteSet MakeScanSet(const char* bytes) {
  ByteSet set;
  for (; *bytes; ++bytes) set.member[static_cast<unsigned char>(*bytes)] = true;
  for (int c = 0x81; c <= 0x9F; ++c) set.member[c] = true;
  for (int c = 0xE0; c <= 0xFC; ++c) set.member[c] = true;
  set.member[0] = true;
  return set;
}
inline const char* SkipOutside(const char* p, const ByteSet& set) {
  while (!set.member[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Only 0-9, '+' and '-', and not empty.
// The value of a hexadecimal digit, or -1; HexOrZero reads anything else
// as 0 (colour values of scripts and of System.ini).
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr int HexOrZero(char c) { return HexDigit(c) < 0 ? 0 : HexDigit(c); }

bool IsNumeric(const char* s);
// Like IsNumeric, but blanks after the number are allowed (arguments keep
// their trailing blanks).
bool IsNumericArgument(const char* s);

// A decimal integer with optional sign (atoi-like, saturating). Leading
// blanks are skipped; reading stops at the first other byte.
int ReadInteger(const char* s);

// Equal length and bytes; empty strings never match.
bool StrEqual(const char* a, const char* b);

// ASCII letters to upper case in place; two-byte characters stay as they are.
void UpperCase(char* s);

// Case-insensitive ASCII comparison of the first n bytes of s with word
// (word given in upper case).
bool StartsWithNoCase(const char* s, const char* upper_word);
bool EqualsNoCase(const char* s, const char* upper_word);

// Sum of the bytes of s (as unsigned values).
uint32_t ByteSum(const char* s);

// Keeps the part after the last '/' or '\'. Refuses (false) a name that ends
// in a separator or whose kept part does not fit out (size bytes with NUL).
bool TrimFileName(const char* path, char* out, size_t size);

// Copies at most size-1 bytes and terminates; returns the copied length.
size_t CopyText(char* out, size_t size, const char* text);
size_t CopyText(char* out, size_t size, const char* text, size_t length);

// "a/b", cut to size-1 bytes.
void JoinWithSlash(char* out, size_t size, const char* a, const char* b);

// Converts toward zero to a 32-bit integer; values outside the range (and
// NaN) give INT32_MIN, as the processor's conversion does.
int32_t Truncate(double value);

// SkipComment at *cursor: "//" to the end of the line, "/* */" (nested), or
// a line end (CR, LF, CR LF, LF LF) followed by a skipped dot line. Returns
// true when something was consumed.
bool SkipComment(const char** cursor);

// The closing brace matching the first '{' at or after position, stepping
// over quoted runs and comments; null when there is none.
const char* FindBlockEnd(const char* position);

// Why FindBlockEnd(position) finds no end, for messages that point at the
// cause: the brace whose '}' is missing (the first one closed by a less
// indented '}', else the innermost still open at the end), a quote
// whose run never ends (it swallows the closing brace), or a '}' that closes
// more than was opened.
enum class UnclosedKind { kNone, kBrace, kQuote, kStrayBrace, kNoBrace };
struct UnclosedAt {
  UnclosedKind kind = UnclosedKind::kNone;
  const char* position = nullptr;
};
UnclosedAt FindUnclosed(const char* position);

// 1-based column of position within its line, counting a two-byte character
// as one.
int ColumnAt(const char* text, const char* position);
// 1-based line of position within text (counts LF bytes).
int LineNumberAt(const char* text, const char* position);

}  // namespace vm
