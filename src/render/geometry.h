// Picture geometry: a picture's rectangle around its reference point,
// rotated, scaled, placed and projected onto the screen, and the table of
// horizontal spans (one per screen row) that the compositing routines walk.
// Also the engine's 2048-entry sine and cosine tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm {

inline constexpr int kGeometryRows = 600;  // span table rows (the screen height)
inline constexpr int16_t kEmptyLeft = 0x7FFF;
inline constexpr int16_t kEmptyRight = -32768;
inline constexpr int32_t kFixedOne = 0x10000;  // 1.0 in 16.16
inline constexpr int kSineTableSize = 2048;

// Per screen row: the leftmost and rightmost x, with the picture column and
// row (16.16) at each end.
struct EdgeEntry {
  int16_t left = kEmptyLeft;
  int16_t right = kEmptyRight;
  int32_t left_u = 0, left_v = 0;
  int32_t right_u = 0, right_v = 0;
};

// One entry per screen row, kept only for the rows a projection covers: a
// picture a few rows high carries a few rows of table, not a screen's worth,
// and the passes over the table touch only those rows. Every row outside
// reads as an empty entry.
template <typename T>
class RowTable {
 public:
  const T& operator[](int row) const {
    const unsigned index = static_cast<unsigned>(row - first_);
    return index < entries_.size() ? entries_[index] : Empty();
  }
  // A writable entry: rows outside the covered ones hand out a scratch
  // entry, empty each time, whose changes are dropped (such a row draws
  // nothing whatever its edges say, its span being empty).
  T& operator[](int row) {
    const unsigned index = static_cast<unsigned>(row - first_);
    if (index < entries_.size()) return entries_[index];
    thread_local T scratch;
    scratch = T{};
    return scratch;
  }
  // The writable entry of a row, growing the table to take it in.
  T& At(int row) {
    if (entries_.empty()) {
      first_ = row;
      entries_.assign(1, T{});
    } else if (row < first_) {
      entries_.insert(entries_.begin(), static_cast<size_t>(first_ - row), T{});
      first_ = row;
    } else if (row >= End()) {
      entries_.resize(static_cast<size_t>(row - first_ + 1), T{});
    }
    return entries_[static_cast<size_t>(row - first_)];
  }
  // Rows first .. end - 1, all empty.
  void Reset(int first, int end) {
    first_ = first;
    entries_.assign(end > first ? static_cast<size_t>(end - first) : 0, T{});
  }
  // Rows first .. end - 1 with whatever they held: for a caller that writes
  // every one of them (the table keeps its memory and skips clearing it).
  void Resize(int first, int end) {
    first_ = first;
    entries_.resize(end > first ? static_cast<size_t>(end - first) : 0);
  }
  // Rows first .. end - 1 laid out in order: the entry of row r is
  // Rows()[r - First()].
  T* Rows() { return entries_.data(); }
  int First() const { return first_; }
  int End() const { return first_ + static_cast<int>(entries_.size()); }

 private:
  static const T& Empty() {
    static const T empty{};
    return empty;
  }
  int first_ = 0;
  std::vector<T> entries_;
};

enum CornerIndex : int { kTopLeft = 0, kTopRight = 1, kBottomRight = 2, kBottomLeft = 3 };

struct Geometry {
  int32_t corner_count = 4;  // 3 for a triangle surface
  // Corner positions relative to the reference point; y grows upwards.
  double corners[4][3] = {};
  int32_t width = 0, height = 0;
  int16_t tex_u[4] = {};  // picture column of each corner
  int16_t tex_v[4] = {};  // picture row of each corner
  int16_t screen_x[4] = {};
  int16_t screen_y[4] = {};
  double depth = 1000.0;
  int32_t angle_x = 0, angle_y = 0, angle_z = 0;  // degrees
  int32_t scale_x = 1000, scale_y = 1000, scale_z = 0;  // thousandths
  double ref_x = 0, ref_y = 0;  // reference point, pixels from the left and top edge
  // Indexed by screen row, 0 .. kGeometryRows - 1.
  RowTable<EdgeEntry> edges;
  RowTable<int32_t> span_length;
  RowTable<int32_t> span_u;
  RowTable<int32_t> span_v;
  RowTable<int32_t> step_u;
  RowTable<int32_t> step_v;

  // The screen rows the last projection may have covered: every row
  // outside FirstRow() .. EndRow() - 1 has an empty span.
  int FirstRow() const { return span_length.First(); }
  int EndRow() const { return span_length.End(); }
};

// The camera a picture is seen through: its current position and the three
// words that follow the position in the camera record, which are taken off
// the picture's angles.
struct CameraView {
  int32_t x = 0, y = 0, z = 0;
  int32_t angle_x = 0, angle_y = 0, angle_z = 0;
};

// Sets every field as at creation for a width x height picture.
void InitGeometry(Geometry* geometry, int width, int height);

// Sets the reference point from "left" / "center" / "right" or a column, and
// "top" / "middle" / "bottom" or a row; a number out of range leaves that
// direction as it was. 0 (nothing changed) when a text is longer than 15
// bytes.
int SetReferencePoint(const char* horizontal, const char* vertical, Geometry* geometry, int width, int height);

// Projects the corners for a picture placed at (x, y), flat or through the
// camera, and rebuilds the span table for the first `rows` screen rows.
void ProjectGeometry(const CameraView* camera, Geometry* geometry, int rows, int x, int y);

// Adds one edge, from corner a to corner b, to the span table.
void WalkEdge(Geometry* geometry, int rows, int a, int b);

// Entry i is sin (cos) of i * 2 pi / 2048; built once.
const double* SineTable();
const double* CosineTable();
void BuildSineTables();

}  // namespace vm
