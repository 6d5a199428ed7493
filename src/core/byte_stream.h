// Writing and bounds-checked reading of the engine's own record formats
// (save slots, the script snapshot): 32-bit little-endian integers, and
// texts stored as their bytes followed by a 32-bit zero. A reader never
// reads past its end; every read reports whether the bytes were there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/little_endian.h"

namespace vm {

class ByteWriter {
 public:
  void U32(uint32_t v) { AppendLe32(&out_, v); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I16(int16_t v) {
    const uint16_t u = static_cast<uint16_t>(v);
    out_.push_back(static_cast<uint8_t>(u));
    out_.push_back(static_cast<uint8_t>(u >> 8));
  }
  void F64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    U32(static_cast<uint32_t>(u));
    U32(static_cast<uint32_t>(u >> 32));
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  // The text's bytes up to its first zero, then the 32-bit zero.
  void Text(std::string_view text) {
    Bytes(text.data(), text.size());
    U32(0);
  }
  void PatchU32(size_t at, uint32_t v) { WriteLe32(&out_[at], v); }
  size_t size() const { return out_.size(); }
  std::vector<uint8_t>& out() { return out_; }

 private:
  std::vector<uint8_t> out_;
};

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool U32(uint32_t* v) {
    if (left() < 4) return false;
    *v = ReadLe32(p_);
    p_ += 4;
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u;
    if (!U32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool I16(int16_t* v) {
    if (left() < 2) return false;
    *v = static_cast<int16_t>(static_cast<uint16_t>(p_[0] | (p_[1] << 8)));
    p_ += 2;
    return true;
  }
  bool F64(double* d) {
    uint32_t lo, hi;
    if (!U32(&lo) || !U32(&hi)) return false;
    const uint64_t u = lo | (static_cast<uint64_t>(hi) << 32);
    std::memcpy(d, &u, 8);
    return true;
  }
  // Copies n bytes out (out may be null when n is 0).
  bool Bytes(void* out, size_t n) {
    if (left() < n) return false;
    if (n > 0) std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }
  // The next n bytes where they lie.
  bool View(const uint8_t** data, size_t n) {
    if (left() < n) return false;
    *data = p_;
    p_ += n;
    return true;
  }
  // A text and its 32-bit zero, the text at most max bytes long. A text
  // whose end is missing, or whose zero is cut or not all zero, is damage.
  bool Text(std::string_view* text, size_t max = SIZE_MAX) {
    if (left() == 0) return false;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(p_, 0, left()));
    if (!nul || static_cast<size_t>(nul - p_) > max || end_ - nul < 4) return false;
    if (nul[1] || nul[2] || nul[3]) return false;
    *text = std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(nul - p_));
    p_ = nul + 4;
    return true;
  }
  const uint8_t* position() const { return p_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace vm
