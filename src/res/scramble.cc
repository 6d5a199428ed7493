// Scrambling of archive names, archive data and packed-file payloads.
#include "res/scramble.h"

namespace vm {

namespace {
// Shifts bytes modulo 256 in place and, for entry data and packed payloads, also maps them through
// a fixed permutation. Each scrambling routine has a partner that undoes its steps in reverse
// order and needs the same keys. The shift varies with the index and record for names and with the
// position for entry data, but stays constant for packed payloads.
uint8_t NameDelta(uint32_t key1, uint32_t key2, uint32_t record) {
  return static_cast<uint8_t>(ByteSum(key1 * key2) + ByteSum(record));
}
}  // namespace

void UnscrambleName(uint8_t* bytes, size_t n, uint32_t key1, uint32_t key2, uint32_t record) {
  const uint8_t base = NameDelta(key1, key2, record);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] - 4 * i - base);
}

void ScrambleName(uint8_t* bytes, size_t n, uint32_t key1, uint32_t key2, uint32_t record) {
  const uint8_t base = NameDelta(key1, key2, record);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + 4 * i + base);
}

void UnscrambleData(uint8_t* bytes, size_t n, uint8_t key, uint32_t first_position) {
  // Only the low byte of the position matters: key 250 at position 10 gives 4. An entry can be
  // handled in pieces if each call passes its own first position.
  uint8_t k = static_cast<uint8_t>(key + first_position);
  for (size_t j = 0; j < n; ++j, ++k) bytes[j] = static_cast<uint8_t>(kInverseTable[bytes[j]] - k);
}

void ScrambleData(uint8_t* bytes, size_t n, uint8_t key, uint32_t first_position) {
  uint8_t k = static_cast<uint8_t>(key + first_position);
  for (size_t j = 0; j < n; ++j, ++k) bytes[j] = kSubstitutionTable[static_cast<uint8_t>(bytes[j] + k)];
}

void SubstitutePacked(uint8_t* bytes, size_t n, uint8_t key) {
  for (size_t j = 0; j < n; ++j) bytes[j] = kSubstitutionTable[static_cast<uint8_t>(bytes[j] + key)];
}

void RestorePacked(uint8_t* bytes, size_t n, uint8_t key) {
  for (size_t j = 0; j < n; ++j) bytes[j] = static_cast<uint8_t>(kInverseTable[bytes[j]] - key);
}

}  // namespace vm
