// Scan-line filling of polygons, plain and textured. The edges are sorted
// once by top row into an edge table; they enter the active list as the rows
// reach it and leave it after their last row. Each active edge carries its
// 16.16 crossing from row to row in 64 bits (tall, wide edges cannot
// overflow): the crossing at row y is
// floor(65536 * (y - y1) / (y2 - y1)) * (x2 - x1) + 65536 * x1, and the
// quotient grows by 65536 / (y2 - y1) per row plus one when the remainders
// carry, so the crossing grows by that step times (x2 - x1), plus (x2 - x1)
// on a carry. The list stays in crossing order; opaque spans of a row go to
// the span kernel in one batch.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "zyndraw/draw_internal.h"

namespace {

using zyndraw::SpanAt;

// Fills polygons row by row. scan_polygon turns the vertices into edges sorted by top row, keeps
// those reaching the current row in an active list, sorts their crossings and hands each pair to a
// callback. filledPolygonColor supplies a callback that writes solid spans, texturedPolygon one
// that blits pieces of a texture row. All fills share the static crossing buffer, so only one may
// run at a time, and it must hold n entries before the rows are walked.
struct Edge {
  int x1, y1, x2, y2;  // y1 < y2
};

// 32 bytes: dy is at most 65535, the remainders below it.
struct Active {
  int64_t x;      // the crossing at the current row
  int64_t xstep;  // (65536 / dy) * dx: what a row adds without a carry
  int32_t dx;     // x2 - x1: what a carry adds
  int32_t r;      // remainder of the quotient, 0 <= r < dy
  uint16_t rem;   // 65536 % dy
  uint16_t dy;    // y2 - y1
  int16_t y2;     // the edge's bottom row
};

inline void step_row(Active &a) {
  const int32_t r = a.r + a.rem, dy = a.dy, carry = -static_cast<int32_t>(r >= dy);
  a.r = r - (dy & carry);
  a.x += a.xstep + (a.dx & carry);
}

// Insertion sort by crossing: the list stays in crossing order from row to
// row except where edges cross, so this is mostly one pass of comparisons.
inline void sort_by_x(Active *v, int n) {
  for (int i = 1; i < n; ++i) {
    if (v[i - 1].x <= v[i].x) continue;
    const Active k = v[i];
    int j = i;
    for (; j > 0 && v[j - 1].x > k.x; --j) v[j] = v[j - 1];
    v[j] = k;
  }
}

// Working memory shared by the fills: grown to the largest polygon seen and
// never freed, so that drawing allocates nothing once warm. The crossings
// live in the active list; `spans` holds a row's spans for the kernel.
struct Scratch {
  Edge *edges = nullptr;     // the edge table, sorted by top row
  Edge *unsorted = nullptr;  // the edges in polygon order
  Active *active = nullptr;  // the active list
  Active *spare = nullptr;   // the active list of the next row
  Active *fresh = nullptr;   // edges entering at the current row, and an end mark
  SpanAt *spans = nullptr;   // a row's opaque spans
  size_t cap = 0;            // entries of each of the above
  int32_t *rows = nullptr;   // counts per top row for the table's sort
  size_t rows_cap = 0;
};
Scratch g_scratch;

template <typename T>
bool grow(T *&p, size_t n) {
  if (n > SIZE_MAX / sizeof(T)) return false;
  void *q = std::realloc(p, n * sizeof(T));
  if (!q) return false;
  p = static_cast<T *>(q);
  return true;
}

bool ensure_scratch(size_t n) {
  Scratch &s = g_scratch;
  if (n <= s.cap) return true;
  if (!grow(s.edges, n) || !grow(s.unsorted, n) || !grow(s.active, n) || !grow(s.spare, n) ||
      !grow(s.fresh, n + 1) || !grow(s.spans, n))
    return false;
  s.cap = n;
  return true;
}

bool ensure_rows(size_t n) {
  Scratch &s = g_scratch;
  if (n <= s.rows_cap) return true;
  if (!grow(s.rows, n)) return false;
  s.rows_cap = n;
  return true;
}

// Rounds 16.16 to the nearest integer by adding the top fraction bit: 98304, which is 1.5, gives 1
// + 1 = 2.
inline int to_int(int64_t v) { return static_cast<int>((v >> 16) + ((v & 32768) >> 15)); }

// The span between two consecutive crossings, as hlineColor receives it.
inline int span_start(int64_t a) { return static_cast<int16_t>(to_int(a + 1)); }
inline int span_end(int64_t b) { return static_cast<int16_t>(to_int(b - 1)); }

// Builds the edge table of the edges that reach rows first..last, sorted by
// their first row drawn (a counting sort over the rows). Returns the number
// of edges, or -1 when memory runs out.
int build_edge_table(const int16_t *vx, const int16_t *vy, int n, int first, int last) {
  Scratch &s = g_scratch;
  int ne = 0;
  for (int i = 0; i < n; ++i) {
    const int a = i == 0 ? n - 1 : i - 1, b = i;
    int y1 = vy[a], y2 = vy[b], x1 = vx[a], x2 = vx[b];
    if (y1 == y2) continue;
    if (y1 > y2) {
      std::swap(y1, y2);
      std::swap(x1, x2);
    }
    if (y2 < first || y1 > last) continue;
    s.unsorted[ne++] = Edge{x1, y1, x2, y2};
  }
  const size_t nrows = static_cast<size_t>(last - first) + 2;
  if (nrows > 8 * static_cast<size_t>(ne) + 1024) {
    // Few edges over many rows: a comparison sort is cheaper than the counts.
    std::copy(s.unsorted, s.unsorted + ne, s.edges);
    std::sort(s.edges, s.edges + ne, [&](const Edge &p, const Edge &q) {
      return std::max(p.y1, first) < std::max(q.y1, first);
    });
    return ne;
  }
  if (!ensure_rows(nrows)) return -1;
  std::fill(s.rows, s.rows + nrows, 0);
  for (int i = 0; i < ne; ++i) ++s.rows[std::max(s.unsorted[i].y1, first) - first + 1];
  for (size_t r = 1; r < nrows; ++r) s.rows[r] += s.rows[r - 1];
  for (int i = 0; i < ne; ++i) s.edges[s.rows[std::max(s.unsorted[i].y1, first) - first]++] = s.unsorted[i];
  return ne;
}

// Walks the rows of a polygon, calling row(y, active, count) with the
// crossings of each row in ascending order. Rows outside [row_lo, row_hi]
// are skipped: nothing there can be drawn. Returns -1 when memory runs out,
// else the OR of the row results.
template <typename Row>
int scan_polygon(const int16_t *vx, const int16_t *vy, int n, int row_lo, int row_hi, Row row) {
  if (!ensure_scratch(static_cast<size_t>(n))) return -1;
  int miny = vy[0], maxy = vy[0];
  for (int i = 1; i < n; ++i) {
    miny = std::min<int>(miny, vy[i]);
    maxy = std::max<int>(maxy, vy[i]);
  }
  const int first = std::max(miny, row_lo), last = std::min(maxy, row_hi);
  if (first > last) return 0;
  const int ne = build_edge_table(vx, vy, n, first, last);
  if (ne < 0) return -1;
  Scratch &s = g_scratch;
  Active *act = s.active, *spare = s.spare, *fresh = s.fresh;
  int na = 0, next = 0, result = 0;
  for (int y = first; y <= last; ++y) {
    // An edge's last row counts only on the polygon's last row.
    const bool last_row = y == maxy;
    int nf = 0;
    for (; next < ne && std::max(s.edges[next].y1, first) <= y; ++next) {
      const Edge &e = s.edges[next];
      if (e.y2 < y || (e.y2 == y && !last_row)) continue;
      Active &a = fresh[nf++];
      const int32_t dy = e.y2 - e.y1;
      a.dy = static_cast<uint16_t>(dy);
      a.dx = e.x2 - e.x1;
      const int32_t step = 65536 / dy;
      a.rem = static_cast<uint16_t>(65536 % dy);
      a.xstep = static_cast<int64_t>(step) * a.dx;
      a.x = static_cast<int64_t>(65536) * e.x1;
      a.r = 0;
      if (e.y1 < y) {  // begins above the first row drawn
        const int64_t t = static_cast<int64_t>(65536) * (y - e.y1);
        a.r = static_cast<int32_t>(t % dy);
        a.x += (t / dy) * a.dx;
      }
      a.y2 = static_cast<int16_t>(e.y2);
    }
    sort_by_x(fresh, nf);
    fresh[nf].x = INT64_MAX;  // ends the merge below
    // Every edge stepped on to this row and copied to the other list, the
    // ones that ended left out and the fresh ones merged in on the way. An
    // edge stays while its bottom row is below this one, or is this one on
    // the polygon's last row.
    const int stays_below = last_row ? y - 1 : y;
    const Active *f = fresh, *const fend = fresh + nf;
    Active *out = spare;
    for (const Active *in = act, *const end = act + na; in != end; ++in) {
      Active a = *in;
      step_row(a);
      while (f->x < a.x) *out++ = *f++;
      *out = a;
      out += a.y2 > stays_below;
    }
    while (f != fend) *out++ = *f++;
    std::swap(act, spare);
    na = static_cast<int>(out - act);
    // Edges that crossed between the rows are out of order.
    sort_by_x(act, na);
    result |= row(y, act, na);
  }
  return result;
}

// Calls span(xa, xb, y) for each pair of crossings of a row, as the spans
// hlineColor would be given.
template <typename Span>
struct EachSpan {
  Span span;
  int operator()(int y, const Active *a, int n) {
    int r = 0;
    for (int k = 0; k + 1 < n; k += 2) r |= span(span_start(a[k].x), span_end(a[k + 1].x), y);
    return r;
  }
};
template <typename Span>
EachSpan<Span> each_span(Span span) {
  return EachSpan<Span>{span};
}

// Opaque rows: each pair of crossings clipped as hlineColor clips it, the
// row's spans stored by the span kernel in one call.
struct OpaqueRows {
  uint8_t *pixels;
  intptr_t pitch;
  int bpp, left, right;
  uint32_t value;
  int operator()(int y, const Active *a, int n) const {
    SpanAt *spans = g_scratch.spans;
    int m = 0;
    for (int k = 0; k + 1 < n; k += 2) {
      const int xa = span_start(a[k].x), xb = span_end(a[k + 1].x);
      const int lo = std::max(std::min(xa, xb), left), hi = std::min(std::max(xa, xb), right);
      spans[m].offset = static_cast<intptr_t>(lo) * bpp;
      spans[m].n = hi - lo + 1;
      m += hi >= lo;
    }
    zyndraw::fill_spans(pixels + y * pitch, spans, m, bpp, value);
    return 0;
  }
};

// One row of texture from xa up to (not including) xb.
int textured_span(ZYN_Surface *dst, int x1, int x2, int y, ZYN_Surface *texture, int tdx,
                  int tdy) {
  zyndraw::Clip c = zyndraw::clip_of(dst);
  if ((x1 < c.left && x2 < c.left) || (x1 > c.right && x2 > c.right) || y < c.top ||
      y > c.bottom)
    return 0;
  if (x1 > x2) std::swap(x1, x2);
  x1 = std::max(x1, c.left);
  x2 = std::min(x2, c.right);
  int w = x2 - x1;
  if (w < 0) return 0;
  const int64_t tw = texture->w, th = texture->h;
  // The remainder takes the sign of the dividend, so negative values are lifted by one period: x1
  // = 5, tdx = 10 and tw = 8 give -5, then 3.
  int64_t col = (static_cast<int64_t>(x1) - tdx) % tw;
  if (col < 0) col += tw;
  int64_t row = (static_cast<int64_t>(y) + tdy) % th;
  if (row < 0) row += th;
  auto strip = [&](int64_t sx, int64_t width, int64_t at) {
    ZYN_Rect from = {static_cast<int16_t>(sx), static_cast<int16_t>(row),
                     static_cast<uint16_t>(width), 1};
    ZYN_Rect to = {static_cast<int16_t>(at), static_cast<int16_t>(y), 0, 0};
    ZYN_UpperBlit(texture, &from, dst, &to);
  };
  if (w <= tw - col) {
    strip(col, w, x1);
  } else {
    // The first strip runs to the texture's right edge, and the rest start at column 0: tw = 8,
    // col = 3 and w = 20 give strips of 5, 8 and 7.
    int64_t done = tw - col;
    strip(col, done, x1);
    while (done < w) {
      int64_t width = std::min<int64_t>(tw, w - done);
      strip(0, width, x1 + done);
      done += width;
    }
  }
  return 0;
}

}  // namespace

using namespace zyndraw;

extern "C" int filledPolygonColor(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                                  uint32_t color) {
  if (!dst || !vx || !vy || n < 3) return -1;
  if (!ensure_scratch(static_cast<size_t>(n))) return -1;
  if (nothing_to_draw(dst)) return 0;
  Clip c = clip_of(dst);
  SpanWriter span(dst, color);
  if (span.begin() < 0) return -1;
  int r;
  if ((color & 0xFF) == 255) {
    const OpaqueRows rows{static_cast<uint8_t *>(dst->pixels), dst->pitch, dst->format->bytes_per_pixel,
                          c.left, c.right, map_color(dst, color)};
    r = scan_polygon(vx, vy, n, c.top, c.bottom, rows);
  } else {
    r = scan_polygon(vx, vy, n, c.top, c.bottom, each_span([&](int xa, int xb, int y) {
                       return span(static_cast<int16_t>(xa), static_cast<int16_t>(xb),
                                   static_cast<int16_t>(y));
                     }));
  }
  span.end();
  return r;
}

extern "C" int filledPolygonRGBA(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                                 uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return filledPolygonColor(dst, vx, vy, n, pack_rgba(r, g, b, a));
}

extern "C" int texturedPolygon(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                               ZYN_Surface *texture, int texture_dx, int texture_dy) {
  if (!dst || !vx || !vy || n < 3) return -1;
  // An empty texture has nothing to repeat.
  if (!texture || texture->w <= 0 || texture->h <= 0) return -1;
  if (!ensure_scratch(static_cast<size_t>(n))) return -1;
  int minx = vx[0], maxx = vx[0], miny = vy[0], maxy = vy[0];
  for (int i = 1; i < n; ++i) {
    minx = std::min<int>(minx, vx[i]);
    maxx = std::max<int>(maxx, vx[i]);
    miny = std::min<int>(miny, vy[i]);
    maxy = std::max<int>(maxy, vy[i]);
  }
  if (maxx < 0 || minx > dst->w || maxy < 0 || miny > dst->h) return 0;
  if (nothing_to_draw(dst)) return 0;
  Clip c = clip_of(dst);
  int r = scan_polygon(vx, vy, n, c.top, c.bottom, each_span([&](int xa, int xb, int y) {
                         return textured_span(dst, xa, xb, y, texture, texture_dx, texture_dy);
                       }));
  return r < 0 ? -1 : 0;
}
