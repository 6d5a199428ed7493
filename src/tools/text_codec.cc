// UTF-8 <-> CP932 for whole files, character by character through the
// engine's table, with the position of each character that has no form.
#include "tools/text_codec.h"

#include <cstdio>

#include "core/cp932.h"

namespace vm::tool {

namespace {

// Converts whole texts between UTF-8 and CP932 in memory, one character at a time. Both directions
// set up the shared table first, clear the output, and walk the input with a line and column that
// move on one per character, whatever its length in bytes. A character that fails adds a problem
// at that position and a substitute to the output, and the walk goes on, so one run finds all of
// them.
std::string CodePointName(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
  return buffer;
}

}  // namespace

bool EncodeCp932(std::string_view utf8, std::string* out, std::vector<TextProblem>* problems) {
  InitCp932Table();
  out->clear();
  out->reserve(utf8.size());
  int line = 1, column = 1;
  // The caller's list is added to, not cleared, so success is judged by whether this call made it
  // longer.
  const size_t before = problems->size();
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    char32_t cp = 0;
    // DecodeUtf8 moves i, and the failure branch relies on that too: it continues without a step
    // of its own, so an i left in place would loop forever.
    if (!DecodeUtf8(utf8, &i, &cp)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(utf8[start]));
      problems->push_back({line, column, std::string("byte ") + hex + " is not UTF-8"});
      out->push_back('?');
      ++column;
      continue;
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (const uint16_t code = UnicodeToCp932(cp)) {
      // Two-byte codes go out high byte first: U+3042 has code 0x82A0 and becomes 82 A0. Codes up
      // to 0xFF are one byte.
      if (code > 0xFF) out->push_back(static_cast<char>(code >> 8));
      out->push_back(static_cast<char>(code & 0xFF));
    } else {
      problems->push_back({line, column,
                           CodePointName(cp) + " '" + std::string(utf8.substr(start, i - start)) +
                               "' has no CP932 form"});
      out->push_back('?');
    }
    if (cp == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return problems->size() == before;
}

bool DecodeCp932(std::string_view cp932, std::string* out, std::vector<TextProblem>* problems) {
  InitCp932Table();
  out->clear();
  out->reserve(cp932.size() * 3 / 2);
  int line = 1, column = 1;
  const size_t before = problems->size();
  for (size_t i = 0; i < cp932.size();) {
    const size_t start = i;
    const uint8_t lead = static_cast<uint8_t>(cp932[i]);
    if (lead < 0x80) {
      out->push_back(static_cast<char>(lead));
      ++i;
    } else {
      // A lead byte pairs only with a trail byte, so a broken pair never
      // swallows the line end after it.
      uint16_t code = lead;
      // At the end of the input the trail is taken as 0, which fails the range test below, so a
      // lone last lead byte is handled as a single byte.
      const uint8_t trail = i + 1 < cp932.size() ? static_cast<uint8_t>(cp932[i + 1]) : 0;
      if (IsCp932LeadByte(lead) && trail >= 0x40 && trail <= 0xFC && trail != 0x7F) {
        code = static_cast<uint16_t>(lead << 8 | trail);
        i += 2;
      } else {
        i += 1;
      }
      const char32_t cp = Cp932ToUnicode(code);
      // Zero can mean "no character" without doubt here, since a real NUL byte went through the
      // branch for values below 0x80.
      if (cp == 0) {
        char what[48];
        if (i - start == 2) {
          std::snprintf(what, sizeof what, "the bytes 0x%02X 0x%02X are", lead, static_cast<uint8_t>(cp932[start + 1]));
        } else {
          std::snprintf(what, sizeof what, "byte 0x%02X is", lead);
        }
        problems->push_back({line, column, std::string(what) + " no CP932 character"});
        AppendUtf8(0xFFFD, out);
      } else {
        AppendUtf8(cp, out);
      }
    }
    // Testing the first byte is enough: an accepted trail byte is at least 0x40 and so can never
    // be a line feed.
    if (lead == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return problems->size() == before;
}

}  // namespace vm::tool
