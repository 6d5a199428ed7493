// Character classes, small string operations, SkipComment and FindBlockEnd.
#include "core/script_text.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace vm {

bool IsNumeric(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s) {
    if (!((*s >= '0' && *s <= '9') || *s == '+' || *s == '-')) return false;
  }
  return true;
}

// Needs at least one digit or sign before the blanks: "12 " passes, while " 12", "12 3" and a text
// of blanks alone fail.
bool IsNumericArgument(const char* s) {
  if (!s || !*s) return false;
  const char* p = s;
  while ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-') ++p;
  if (p == s) return false;
  return *SkipBlanks(p) == 0;
}

int ReadInteger(const char* s) {
  if (!s) return 0;
  s = SkipBlanks(s);
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + (*s - '0');
    // Held at 2147483648, one above INT_MAX, so the next multiplication by 10 cannot overflow and
    // "-2147483648" still comes out as INT_MIN.
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool StrEqual(const char* a, const char* b) {
  if (!a || !b || !*a || !*b) return false;
  return std::strcmp(a, b) == 0;
}

static char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void UpperCase(char* s) {
  while (*s) {
    // A trail byte can have the value of a lower-case letter, so both bytes are passed over. A
    // lead byte right before the terminator takes the single step instead.
    if (IsLeadByte(*s) && s[1]) {
      s += 2;
      continue;
    }
    *s = AsciiUpper(*s);
    ++s;
  }
}

// When s is the shorter one, its terminating zero differs from the next byte of the word and ends
// the loop, so nothing past it is read.
bool StartsWithNoCase(const char* s, const char* upper_word) {
  for (; *upper_word; ++s, ++upper_word) {
    if (AsciiUpper(*s) != *upper_word) return false;
  }
  return true;
}

bool EqualsNoCase(const char* s, const char* upper_word) {
  return StartsWithNoCase(s, upper_word) && s[std::strlen(upper_word)] == 0;
}

uint32_t ByteSum(const char* s) {
  uint32_t sum = 0;
  // The cast keeps bytes from 0x80 up from being added as negative numbers where char is signed.
  for (; *s; ++s) sum += static_cast<unsigned char>(*s);
  return sum;
}

bool TrimFileName(const char* path, char* out, size_t size) {
  const char* start = path;
  // Steps by character because a trail byte can equal '\', which would cut the name inside a
  // two-byte character.
  for (const char* p = path; *p; p = NextChar(p)) {
    if (*p == '/' || *p == '\\') start = p + 1;
  }
  size_t length = std::strlen(start);
  // The extra byte is the NUL: "a.txt" needs a size of 6. On refusal out is left untouched.
  if (length == 0 || length + 1 > size) return false;
  std::memcpy(out, start, length + 1);
  return true;
}

size_t CopyText(char* out, size_t size, const char* text, size_t length) {
  // Without this test size - 1 would wrap to a huge value and the cut below would not apply.
  if (size == 0) return 0;
  if (length > size - 1) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = 0;
  return length;
}

size_t CopyText(char* out, size_t size, const char* text) {
  return CopyText(out, size, text, std::strlen(text));
}

void JoinWithSlash(char* out, size_t size, const char* a, const char* b) {
  size_t n = CopyText(out, size, a);
  // Needs room for the slash and the NUL. With size 4, "ab" and "cd" give "ab/": the second copy
  // has one byte left and writes only its NUL.
  if (n + 1 < size) {
    out[n++] = '/';
    CopyText(out + n, size - n, b);
  }
}

int32_t Truncate(double value) {
  // Written as a negation so that NaN, which fails both comparisons, is caught too. The lower
  // bound lies one below INT32_MIN because -2147483648.5 still truncates to a value that fits.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool SkipComment(const char** cursor) {
  const char* p = *cursor;
  if (p[0] == '/' && p[1] == '/') {
    p += 2;
    while (*p && *p != '\r' && *p != '\n') p = NextChar(p);
    if (*p) ++p;
    if (*p == '\n') ++p;
    *cursor = p;
    return true;
  }
  if (p[0] == '/' && p[1] == '*') {
    p += 2;
    int depth = 1;
    while (*p) {
      if (p[0] == '/' && p[1] == '*') {
        ++depth;
        p += 2;
      } else if (p[0] == '*' && p[1] == '/') {
        p += 2;
        if (--depth == 0) break;
      } else {
        p = NextChar(p);
      }
    }
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    *cursor = p;
    return true;
  }
  if (*p == '\r' || *p == '\n') {
    p += (p[1] == '\n') ? 2 : 1;
    // The dot line's own line end stays unread, so the next call starts there and can skip a
    // further dot line.
    if (*p == '.') {
      while (*p && *p != '\r' && *p != '\n') p = NextChar(p);
    }
    *cursor = p;
    return true;
  }
  return false;
}

namespace {

// The walk FindBlockEnd makes; open_braces (when given) follows the braces
// still open, quote_start the quote that opened the current quoted run.
struct BlockWalk {
  const char* end = nullptr;          // the closing brace
  const char* stray = nullptr;        // a '}' that closed more than was open
  const char* quote_start = nullptr;  // set while quoted
  const char* suspect = nullptr;      // the first '{' a less indented '}' closed
};

// The indentation of the line holding p, tabs to the next multiple of 8.
int IndentOf(const char* text_start, const char* p) {
  const char* line = p;
  while (line > text_start && line[-1] != '\n' && line[-1] != '\r') --line;
  int width = 0;
  // A tab after three blanks gives (3 / 8 + 1) * 8 = 8, a second tab 16.
  for (; *line == ' ' || *line == '\t'; ++line) width = *line == '\t' ? (width / 8 + 1) * 8 : width + 1;
  return width;
}

// Counts braces outside quotes and comments until one closes the first '{' or nothing is open to
// close. Reaching the terminator leaves end and stray null; without open_braces no indentation is
// compared and suspect stays null.
BlockWalk WalkBlock(const char* position, std::vector<const char*>* open_braces) {
  BlockWalk walk;
  int depth = 0;
  bool quoted = false;
  bool after_backslash = false;
  const char* p = position;
  const char* first = position;
  static constexpr ByteSet kStops = MakeScanSet("\"{}/\r\n\\");
  while (*p) {
    // Lead bytes are stops too, so they go through NextChar below and a trail byte equal to '{' is
    // not taken for a brace. Bytes passed here separate an earlier backslash from the next quote.
    if (const char* q = SkipOutside(p, kStops); q != p) {
      after_backslash = false;
      p = q;
      if (!*p) break;
    }
    if (!quoted && (*p == '/' || *p == '\r' || *p == '\n')) {
      // A '/' that starts no comment falls through and is stepped over as an ordinary character.
      if (SkipComment(&p)) {
        after_backslash = false;
        continue;
      }
    }
    char c = *p;
    if (c == '"') {
      // A quote at the start position opens no run, and one straight after a backslash neither
      // opens nor closes one.
      if (p != first && !after_backslash) {
        quoted = !quoted;
        walk.quote_start = quoted ? p : nullptr;
      }
    } else if (!quoted && c == '{') {
      ++depth;
      if (open_braces) open_braces->push_back(p);
    } else if (!quoted && c == '}') {
      if (depth == 1) {
        walk.end = p;
        return walk;
      }
      if (--depth < 0) {
        walk.stray = p;
        return walk;
      }
      if (open_braces) {
        // A '}' less indented than the line of the '{' it closes most likely
        // belongs further out: that '{' is the one whose '}' is missing.
        if (!walk.suspect && IndentOf(position, p) < IndentOf(position, open_braces->back())) {
          walk.suspect = open_braces->back();
        }
        open_braces->pop_back();
      }
    }
    after_backslash = (c == '\\');
    p = NextChar(p);
  }
  return walk;
}

}  // namespace

const char* FindBlockEnd(const char* position) { return WalkBlock(position, nullptr).end; }

UnclosedAt FindUnclosed(const char* position) {
  std::vector<const char*> open;
  const BlockWalk walk = WalkBlock(position, &open);
  if (walk.end) return {};
  if (walk.stray) return {UnclosedKind::kStrayBrace, walk.stray};
  if (walk.quote_start) return {UnclosedKind::kQuote, walk.quote_start};
  // With '{' at indentation 0, an inner '{' at 4 and a single '}' at 0, that '}' pops the inner
  // brace. The suspect names the inner one, where open.back() would name the outer.
  if (walk.suspect) return {UnclosedKind::kBrace, walk.suspect};
  if (!open.empty()) return {UnclosedKind::kBrace, open.back()};
  // The outermost '{' is never popped, since its '}' returns from the walk first; an empty stack
  // therefore means no '{' was met.
  return {UnclosedKind::kNoBrace, nullptr};
}

int ColumnAt(const char* text, const char* position) {
  const char* line = position;
  while (line > text && line[-1] != '\n') --line;
  int column = 1;
  // Counts forward from the line start, because walking backwards cannot tell a trail byte from a
  // single-byte character.
  for (const char* p = line; p < position && *p; p = NextChar(p)) ++column;
  return column;
}

int LineNumberAt(const char* text, const char* position) {
  int line = 1;
  // Single-byte steps are enough here: LF lies below 0x40 and so cannot be a trail byte.
  for (const char* p = text; p < position && *p; ++p) {
    if (*p == '\n') ++line;
  }
  return line;
}

}  // namespace vm
