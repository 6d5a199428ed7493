// The CP932 <-> Unicode tables: 64 Ki entries each way, filled once from
// iconv so that no conversion ever opens a converter per call.
#include "core/cp932.h"

#include <iconv.h>

#include <cstring>
#include <memory>

namespace vm {
namespace {

// One slot for each 16-bit value, so a CP932 code or a code point below U+10000 can index its
// table directly.
constexpr size_t kTableSize = 0x10000;
constexpr char32_t kReplacement = 0xFFFD;

// make_unique zero-fills both arrays, and 0 is the mark for "no mapping". Code 0 and U+0000
// therefore look unmapped as well, which is why the string converters test for them separately.
struct Cp932Tables {
  std::unique_ptr<char16_t[]> to_unicode = std::make_unique<char16_t[]>(kTableSize);
  std::unique_ptr<uint16_t[]> to_cp932 = std::make_unique<uint16_t[]>(kTableSize);
  bool from_iconv = false;
};

// One conversion through an open converter; false when iconv refuses it or
// the result is not exactly one code unit of the expected size.
bool ConvertOne(iconv_t cd, const void* in, size_t in_size, void* out, size_t out_size) {
  // The call with null buffers returns the shared converter to its initial state, so nothing left
  // by an earlier failed conversion affects this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[8];
  char* src = static_cast<char*>(const_cast<void*>(in));
  size_t src_left = in_size;
  char* dst = buffer;
  size_t dst_left = sizeof(buffer);
  // Leftover input counts as failure too. A positive return, iconv's count of non-reversible
  // conversions, is let through here; Build filters those with its round-trip test.
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) return false;
  // A stateful encoder may emit a trailing reset sequence; CP932 has none.
  if (sizeof(buffer) - dst_left != out_size) return false;
  std::memcpy(out, buffer, out_size);
  return true;
}

// Fills only the forward table; the last loop of Build derives the reverse from it. The katakana
// bytes map by a fixed offset: 0xB1 gives 0xFF61 + 0x10 = U+FF71.
void FillWithoutIconv(Cp932Tables* t) {
  for (uint16_t b = 0; b < 0x80; ++b) t->to_unicode[b] = b;
  for (uint16_t b = 0xA1; b <= 0xDF; ++b) t->to_unicode[b] = static_cast<char16_t>(0xFF61 + (b - 0xA1));
}

void Build(Cp932Tables* t) {
  iconv_t forward = iconv_open("UTF-16LE", "CP932");
  iconv_t backward = iconv_open("CP932", "UTF-16LE");
  // iconv_open signals failure with -1, not null. Both directions are needed, so if one fails the
  // other is closed before falling back.
  if (forward == reinterpret_cast<iconv_t>(-1) || backward == reinterpret_cast<iconv_t>(-1)) {
    if (forward != reinterpret_cast<iconv_t>(-1)) iconv_close(forward);
    if (backward != reinterpret_cast<iconv_t>(-1)) iconv_close(backward);
    FillWithoutIconv(t);
  } else {
    auto forward_one = [&](uint16_t code, const uint8_t* bytes, size_t n) {
      uint8_t out[2];
      // The low byte comes first because the converter writes UTF-16LE, so the result doesn't
      // depend on the host's byte order. A character needing a surrogate pair yields four bytes,
      // fails the size test and leaves its entry at 0.
      if (ConvertOne(forward, bytes, n, out, 2)) t->to_unicode[code] = static_cast<char16_t>(out[0] | out[1] << 8);
    };
    for (unsigned b = 0; b < 0x100; ++b) {
      // Entries for bare lead bytes stay 0, so a lead byte stranded at the end of a text becomes
      // U+FFFD in Cp932ToUtf8.
      if (IsCp932LeadByte(static_cast<uint8_t>(b))) continue;
      uint8_t byte = static_cast<uint8_t>(b);
      forward_one(static_cast<uint16_t>(b), &byte, 1);
    }
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsCp932LeadByte(static_cast<uint8_t>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        uint8_t bytes[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
        // The index has the layout NextCp932Char returns: bytes 0x82 0xA0 land at 0x82A0. Pairs
        // that iconv refuses keep 0.
        forward_one(static_cast<uint16_t>(lead << 8 | trail), bytes, 2);
      }
    }
    // Back: iconv's own choice among duplicates (the NEC row and the two IBM
    // rows repeat some characters), kept only when it leads back to the same
    // code point, so that best-fit guesses (U+00A5 to 0x5C, a path separator)
    // never enter the table.
    for (uint32_t cp = 1; cp < kTableSize; ++cp) {
      // Surrogates are not characters on their own, and a single UTF-16 unit is all that is passed
      // in.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      uint8_t in[2] = {static_cast<uint8_t>(cp), static_cast<uint8_t>(cp >> 8)};
      uint8_t out[2];
      uint16_t code = 0;
      // The output size selects the form: a double-byte result fails the one-byte attempt and is
      // converted again by the second. If both fail, code stays 0 and nothing is stored.
      if (ConvertOne(backward, in, 2, out, 1)) {
        code = out[0];
      } else if (ConvertOne(backward, in, 2, out, 2)) {
        // CP932 puts the lead byte first, the reverse of the UTF-16LE order used above.
        code = static_cast<uint16_t>(out[0] << 8 | out[1]);
      }
      if (code != 0 && t->to_unicode[code] == cp) t->to_cp932[cp] = code;
    }
    iconv_close(forward);
    iconv_close(backward);
    t->from_iconv = true;
  }
  // Fills only gaps, so choices already made stand. Codes rise, hence the lowest code wins when
  // several share a character. Without iconv this loop builds the whole reverse table, for example
  // U+FF71 to 0xB1.
  for (uint32_t code = 1; code < kTableSize; ++code) {
    char16_t cp = t->to_unicode[code];
    if (cp != 0 && t->to_cp932[cp] == 0) t->to_cp932[cp] = static_cast<uint16_t>(code);
  }
}

const Cp932Tables& Tables() {
  // Initialisation of a function-local static runs once, and concurrent first callers wait for it.
  // Afterwards the tables are only read, so lookups need no lock.
  static const Cp932Tables* tables = [] {
    static Cp932Tables t;
    Build(&t);
    return &t;
  }();
  return *tables;
}

}  // namespace

// The caller must ensure *pos < s.size(), since the first byte is read without a check. On failure
// *cp is left unwritten.
bool DecodeUtf8(std::string_view s, size_t* pos, char32_t* cp) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t b0 = byte(*pos);
  int extra;
  char32_t value;
  if (b0 < 0x80) {
    *cp = b0;
    ++*pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, value = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, value = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, value = b0 & 0x07;
  } else {
    ++*pos;
    return false;
  }
  // The lead byte itself counts among the remaining bytes: with extra = 2, two bytes left are too
  // few and three are enough.
  if (s.size() - *pos <= static_cast<size_t>(extra)) {
    ++*pos;
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    uint8_t b = byte(*pos + i);
    if ((b & 0xC0) != 0x80) {
      // Stepping over the lead byte alone lets the offending byte start a sequence of its own: E3
      // 41 42 fails once, then decodes as "AB".
      ++*pos;
      return false;
    }
    // Each continuation byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
    value = value << 6 | (b & 0x3F);
  }
  // Smallest value that needs each length, indexed by extra. C0 80 decodes to 0, below 0x80, and
  // is refused as overlong.
  static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (value < kMin[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*pos;
    return false;
  }
  *pos += extra + 1;
  *cp = value;
  return true;
}

bool InitCp932Table() { return Tables().from_iconv; }

uint16_t NextCp932Char(std::string_view text, size_t* pos) {
  if (*pos >= text.size()) return 0;
  uint8_t b = static_cast<uint8_t>(text[*pos]);
  // The trail byte is not validated: whatever follows a lead byte is consumed with it, and an
  // impossible pair shows up later as an unmapped code.
  if (IsCp932LeadByte(b) && *pos + 1 < text.size()) {
    uint16_t code = static_cast<uint16_t>(b << 8 | static_cast<uint8_t>(text[*pos + 1]));
    *pos += 2;
    return code;
  }
  ++*pos;
  return b;
}

char32_t Cp932ToUnicode(uint16_t code) { return Tables().to_unicode[code]; }

// The range test keeps code points above U+FFFF from indexing past the table.
uint16_t UnicodeToCp932(char32_t cp) { return cp < kTableSize ? Tables().to_cp932[cp] : 0; }

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool Cp932ToUtf8(std::string_view cp932, std::string* result) {
  const Cp932Tables& t = Tables();
  std::string out;  // the input may be a view of *result
  std::string* utf8 = &out;
  // A double-byte character takes at most three UTF-8 bytes, hence the ratio. Half-width katakana
  // grow from one byte to three, so the string may still have to grow.
  utf8->reserve(cp932.size() * 3 / 2);
  bool exact = true;
  size_t pos = 0;
  while (pos < cp932.size()) {
    uint16_t code = NextCp932Char(cp932, &pos);
    char32_t cp = t.to_unicode[code];
    // The loop condition rules out the end of the text, so code 0 here is a real NUL byte and is
    // kept.
    if (cp == 0 && code != 0) {
      cp = kReplacement;
      exact = false;
    }
    AppendUtf8(cp, utf8);
  }
  result->swap(out);
  return exact;
}

bool Utf8ToCp932(std::string_view utf8, std::string* result) {
  const Cp932Tables& t = Tables();
  std::string out;  // the input may be a view of *result
  std::string* cp932 = &out;
  cp932->reserve(utf8.size());
  bool exact = true;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp;
    if (!DecodeUtf8(utf8, &pos, &cp)) {
      // DecodeUtf8 has already advanced by one byte, so the loop makes progress and each rejected
      // byte yields one '?'.
      cp932->push_back('?');
      exact = false;
      continue;
    }
    uint16_t code = cp < kTableSize ? t.to_cp932[cp] : 0;
    if (code == 0 && cp != 0) {
      cp932->push_back('?');
      exact = false;
    } else if (code > 0xFF) {
      cp932->push_back(static_cast<char>(code >> 8));
      cp932->push_back(static_cast<char>(code & 0xFF));
    } else {
      cp932->push_back(static_cast<char>(code));
    }
  }
  result->swap(out);
  return exact;
}

// This form drops the exactness flag, so a caller that must detect replacements needs the
// two-argument one.
std::string Cp932ToUtf8(std::string_view cp932) {
  std::string out;
  Cp932ToUtf8(cp932, &out);
  return out;
}

std::string Utf8ToCp932(std::string_view utf8) {
  std::string out;
  Utf8ToCp932(utf8, &out);
  return out;
}

}  // namespace vm
