// Scan-line filling of polygons, plain and textured. The edge table is sorted
// once by top row; edges enter an active list as the rows reach them, and
// each row's crossings are 16.16 fixed point, stepped from row to row in 64
// bits so that tall, wide edges cannot overflow.
#include <algorithm>
#include <cstdlib>

#include "zyndraw/draw_internal.h"

namespace {

struct Edge {
  int x1, y1, x2, y2;  // y1 < y2
};

// An edge crossing the rows: its crossing at row y is
// floor(65536 * (y - y1) / (y2 - y1)) * (x2 - x1) + 65536 * x1, with the
// quotient carried from row to row (whole part and remainder) instead of
// divided anew.
struct Active {
  int64_t x;          // the crossing at the current row
  int64_t q, r;       // quotient and remainder for the next row
  int64_t step, rem;  // 65536 / (y2 - y1) and 65536 % (y2 - y1)
  int64_t dy, dx, base;
  int y1, y2;
};

// The crossing at the row the quotient stands for, then one row on.
inline void cross_and_step(Active &a) {
  a.x = a.q * a.dx + a.base;
  a.q += a.step;
  a.r += a.rem;
  if (a.r >= a.dy) {
    ++a.q;
    a.r -= a.dy;
  }
}

// An active edge's crossing at the current row, with its number.
struct Key {
  int64_t x;
  int id, y2;
};

// Insertion sort by crossing: the active list stays in crossing order from
// row to row except where edges cross, so this is close to one pass.
inline void sort_by_x(Key *v, int n) {
  for (int i = 1; i < n; ++i) {
    if (v[i - 1].x <= v[i].x) continue;
    const Key k = v[i];
    int j = i;
    for (; j > 0 && v[j - 1].x > k.x; --j) v[j] = v[j - 1];
    v[j] = k;
  }
}

// The crossing buffer shared by the fills; it only grows.
int64_t *g_ints = nullptr;
size_t g_ints_cap = 0;

bool ensure_ints(size_t n) {
  if (n <= g_ints_cap) return true;
  void *p = std::realloc(g_ints, n * sizeof(int64_t));
  if (!p) return false;
  g_ints = static_cast<int64_t *>(p);
  g_ints_cap = n;
  return true;
}

inline int to_int(int64_t v) { return static_cast<int>((v >> 16) + ((v & 32768) >> 15)); }

// Walks the rows of a polygon, calling span(xa, xb, y) for every pair of
// crossings. Rows outside [row_lo, row_hi] are skipped: nothing there can be
// drawn. Returns -1 when memory runs out, else the OR of the span results.
template <typename Span>
int scan_polygon(const int16_t *vx, const int16_t *vy, int n, int row_lo, int row_hi, Span span) {
  if (!ensure_ints(static_cast<size_t>(n))) return -1;
  int miny = vy[0], maxy = vy[0];
  for (int i = 1; i < n; ++i) {
    miny = std::min<int>(miny, vy[i]);
    maxy = std::max<int>(maxy, vy[i]);
  }
  Edge *edges = static_cast<Edge *>(std::malloc(sizeof(Edge) * static_cast<size_t>(n)));
  Active *pool = static_cast<Active *>(std::malloc(sizeof(Active) * static_cast<size_t>(n)));
  Key *lists = static_cast<Key *>(std::malloc(sizeof(Key) * static_cast<size_t>(n) * 3));
  if (!edges || !pool || !lists) {
    std::free(edges);
    std::free(pool);
    std::free(lists);
    return -1;
  }
  // The numbers of the active edges in crossing order, of the ones entering
  // at this row, and room for merging the two; pool[e] is edge e's state.
  Key *active = lists, *fresh = lists + n, *merged = lists + 2 * n;
  int ne = 0;
  for (int i = 0; i < n; ++i) {
    int a = i == 0 ? n - 1 : i - 1, b = i;
    int y1 = vy[a], y2 = vy[b], x1 = vx[a], x2 = vx[b];
    if (y1 == y2) continue;
    if (y1 > y2) {
      std::swap(y1, y2);
      std::swap(x1, x2);
    }
    edges[ne++] = Edge{x1, y1, x2, y2};
  }
  std::stable_sort(edges, edges + ne, [](const Edge &p, const Edge &q) { return p.y1 < q.y1; });
  int first = std::max(miny, row_lo), last = std::min(maxy, row_hi);
  int next = 0, nactive = 0, result = 0;
  auto by_x = [](const Key &p, const Key &q) { return p.x < q.x; };
  for (int y = first; y <= last; ++y) {
    int keep = 0;
    for (int k = 0; k < nactive; ++k) {
      if (active[k].y2 < y) continue;  // finished
      Active &a = pool[active[k].id];
      cross_and_step(a);
      active[keep++] = Key{a.x, active[k].id, a.y2};
    }
    nactive = keep;
    sort_by_x(active, nactive);
    int nfresh = 0;
    while (next < ne && edges[next].y1 <= y) {
      const int id = next++;
      const Edge &e = edges[id];
      if (e.y2 < y) continue;  // ended above the first row drawn
      Active &a = pool[id];
      a.dy = e.y2 - e.y1;
      a.dx = e.x2 - e.x1;
      a.base = static_cast<int64_t>(65536) * e.x1;
      a.step = 65536 / a.dy;
      a.rem = 65536 % a.dy;
      const int64_t t = static_cast<int64_t>(65536) * (y - e.y1);
      a.q = t / a.dy;
      a.r = t % a.dy;
      a.y1 = e.y1;
      a.y2 = e.y2;
      cross_and_step(a);
      fresh[nfresh++] = Key{a.x, id, a.y2};
    }
    if (nfresh) {
      sort_by_x(fresh, nfresh);
      std::merge(active, active + nactive, fresh, fresh + nfresh, merged, by_x);
      std::swap(active, merged);
      nactive += nfresh;
    }
    // The crossings of this row, in order: an edge's last row counts only
    // on the polygon's last row.
    int ints = 0;
    for (int k = 0; k < nactive; ++k)
      if (y < active[k].y2 || (y == maxy && y > pool[active[k].id].y1)) g_ints[ints++] = active[k].x;
    for (int k = 0; k + 1 < ints; k += 2)
      result |= span(to_int(g_ints[k] + 1), to_int(g_ints[k + 1] - 1), y);
  }
  std::free(lists);
  std::free(pool);
  std::free(edges);
  return result;
}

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
  if (!ensure_ints(static_cast<size_t>(n))) return -1;
  if (nothing_to_draw(dst)) return 0;
  Clip c = clip_of(dst);
  SpanWriter span(dst, color);
  if (span.begin() < 0) return -1;
  int r = scan_polygon(vx, vy, n, c.top, c.bottom, [&](int xa, int xb, int y) {
    return span(static_cast<int16_t>(xa), static_cast<int16_t>(xb), static_cast<int16_t>(y));
  });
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
  if (!ensure_ints(static_cast<size_t>(n))) return -1;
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
  int r = scan_polygon(vx, vy, n, c.top, c.bottom, [&](int xa, int xb, int y) {
    return textured_span(dst, xa, xb, y, texture, texture_dx, texture_dy);
  });
  return r < 0 ? -1 : 0;
}
