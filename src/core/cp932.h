// Code page 932 (Shift-JIS with the NEC and IBM extension rows) to Unicode and
// back, through one pair of tables built once from the C library's converter.
// Script text stays CP932 inside the engine; these are for the edges only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

// Builds the tables (idempotent and thread-safe; the lookups below build them
// on first use too). False when the C library has no CP932 converter: the
// tables then hold ASCII and the half-width katakana only.
bool InitCp932Table();

// True for the lead byte of a double-byte character (0x81-0x9F, 0xE0-0xFC).
constexpr bool IsCp932LeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The character code at *pos (a single byte as its value, a double-byte
// character as lead x 256 + trail) and advances *pos past it. A lead byte at
// the very end stands alone. Returns 0 at the end of the text.
uint16_t NextCp932Char(std::string_view text, size_t* pos);

// One character. 0 means unmapped (except for code 0 / U+0000 themselves).
char32_t Cp932ToUnicode(uint16_t code);
uint16_t UnicodeToCp932(char32_t cp);

// Whole strings. Unmapped characters become U+FFFD (to UTF-8) or '?' (to
// CP932); invalid UTF-8 bytes become '?'. The result tells whether nothing
// was replaced, so file-name code can refuse a lossy conversion.
bool Cp932ToUtf8(std::string_view cp932, std::string* utf8);
bool Utf8ToCp932(std::string_view utf8, std::string* cp932);
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);

// Decodes one UTF-8 sequence at *pos and advances past it; false (stepping
// one byte) on a malformed, overlong, truncated or surrogate sequence.
bool DecodeUtf8(std::string_view utf8, size_t* pos, char32_t* cp);

// Appends the UTF-8 form of one code point (used by the converters).
void AppendUtf8(char32_t cp, std::string* out);

}  // namespace vm
