// Projection of picture corners and the span table built from them.
#include "render/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace vm {
namespace {

constexpr size_t kMaxAnchorText = 15;

// Screen coordinates are 16-bit; a projection far off screen (or through
// a zero depth) is held at the ends of that range instead of wrapping.
int16_t ToScreen(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(std::trunc(v));
}

// The decimal number at the start of the text, like atoi, held to int32.
int64_t LeadingNumber(const char* text) {
  long long n = std::strtoll(text, nullptr, 10);
  return std::clamp<long long>(n, INT32_MIN, INT32_MAX);
}

void SetX(Geometry* g, double left, double right) {
  g->corners[kTopLeft][0] = g->corners[kBottomLeft][0] = left;
  g->corners[kTopRight][0] = g->corners[kBottomRight][0] = right;
}
void SetY(Geometry* g, double top, double bottom) {
  g->corners[kTopLeft][1] = g->corners[kTopRight][1] = top;
  g->corners[kBottomRight][1] = g->corners[kBottomLeft][1] = bottom;
}

struct SineTables {
  double sine[kSineTableSize];
  double cosine[kSineTableSize];
  SineTables() {
    for (int i = 0; i < kSineTableSize; ++i) {
      double angle = i * 2.0 * std::numbers::pi / kSineTableSize;
      sine[i] = std::sin(angle);
      cosine[i] = std::cos(angle);
    }
  }
};

const SineTables& Tables() {
  static const SineTables tables;
  return tables;
}

}  // namespace

void InitGeometry(Geometry* g, int width, int height) {
  *g = Geometry{};
  const int hw = width / 2, hh = height / 2;
  SetX(g, -hw, hw);
  SetY(g, hh, -hh);
  g->width = width;
  g->height = height;
  const int16_t last_column = static_cast<int16_t>(width - 1), last_row = static_cast<int16_t>(height - 1);
  const int16_t u[4] = {0, last_column, last_column, 0};
  const int16_t v[4] = {0, 0, last_row, last_row};
  std::memcpy(g->tex_u, u, sizeof(u));
  std::memcpy(g->tex_v, v, sizeof(v));
  g->ref_x = hw;
  g->ref_y = hh;
}

int SetReferencePoint(const char* horizontal, const char* vertical, Geometry* g, int width, int height) {
  if (horizontal == nullptr || vertical == nullptr || g == nullptr) return 0;
  if (std::strlen(horizontal) > kMaxAnchorText || std::strlen(vertical) > kMaxAnchorText) return 0;
  g->width = width;
  g->height = height;
  if (std::strncmp(horizontal, "left", 4) == 0) {
    g->ref_x = 0;
    SetX(g, 0, width);
  } else if (std::strncmp(horizontal, "right", 5) == 0) {
    g->ref_x = width;
    SetX(g, -width, 0);
  } else if (std::strncmp(horizontal, "center", 6) == 0) {
    g->ref_x = width / 2;
    SetX(g, -(width / 2), width / 2);
  } else if (int64_t n = LeadingNumber(horizontal); n >= 0 && n <= width) {
    g->ref_x = static_cast<double>(n);
    SetX(g, static_cast<double>(-n), static_cast<double>(width - n));
  }
  if (std::strncmp(vertical, "top", 3) == 0) {
    g->ref_y = 0;
    SetY(g, 0, -height);
  } else if (std::strncmp(vertical, "bottom", 6) == 0) {
    g->ref_y = height;
    SetY(g, height, 0);
  } else if (std::strncmp(vertical, "middle", 6) == 0) {
    g->ref_y = height / 2;
    SetY(g, height / 2, -(height / 2));
  } else if (int64_t n = LeadingNumber(vertical); n >= 0 && n <= height) {
    g->ref_y = static_cast<double>(n);
    SetY(g, static_cast<double>(n), static_cast<double>(n - height));
  }
  return 1;
}

void WalkEdge(Geometry* g, int rows, int a, int b) {
  const int ya = g->screen_y[a], yb = g->screen_y[b];
  if (ya < 0 && yb < 0) return;
  if (ya >= rows - 1 && yb >= rows - 1) return;
  if (ya == yb) {
    if (ya < 0 || ya >= rows) return;
    EdgeEntry& e = g->edges.At(ya);
    const int lo = g->screen_x[a] <= g->screen_x[b] ? a : b;
    const int hi = lo == a ? b : a;
    if (g->screen_x[lo] < e.left) {
      e.left = g->screen_x[lo];
      e.left_u = g->tex_u[lo] * kFixedOne;
      e.left_v = g->tex_v[lo] * kFixedOne;
    }
    if (g->screen_x[hi] > e.right) {
      e.right = g->screen_x[hi];
      e.right_u = g->tex_u[hi] * kFixedOne;
      e.right_v = g->tex_v[hi] * kFixedOne;
    }
    return;
  }
  const int up = ya < yb ? a : b;
  const int down = up == a ? b : a;
  const int first = g->screen_y[up], last = g->screen_y[down];  // rows first .. last - 1
  const int64_t n = last - first;
  const int64_t dx = (int64_t{g->screen_x[down] - g->screen_x[up]} << 16) / n;
  const int64_t du = (int64_t{g->tex_u[down] - g->tex_u[up]} << 16) / n;
  const int64_t row_difference = g->tex_v[down] - g->tex_v[up];
  // An unscaled edge steps exactly one picture row per screen row.
  const int64_t dv = du == 0 && std::llabs(row_difference - n) <= 1 ? kFixedOne : (row_difference << 16) / n;
  const int start = std::max(first, 0);
  const int end = std::min(last, rows);
  int64_t x = (int64_t{g->screen_x[up]} << 16) + dx * (start - first);
  int64_t u = (int64_t{g->tex_u[up]} << 16) + du * (start - first);
  int64_t v = (int64_t{g->tex_v[up]} << 16) + dv * (start - first);
  if (start >= end) return;
  // Projection sizes the table to the rows between the corners first.
  g->edges.At(start);
  g->edges.At(end - 1);
  EdgeEntry* row = g->edges.Rows() + (start - g->edges.First());
  if (dx == 0 && du == 0) {
    // A side of an unturned picture: one screen column, one picture column.
    const int xi = static_cast<int>(x >> 16);
    const int32_t column = static_cast<int32_t>(u);
    for (int r = start; r < end; ++r, ++row, v += dv) {
      EdgeEntry& e = *row;
      if (xi < e.left) {
        e.left = static_cast<int16_t>(xi);
        e.left_u = column;
        e.left_v = static_cast<int32_t>(v);
      }
      if (xi > e.right) {
        e.right = static_cast<int16_t>(xi);
        e.right_u = column;
        e.right_v = static_cast<int32_t>(v);
      }
    }
    return;
  }
  for (int r = start; r < end; ++r, ++row, x += dx, u += du, v += dv) {
    EdgeEntry& e = *row;
    const int xi = static_cast<int>(x >> 16);
    if (xi < e.left) {
      e.left = static_cast<int16_t>(xi);
      e.left_u = static_cast<int32_t>(u);
      e.left_v = static_cast<int32_t>(v);
    }
    if (xi > e.right) {
      e.right = static_cast<int16_t>(xi);
      e.right_u = static_cast<int32_t>(u);
      e.right_v = static_cast<int32_t>(v);
    }
  }
}

void ProjectGeometry(const CameraView* camera, Geometry* g, int rows, int x, int y) {
  rows = std::clamp(rows, 0, kGeometryRows);
  double a = g->angle_x, b = g->angle_y, c = g->angle_z;
  if (camera != nullptr) {
    a -= camera->angle_x;
    b -= camera->angle_y;
    c -= camera->angle_z;
  }
  const double radians = std::numbers::pi / 180.0;
  a *= radians;
  b *= radians;
  c *= radians;
  const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
  const double sc = std::sin(c), cc = std::cos(c);
  const double rotation[3][3] = {
      {cb * cc, -cb * sc, sb},
      {sb * sa * cc + ca * sc, ca * cc - sb * sa * sc, -cb * sa},
      {sa * sc - sb * ca * cc, sa * cc + sb * ca * sc, cb * ca},
  };
  const double scale[3] = {g->scale_x * 0.001, g->scale_y * 0.001, g->scale_z * 0.001};
  double tx, ty, tz;
  if (camera == nullptr) {
    // In double: a position may be at either end of int.
    tx = static_cast<double>(x) + g->ref_x;
    ty = -static_cast<double>(y) - g->ref_y;
    tz = 1000;
  } else {
    tx = static_cast<double>(x) - camera->x + g->ref_x;
    ty = static_cast<double>(camera->y) - y - g->ref_y;
    tz = 1000 - g->depth;
  }
  // rotation x scale x translation, written out: the scale only weighs the
  // columns and the translation is the last row. The products of the full
  // 4 x 4 multiplication add exact zeros to these terms, which turns a
  // negative zero into a positive one and changes nothing else: "+ 0.0"
  // does the same, so a zero depth still gives the same infinities.
  double m[4][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = rotation[i][j] * scale[j] + 0.0;
  }
  m[3][0] = tx + 0.0;
  m[3][1] = ty + 0.0;
  m[3][2] = tz + 0.0;

  const int corners = std::clamp(g->corner_count, 0, 4);
  for (int i = 0; i < corners; ++i) {
    const double px = g->corners[i][0], py = g->corners[i][1], pz = g->corners[i][2];
    const double X = px * m[0][0] + py * m[1][0] + pz * m[2][0] + m[3][0];
    const double Y = px * m[0][1] + py * m[1][1] + pz * m[2][1] + m[3][1];
    const double W = px * m[0][2] + py * m[1][2] + pz * m[2][2] + m[3][2];
    const double k = 1.0 / W;
    if (camera == nullptr) {
      g->screen_x[i] = ToScreen(k * X * 1000);
      g->screen_y[i] = ToScreen(-k * Y * 1000);
    } else {
      const double f = camera->z;
      g->screen_x[i] = ToScreen(f * k * X - (f * k - 1) * 400);
      g->screen_y[i] = ToScreen(-f * k * Y - (f * k - 1) * 300);
    }
  }

  // Edges only touch rows between the highest and lowest corner.
  int top = rows, bottom = -1;
  for (int i = 0; i < corners; ++i) {
    top = std::min<int>(top, g->screen_y[i]);
    bottom = std::max<int>(bottom, g->screen_y[i]);
  }
  const int first_row = std::max(top, 0);
  const int end_row = std::max(first_row, std::min(bottom + 1, rows));
  g->edges.Reset(first_row, end_row);
  // The span loop below writes every row of these.
  g->span_length.Resize(first_row, end_row);
  g->span_u.Resize(first_row, end_row);
  g->span_v.Resize(first_row, end_row);
  g->step_u.Resize(first_row, end_row);
  g->step_v.Resize(first_row, end_row);
  const bool flat = g->screen_y[0] == g->screen_y[1] && g->screen_y[1] == g->screen_y[2] &&
                    g->screen_y[2] == g->screen_y[3];
  if (!(g->tex_v[0] != g->tex_v[3] && flat)) {
    for (int i = 0; i < corners; ++i) WalkEdge(g, rows, i, (i + 1) % corners);
  }

  // Every table now holds the rows first_row .. end_row - 1.
  const EdgeEntry* edges = g->edges.Rows();
  int32_t* span_length = g->span_length.Rows();
  int32_t* span_u = g->span_u.Rows();
  int32_t* span_v = g->span_v.Rows();
  int32_t* step_u_row = g->step_u.Rows();
  int32_t* step_v_row = g->step_v.Rows();
  int32_t last_length = 0, last_column_step = 0, last_row_step = 0;
  int64_t last_column_range = 0, last_row_range = 0;
  for (int i = 0; i < end_row - first_row; ++i) {
    const EdgeEntry& e = edges[i];
    if (e.right <= e.left) {
      span_length[i] = span_u[i] = span_v[i] = step_u_row[i] = step_v_row[i] = 0;
      continue;
    }
    const int32_t length = e.right - e.left;
    span_length[i] = length;
    span_u[i] = e.left_u;
    span_v[i] = e.left_v;
    const int64_t column_range = int64_t{e.right_u} - e.left_u;
    const int64_t row_range = int64_t{e.right_v} - e.left_v;
    // Neighbouring rows mostly repeat a length and ranges (every row of an
    // unturned picture does): the quotients are kept, a division being
    // dearer than the rest of the row.
    if (length != last_length || column_range != last_column_range) {
      int32_t step_u = static_cast<int32_t>(column_range / length);
      // An unscaled picture is copied pixel for pixel.
      const int w = g->width;
      if (step_u != kFixedOne && (length == w || length == w - 1) &&
          ((column_range >> 16) == w || (column_range >> 16) == w - 1)) {
        step_u = kFixedOne;
      }
      last_column_step = step_u;
      last_column_range = column_range;
    }
    if (length != last_length || row_range != last_row_range) {
      last_row_step = static_cast<int32_t>(row_range / length);
      last_row_range = row_range;
    }
    last_length = length;
    step_u_row[i] = last_column_step;
    step_v_row[i] = last_row_step;
  }
}

const double* SineTable() { return Tables().sine; }
const double* CosineTable() { return Tables().cosine; }
void BuildSineTables() { Tables(); }

}  // namespace vm
