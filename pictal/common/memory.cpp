// The memory manager: two pools of small objects carved from chunks and of
// large objects, two-dimensional arrays, and whole-image virtual arrays.
// There is no backing store: every virtual array is held in memory, and the
// limit in max_memory (from "JPEGMEM" or the caller) is enforced on every
// request, so an oversized image fails cleanly instead of exhausting memory.
#include <stdlib.h>

#include "pictal/common/internal.h"

// Serves the codec's allocations through function pointers that memory_create installs in
// obj->memory. Small requests share chunks, large ones get a chunk each, and both hang on per-pool
// lists that release_pool frees in one go; no single object can be given back. Row arrays combine
// the two: the pointer list is small, the rows are large. Virtual arrays need three steps in
// order: registering records the dimensions, materialize_arrays allocates the rows, and the window
// calls then hand out row ranges. total_allocated is the shared tally that over_limit checks.
struct jpeg_virtual_sample_array_s {
  jpeg_sample_array rows;  // null until materialized
  uint32_t total_rows;
  uint32_t per_row;        // samples per row
  uint32_t max_access;
  uint32_t rows_in_mem;
  uint32_t rows_per_chunk;
  uint32_t first_row;      // first row held in memory
  // Rows below this index have been handed out for writing; rows from here up hold no defined data
  // yet.
  uint32_t first_unwritten;
  jpeg_boolean pre_zero;
  jpeg_boolean dirty;
  jpeg_boolean backing_open;
  jpeg_virtual_sample_array_s *next;
};

// Counterpart of the sample array with sizes counted in blocks. The templates register_array and
// window serve both types, so the field names they use must stay the same in the two structs.
struct jpeg_virtual_block_array_s {
  jpeg_block_array rows;
  uint32_t total_rows;
  uint32_t per_row;        // blocks per row
  uint32_t max_access;
  uint32_t rows_in_mem;
  uint32_t rows_per_chunk;
  uint32_t first_row;
  uint32_t first_unwritten;
  jpeg_boolean pre_zero;
  jpeg_boolean dirty;
  jpeg_boolean backing_open;
  jpeg_virtual_block_array_s *next;
};

namespace pictal {
namespace {

constexpr uint64_t kMaxChunk = 1000000000;
constexpr uint64_t kHeader = 24;
// A multiple of 8, so rounding an accepted size up to 8 cannot push it past the limit.
constexpr uint64_t kMaxRequest = kMaxChunk - kHeader;  // 999999976
constexpr int kPools = 2;

// Sits directly in front of the memory it describes. used + left stays equal to the usable size
// for the chunk's whole life, which is how release_pool knows what to take off total_allocated.
struct PoolHeader {
  PoolHeader *next;
  uint64_t used;
  uint64_t left;
};
static_assert(sizeof(PoolHeader) == kHeader, "pool header is 24 bytes");

struct Manager {
  // Must stay the first member: mgr casts obj->memory to Manager, and destroy passes that same
  // pointer to free.
  jpeg_memory_manager pub;
  PoolHeader *small_list[kPools];
  PoolHeader *large_list[kPools];
  jpeg_virtual_sample_array_s *sample_arrays;
  jpeg_virtual_block_array_s *block_arrays;
  uint64_t total_allocated;
  // Side result of the latest new_rows call, overwritten by the next one.
  uint32_t last_rows_per_chunk;
};

// Spare bytes added to a pool's first small chunk, and below to later ones, so that following
// requests fit without another malloc.
const uint64_t first_slop[kPools] = {1600, 16000};
const uint64_t extra_slop[kPools] = {0, 5000};

Manager *mgr(jpeg_common *obj) { return reinterpret_cast<Manager *>(obj->memory); }

void check_pool(jpeg_common *obj, int32_t pool) {
  if (pool < 0 || pool >= kPools) fail(obj, M_BAD_POOL, pool);
}

// The system layer: the C heap, limited by max_memory when it is set.
bool over_limit(Manager *m, uint64_t more) {
  int32_t limit = m->pub.max_memory;
  // A limit of zero or less means unlimited. Exactly reaching the limit is still allowed.
  return limit > 0 && m->total_allocated + more > static_cast<uint64_t>(limit);
}

void *sys_alloc(Manager *m, uint64_t size) {
  if (over_limit(m, size) || size > SIZE_MAX) return nullptr;
  return malloc(static_cast<size_t>(size));
}

// First fit: takes the first chunk with enough room, or appends a new one at the tail. The memory
// is not cleared. A zero size is accepted but reserves nothing, so the next request may get the
// same address.
void *new_small(jpeg_common *obj, int32_t pool, uint64_t size) {
  Manager *m = mgr(obj);
  if (size > kMaxRequest) fail(obj, M_OUT_OF_MEMORY, 1);
  // Keeps used a multiple of 8; with the 24-byte header, every returned pointer is therefore
  // 8-byte aligned, but no stricter alignment is assured.
  size = (size + 7) & ~uint64_t(7);
  check_pool(obj, pool);
  PoolHeader *prev = nullptr;
  PoolHeader *hdr = m->small_list[pool];
  while (hdr && hdr->left < size) {
    prev = hdr;
    hdr = hdr->next;
  }
  if (!hdr) {
    uint64_t slop = prev ? extra_slop[pool] : first_slop[pool];
    // Keeps header, request and slop together within kMaxChunk.
    if (slop > kMaxRequest - size) slop = kMaxRequest - size;
    for (;;) {
      hdr = static_cast<PoolHeader *>(sys_alloc(m, kHeader + size + slop));
      if (hdr) break;
      // Under memory pressure, retry with less spare room before giving up. A slop of 1600 is
      // tried as 1600, 800, 400, 200, 100 and 50, then fails at 25; a slop of 0 fails after the
      // first try.
      slop /= 2;
      if (slop < 50) fail(obj, M_OUT_OF_MEMORY, 2);
    }
    m->total_allocated += kHeader + size + slop;
    hdr->next = nullptr;
    hdr->used = 0;
    hdr->left = size + slop;
    if (prev)
      prev->next = hdr;
    else
      m->small_list[pool] = hdr;
  }
  char *p = reinterpret_cast<char *>(hdr + 1) + hdr->used;
  hdr->used += size;
  hdr->left -= size;
  return p;
}

// Gives each request its own chunk, without slop, and pushes it on the front of the list, so no
// search is needed. The contents are uninitialized.
void *new_large(jpeg_common *obj, int32_t pool, uint64_t size) {
  Manager *m = mgr(obj);
  if (size > kMaxRequest) fail(obj, M_OUT_OF_MEMORY, 3);
  size = (size + 7) & ~uint64_t(7);
  check_pool(obj, pool);
  PoolHeader *hdr = static_cast<PoolHeader *>(sys_alloc(m, kHeader + size));
  if (!hdr) fail(obj, M_OUT_OF_MEMORY, 4);
  m->total_allocated += kHeader + size;
  hdr->next = m->large_list[pool];
  // The whole size counts as used and nothing as left, so release_pool can apply the same sum to
  // small and large chunks.
  hdr->used = size;
  hdr->left = 0;
  m->large_list[pool] = hdr;
  return hdr + 1;
}

// Rows of `row_bytes` each, in contiguous runs of at most rows-per-chunk.
void **new_rows(jpeg_common *obj, int32_t pool, uint64_t row_bytes, uint32_t rows) {
  Manager *m = mgr(obj);
  // Zero-width rows would divide by zero, so they are treated as if any number fits. With rows of
  // 300000000 bytes, 999999976 / 300000000 gives 3 per chunk, and 7 rows become runs of 3, 3 and
  // 1.
  uint64_t per_chunk = row_bytes ? kMaxRequest / row_bytes : kMaxRequest;
  // A single row is larger than the biggest request, and rows are not split across chunks.
  if (per_chunk == 0) fail(obj, M_WIDTH_OVERFLOW);
  // After this clamp the value fits in 32 bits, which the next cast relies on.
  if (per_chunk > rows) per_chunk = rows;
  m->last_rows_per_chunk = static_cast<uint32_t>(per_chunk);
  void **list = static_cast<void **>(new_small(obj, pool, uint64_t(rows) * sizeof(void *)));
  uint32_t row = 0;
  while (row < rows) {
    uint64_t run = per_chunk;
    if (run > rows - row) run = rows - row;
    char *work = static_cast<char *>(new_large(obj, pool, run * row_bytes));
    for (uint64_t i = 0; i < run; i++) {
      list[row++] = work;
      work += row_bytes;
    }
  }
  return list;
}

jpeg_sample_array new_sample_rows(jpeg_common *obj, int32_t pool, uint32_t samples,
                                  uint32_t rows) {
  return reinterpret_cast<jpeg_sample_array>(new_rows(obj, pool, samples, rows));
}

jpeg_block_array new_block_rows(jpeg_common *obj, int32_t pool, uint32_t blocks,
                                uint32_t rows) {
  return reinterpret_cast<jpeg_block_array>(
      new_rows(obj, pool, uint64_t(blocks) * sizeof(jpeg_block), rows));
}

// Only records the request; rows stays null until materialize_arrays, and window refuses the array
// until then. The record lives in the image pool, so the handle dies when that pool is released.
template <typename A>
A *register_array(jpeg_common *obj, int32_t pool, jpeg_boolean pre_zero, uint32_t per_row,
                  uint32_t rows, uint32_t max_access, A **list) {
  if (pool != JPEG_POOL_IMAGE) fail(obj, M_BAD_POOL, pool);
  A *a = static_cast<A *>(new_small(obj, pool, sizeof(A)));
  memset(a, 0, sizeof(A));
  a->total_rows = rows;
  a->per_row = per_row;
  a->max_access = max_access;
  a->pre_zero = pre_zero;
  a->next = *list;
  *list = a;
  return a;
}

jpeg_virtual_sample_array register_sample_array(jpeg_common *obj, int32_t pool,
                                                jpeg_boolean pre_zero, uint32_t samples,
                                                uint32_t rows, uint32_t max_access) {
  return register_array(obj, pool, pre_zero, samples, rows, max_access,
                        &mgr(obj)->sample_arrays);
}

jpeg_virtual_block_array register_block_array(jpeg_common *obj, int32_t pool,
                                              jpeg_boolean pre_zero, uint32_t blocks,
                                              uint32_t rows, uint32_t max_access) {
  return register_array(obj, pool, pre_zero, blocks, rows, max_access,
                        &mgr(obj)->block_arrays);
}

// Allocates the arrays that have no rows yet and leaves earlier ones alone, so it can be called
// again after more registrations. The first loops add up the demand, the later ones check it
// against the limit and allocate.
void materialize_arrays(jpeg_common *obj) {
  Manager *m = mgr(obj);
  uint64_t window_sum = 0, whole_sum = 0;
  for (auto *a = m->sample_arrays; a; a = a->next)
    if (!a->rows) {
      window_sum += uint64_t(a->max_access) * a->per_row;
      whole_sum += uint64_t(a->total_rows) * a->per_row;
    }
  for (auto *a = m->block_arrays; a; a = a->next)
    if (!a->rows) {
      window_sum += uint64_t(a->max_access) * a->per_row * sizeof(jpeg_block);
      whole_sum += uint64_t(a->total_rows) * a->per_row * sizeof(jpeg_block);
    }
  // Nothing is pending, or what is pending has no size; this also keeps the division below from
  // dividing by zero.
  if (window_sum == 0) return;
  // How much the system layer can give: everything when there is no limit,
  // otherwise what is left under the limit.
  uint64_t avail = whole_sum;
  if (m->pub.max_memory > 0) {
    uint64_t limit = static_cast<uint64_t>(m->pub.max_memory);
    avail = limit > m->total_allocated ? limit - m->total_allocated : 0;
  }
  // Number of max_access-high windows that the available memory could hold for all pending arrays
  // together. For one array of 100 rows of 1000 samples with max_access 8, a window is 8000 bytes;
  // with 50000 available this gives 6, while the array needs 13, so it is refused.
  uint64_t max_windows = avail >= whole_sum ? UINT64_MAX : avail / window_sum;
  // An array that fits in one window is let through even when memory looks short; sys_alloc then
  // has the last word.
  if (max_windows < 1) max_windows = 1;
  for (auto *a = m->sample_arrays; a; a = a->next) {
    if (a->rows) continue;
    uint64_t need = a->max_access ? div_round_up64(a->total_rows, a->max_access) : 0;
    if (need > max_windows) fail(obj, M_NO_BACKING_STORE);
    a->rows_in_mem = a->total_rows;
    a->rows = new_sample_rows(obj, JPEG_POOL_IMAGE, a->per_row, a->rows_in_mem);
    // Must be read before the next array is allocated, since new_rows overwrites it.
    a->rows_per_chunk = m->last_rows_per_chunk;
    a->first_row = 0;
    a->first_unwritten = 0;
    a->dirty = 0;
  }
  for (auto *a = m->block_arrays; a; a = a->next) {
    if (a->rows) continue;
    uint64_t need = a->max_access ? div_round_up64(a->total_rows, a->max_access) : 0;
    if (need > max_windows) fail(obj, M_NO_BACKING_STORE);
    a->rows_in_mem = a->total_rows;
    a->rows = new_block_rows(obj, JPEG_POOL_IMAGE, a->per_row, a->rows_in_mem);
    a->rows_per_chunk = m->last_rows_per_chunk;
    a->first_row = 0;
    a->first_unwritten = 0;
    a->dirty = 0;
  }
}

// Returns row pointers for rows first to first + count - 1, indexed from 0 by the caller. At most
// max_access rows can be asked for at once. Rows count as written as soon as a writable window is
// handed out, not when they are filled.
template <typename A, typename R>
R window(jpeg_common *obj, A *a, uint32_t first, uint32_t count, jpeg_boolean writable,
         uint64_t row_bytes) {
  // Computed in 64 bits so that a large first plus count cannot wrap around and pass the range
  // check.
  uint64_t end = uint64_t(first) + count;
  if (end > a->total_rows || count > a->max_access || !a->rows)
    fail(obj, M_BAD_VIRTUAL_ACCESS);
  if (first < a->first_row || end > uint64_t(a->first_row) + a->rows_in_mem) {
    // Every array is held whole, so this cannot happen without a backing store.
    fail(obj, M_VIRTUAL_BUG);
  }
  if (end > a->first_unwritten) {
    uint32_t prep;
    if (first > a->first_unwritten) {
      // Writing must not leave a gap of undefined rows, so a writable window has to start at or
      // below first_unwritten.
      if (writable) fail(obj, M_BAD_VIRTUAL_ACCESS);
      prep = first;
    } else {
      // Only the new rows need preparing. With first_unwritten at 8, a writable window of rows 4
      // to 11 moves it to 12 and clears rows 8 to 11 if pre_zero is set; rows 4 to 7 keep their
      // data.
      prep = a->first_unwritten;
    }
    if (writable) a->first_unwritten = static_cast<uint32_t>(end);
    if (a->pre_zero) {
      for (uint64_t r = prep; r < end; r++)
        memset(a->rows[r - a->first_row], 0, static_cast<size_t>(row_bytes));
    } else if (!writable) {
      // Reading rows never written is an error unless pre_zero gives them a defined value.
      fail(obj, M_BAD_VIRTUAL_ACCESS);
    }
  }
  if (writable) a->dirty = 1;
  return a->rows + (first - a->first_row);
}

jpeg_sample_array window_sample_array(jpeg_common *obj, jpeg_virtual_sample_array a,
                                      uint32_t first, uint32_t count, jpeg_boolean writable) {
  return window<jpeg_virtual_sample_array_s, jpeg_sample_array>(obj, a, first, count, writable,
                                                                a->per_row);
}

jpeg_block_array window_block_array(jpeg_common *obj, jpeg_virtual_block_array a,
                                    uint32_t first, uint32_t count, jpeg_boolean writable) {
  return window<jpeg_virtual_block_array_s, jpeg_block_array>(
      obj, a, first, count, writable, uint64_t(a->per_row) * sizeof(jpeg_block));
}

void release_pool(jpeg_common *obj, int32_t pool) {
  Manager *m = mgr(obj);
  check_pool(obj, pool);
  if (pool == JPEG_POOL_IMAGE) {
    for (auto *a = m->sample_arrays; a; a = a->next) a->backing_open = 0;
    for (auto *a = m->block_arrays; a; a = a->next) a->backing_open = 0;
    // The records live in the image pool's small chunks, so the lists must be visited and emptied
    // before those chunks are freed.
    m->sample_arrays = nullptr;
    m->block_arrays = nullptr;
  }
  PoolHeader *h = m->large_list[pool];
  m->large_list[pool] = nullptr;
  while (h) {
    // The link is inside the chunk, so it has to be read before free.
    PoolHeader *next = h->next;
    m->total_allocated -= kHeader + h->used + h->left;
    free(h);
    h = next;
  }
  h = m->small_list[pool];
  m->small_list[pool] = nullptr;
  while (h) {
    PoolHeader *next = h->next;
    m->total_allocated -= kHeader + h->used + h->left;
    free(h);
    h = next;
  }
}

// The manager came straight from malloc, not from a pool, so it is freed last, once its lists have
// been released.
void destroy(jpeg_common *obj) {
  for (int pool = kPools - 1; pool >= 0; pool--) release_pool(obj, pool);
  free(obj->memory);
  obj->memory = nullptr;
}

// "JPEGMEM": thousands of bytes, or millions with a following m or M.
int32_t parse_memory_limit(const char *text, bool *ok) {
  *ok = false;
  if (!text) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t') p++;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits past about 2^40 are consumed but ignored. The value stays below 1.1e13, so even the
    // factor of 1000000 below fits in 64 bits.
    if (v < (uint64_t(1) << 40)) v = v * 10 + uint64_t(*p - '0');
    p++;
  }
  if (*p == 'm' || *p == 'M') v *= 1000;
  // "5" gives 5000 and "20M" gives 20000000. Text after the number is ignored.
  v *= 1000;
  *ok = true;
  // Negative values parse successfully but mean no limit, the same as 0.
  if (neg) return 0;
  // "3000M" is 3000000000, too big for the signed field, and becomes 2147483647.
  return v > uint64_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

int32_t memory_limit_from_text(const char *text, bool *ok) { return parse_memory_limit(text, ok); }

// Includes headers, unused slop and the manager itself; 0 before creation and after destroy.
uint64_t memory_in_use(jpeg_common *obj) {
  return obj->memory ? mgr(obj)->total_allocated : 0;
}

void memory_create(jpeg_common *obj) {
  // If the malloc below fails, jpeg_destroy finds null here and has nothing to free.
  obj->memory = nullptr;
  Manager *m = static_cast<Manager *>(malloc(sizeof(Manager)));
  if (!m) fail(obj, M_OUT_OF_MEMORY, 0);
  memset(m, 0, sizeof *m);
  m->pub.new_small = new_small;
  m->pub.new_large = new_large;
  m->pub.new_sample_rows = new_sample_rows;
  m->pub.new_block_rows = new_block_rows;
  m->pub.register_sample_array = register_sample_array;
  m->pub.register_block_array = register_block_array;
  m->pub.materialize_arrays = materialize_arrays;
  m->pub.window_sample_array = window_sample_array;
  m->pub.window_block_array = window_block_array;
  m->pub.release_pool = release_pool;
  m->pub.destroy = destroy;
  m->pub.max_chunk = static_cast<int32_t>(kMaxChunk);
  m->pub.max_memory = 0;
  // The manager's own size counts toward the limit.
  m->total_allocated = sizeof(Manager);
  obj->memory = &m->pub;
  bool ok;
  int32_t limit = parse_memory_limit(getenv("JPEGMEM"), &ok);
  if (ok) m->pub.max_memory = limit;
}

}  // namespace pictal
