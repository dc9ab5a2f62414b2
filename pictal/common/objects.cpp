// Creating, aborting and destroying the codec objects; table allocation and
// the small shared routines.
#include "pictal/common/internal.h"

namespace pictal {

// Takes codec objects through their life cycle and supplies plain copy and clear helpers. Creation
// checks the caller's version and struct size, clears the object and attaches a memory manager.
// Abort releases only the image pool and returns the object to its start state, while destroy
// frees the manager too. Tables come from the permanent pool, so they outlive an abort and go with
// destroy.
void copy_sample_rows(jpeg_sample_array src, int32_t src_row, jpeg_sample_array dst,
                      int32_t dst_row, int32_t rows, uint32_t samples) {
  for (int32_t i = 0; i < rows; i++) memcpy(dst[dst_row + i], src[src_row + i], samples);
}

void copy_block_row(const jpeg_block *src, jpeg_block *dst, uint32_t count) {
  memcpy(dst, src, size_t(count) * sizeof(jpeg_block));
}

void zero_bytes(void *p, size_t n) { memset(p, 0, n); }

}  // namespace pictal

using namespace pictal;

extern "C" void jpeg_CreateCompress(jpeg_compressor *c, int32_t version, uint64_t size) {
  // Set before the checks, so that jpeg_destroy is harmless after a failed creation.
  c->memory = nullptr;
  if (version != JPEG_VERSION_NUMBER) fail(c, M_BAD_VERSION, JPEG_VERSION_NUMBER, version);
  if (size != compressor_size)
    fail(c, M_BAD_STRUCT_SIZE, static_cast<int32_t>(compressor_size), static_cast<int32_t>(size));
  // The caller sets these two fields before the call, so they are carried across the memset.
  jpeg_error_manager *err = c->error_manager;
  void *user = c->user_data;
  memset(static_cast<void *>(c), 0, sizeof *c);
  c->error_manager = err;
  c->user_data = user;
  c->decoding = 0;
  // Has to follow the memset, which would otherwise wipe the new pointer.
  memory_create(common(c));
  c->progress_reporter = nullptr;
  c->destination = nullptr;
  c->components = nullptr;
  for (int i = 0; i < JPEG_NUM_QUANT_TBLS; i++) c->quant_tables[i] = nullptr;
  for (int i = 0; i < JPEG_NUM_HUFF_TBLS; i++) c->dc_tables[i] = c->ac_tables[i] = nullptr;
  c->scan_script = nullptr;
  c->script_storage = nullptr;
  c->script_capacity = 0;
  c->gamma = 1.0;
  c->state = JPEG_STATE_C_START;
}

extern "C" void jpeg_abort(jpeg_common *obj) {
  // Not created yet, or already destroyed.
  if (!obj->memory) return;
  obj->memory->release_pool(obj, JPEG_POOL_IMAGE);
  // Tells which struct obj really is; the cast below is valid only for a decompressor.
  if (obj->decoding) {
    obj->state = JPEG_STATE_D_START;
    reinterpret_cast<jpeg_decompressor *>(obj)->saved_markers = nullptr;
  } else {
    obj->state = JPEG_STATE_C_START;
  }
}

extern "C" void jpeg_destroy(jpeg_common *obj) {
  if (obj->memory) obj->memory->destroy(obj);
  // Makes a second destroy, or a later abort, do nothing.
  obj->memory = nullptr;
  obj->state = 0;
}

extern "C" void jpeg_abort_compress(jpeg_compressor *c) {
  jpeg_abort(reinterpret_cast<jpeg_common *>(c));
}
extern "C" void jpeg_abort_decompress(jpeg_decompressor *d) {
  jpeg_abort(reinterpret_cast<jpeg_common *>(d));
}
extern "C" void jpeg_destroy_compress(jpeg_compressor *c) {
  jpeg_destroy(reinterpret_cast<jpeg_common *>(c));
}
extern "C" void jpeg_destroy_decompress(jpeg_decompressor *d) {
  jpeg_destroy(reinterpret_cast<jpeg_common *>(d));
}

extern "C" jpeg_quant_table *jpeg_alloc_quant_table(jpeg_common *obj) {
  jpeg_quant_table *t = alloc_small<jpeg_quant_table>(obj, JPEG_POOL_PERMANENT);
  // Pool memory arrives uninitialized.
  memset(t, 0, sizeof *t);
  t->written = 0;
  return t;
}

extern "C" jpeg_huff_table *jpeg_alloc_huff_table(jpeg_common *obj) {
  jpeg_huff_table *t = alloc_small<jpeg_huff_table>(obj, JPEG_POOL_PERMANENT);
  memset(t, 0, sizeof *t);
  t->written = 0;
  return t;
}
