// The fixed keys of the engine's data files and the arithmetic on them:
// the substitution table and its inverse, the start values of NameHash and
// FileKey, and the scrambling of archive names, archive data and packed files.
// Archives and packed files are only readable with exactly these values, so
// they live here and nowhere else (vmtool uses the same header).
//
// This is obfuscation of a file format, not protection: anyone holding the
// engine holds the keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vm {

// A fixed permutation of all byte values (a seeded shuffle, written out).
inline constexpr std::array<uint8_t, 256> kSubstitutionTable = {
    0xBD, 0x48, 0x4A, 0xD1, 0xF8, 0xB2, 0x68, 0x42, 0x1C, 0x2C, 0x00, 0x72, 0x07, 0xDB, 0x44, 0x25,
    0x10, 0x3D, 0x8F, 0x6B, 0x3B, 0x84, 0xB9, 0x3F, 0x2A, 0x24, 0x88, 0x4E, 0xF7, 0xA4, 0x17, 0xAD,
    0x6D, 0x14, 0x26, 0x6E, 0x87, 0x0A, 0xF0, 0x46, 0x8A, 0x70, 0x9C, 0xDA, 0xC7, 0x29, 0x91, 0x5C,
    0x3A, 0x80, 0xE9, 0x15, 0x71, 0x8C, 0xA5, 0xA7, 0x8D, 0x89, 0x49, 0x54, 0x3C, 0xCB, 0xEE, 0xBE,
    0x50, 0x3E, 0x4C, 0x21, 0xC0, 0xDF, 0x81, 0xCE, 0x04, 0x7C, 0x45, 0xA9, 0x05, 0xE7, 0x0F, 0xB8,
    0x7D, 0x4B, 0x20, 0x90, 0x99, 0x09, 0x64, 0xF9, 0x2D, 0x40, 0xBB, 0xF4, 0x41, 0x5B, 0x22, 0xAA,
    0x74, 0xF2, 0xBC, 0xE3, 0xA1, 0x7B, 0xE5, 0x39, 0xC6, 0xC1, 0x79, 0x53, 0x59, 0xB5, 0x33, 0xEB,
    0x31, 0x97, 0x58, 0x96, 0x19, 0xD9, 0x01, 0x0B, 0xAF, 0xE8, 0xE0, 0xD2, 0xCA, 0xFD, 0x08, 0x35,
    0x12, 0xC5, 0xEF, 0x02, 0x94, 0xAC, 0x4F, 0x92, 0x9A, 0x93, 0xFF, 0x34, 0xD6, 0xBA, 0x69, 0x9D,
    0xC9, 0xE2, 0xB4, 0xFA, 0x1A, 0x4D, 0xFB, 0x52, 0x1B, 0xC3, 0x85, 0xAE, 0xB6, 0xF1, 0x32, 0xF3,
    0xB1, 0x1F, 0x56, 0x37, 0x06, 0x2B, 0x60, 0x95, 0x23, 0x0E, 0xDC, 0xD7, 0x7F, 0xB7, 0xEA, 0xF5,
    0xCC, 0x5D, 0x7A, 0x0D, 0x76, 0xE1, 0x2E, 0x5A, 0x38, 0x9E, 0x5F, 0x8E, 0xC4, 0x47, 0x65, 0x11,
    0x67, 0x6C, 0xBF, 0xA3, 0xA6, 0xFE, 0x13, 0x5E, 0xD8, 0x03, 0x28, 0x43, 0x57, 0xD0, 0x1D, 0x73,
    0x2F, 0x77, 0x16, 0x9B, 0xED, 0x1E, 0x9F, 0xAB, 0x6A, 0xFC, 0xCF, 0xDE, 0x0C, 0x63, 0xA2, 0xA0,
    0x27, 0x66, 0x6F, 0xB0, 0xC8, 0x55, 0x82, 0x86, 0x78, 0xF6, 0xD5, 0x8B, 0xD4, 0x7E, 0x30, 0xE6,
    0xB3, 0x51, 0xDD, 0x83, 0x75, 0x98, 0xC2, 0xE4, 0x36, 0x62, 0xD3, 0x18, 0xCD, 0xEC, 0xA8, 0x61,
};

namespace detail {
constexpr std::array<uint8_t, 256> InvertTable(const std::array<uint8_t, 256>& table) {
  std::array<uint8_t, 256> inverse{};
  for (int i = 0; i < 256; ++i) inverse[table[i]] = static_cast<uint8_t>(i);
  return inverse;
}
constexpr bool IsPermutation(const std::array<uint8_t, 256>& table) {
  std::array<bool, 256> seen{};
  for (uint8_t v : table) {
    if (seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
}  // namespace detail

static_assert(detail::IsPermutation(kSubstitutionTable), "the substitution table must be a permutation");

// InverseTable[SubstitutionTable[i]] == i. Fixed at compile time, so there is
// nothing to build when mounting starts.
inline constexpr std::array<uint8_t, 256> kInverseTable = detail::InvertTable(kSubstitutionTable);

// Start values of the two name hashes (they must differ).
inline constexpr uint32_t kNameHashStart = 0xFC87EE6Du;
inline constexpr uint32_t kFileKeyStart = 0xD13A416Eu;
static_assert(kNameHashStart != kFileKeyStart);

// Scrambling covers the first name length + this many bytes of an entry, and
// the first this many payload bytes of a packed file.
inline constexpr uint32_t kScrambleSpan = 4096;

// (start - every byte) * length, wrapping at 32 bits.
constexpr uint32_t HashFrom(uint32_t start, std::string_view name) {
  uint32_t h = start;
  for (char c : name) h -= static_cast<uint8_t>(c);
  return h * static_cast<uint32_t>(name.size());
}
constexpr uint32_t NameHash(std::string_view name) { return HashFrom(kNameHashStart, name); }
constexpr uint32_t FileKey(std::string_view name) { return HashFrom(kFileKeyStart, name); }

// The sum of the four bytes of x.
constexpr uint32_t ByteSum(uint32_t x) {
  return (x & 0xFF) + ((x >> 8) & 0xFF) + ((x >> 16) & 0xFF) + (x >> 24);
}

// --- archive entry names ---------------------------------------------------
// Name byte i of record e is stored as plain - d with
// d = -4i - B(key1*key2) - B(e) (mod 256).
void UnscrambleName(uint8_t* bytes, size_t n, uint32_t key1, uint32_t key2, uint32_t record);
void ScrambleName(uint8_t* bytes, size_t n, uint32_t key1, uint32_t key2, uint32_t record);

// --- archive entry data ----------------------------------------------------
constexpr uint32_t ScrambleLength(uint32_t stored_size, uint32_t name_length) {
  const uint64_t span = uint64_t{name_length} + kScrambleSpan;
  return stored_size < span ? stored_size : static_cast<uint32_t>(span);
}
constexpr uint8_t DataKey(uint32_t key1, uint32_t key2, uint32_t name_hash, uint32_t full_size) {
  return static_cast<uint8_t>((key1 * key2 + name_hash) * full_size);
}
// Bytes at entry positions first, first+1, ... (all below the scramble
// length; the caller clips).
void UnscrambleData(uint8_t* bytes, size_t n, uint8_t key, uint32_t first_position);
void ScrambleData(uint8_t* bytes, size_t n, uint8_t key, uint32_t first_position);

// --- packed files ----------------------------------------------------------
// The position does not enter the key.
void SubstitutePacked(uint8_t* bytes, size_t n, uint8_t key);
void RestorePacked(uint8_t* bytes, size_t n, uint8_t key);

}  // namespace vm
