// The compressor's internal modules. Each module is a record that starts with
// its operations, allocated from the object's image pool; the private state of
// each lives in a larger record of its own source file.
#pragma once

#include "pictal/common/internal.h"

namespace pictal {

// Buffer modes of the controllers' begin_pass operations.
enum : int32_t { CMODE_PASS_THROUGH = 0, CMODE_FROM_SAVED = 2, CMODE_SAVE_AND_PASS = 3 };

// Pass kinds of the compression master.
enum : int32_t { PASS_MAIN = 0, PASS_HUFF_STATS = 1, PASS_OUTPUT = 2 };

}  // namespace pictal

struct pictal_cmaster {
  void (*prepare_pass)(jpeg_compressor *c);
  void (*pass_startup)(jpeg_compressor *c);
  void (*finish_pass)(jpeg_compressor *c);
  jpeg_boolean markers_due;  // frame and scan headers still to be written
  jpeg_boolean last_pass;
};

struct pictal_cmain {
  void (*begin_pass)(jpeg_compressor *c, int32_t mode);
  void (*process)(jpeg_compressor *c, jpeg_sample_array in, uint32_t *in_ctr, uint32_t avail);
};

struct pictal_cprep {
  void (*begin_pass)(jpeg_compressor *c, int32_t mode);
  void (*process)(jpeg_compressor *c, jpeg_sample_array in, uint32_t *in_ctr, uint32_t avail,
                  jpeg_sample_image out, uint32_t *out_group_ctr, uint32_t out_groups_avail);
};

struct pictal_ccoef {
  void (*begin_pass)(jpeg_compressor *c, int32_t mode);
  // One MCU row (input may be null in the passes over stored data);
  // false = suspended, call again with the same input.
  jpeg_boolean (*compress)(jpeg_compressor *c, jpeg_sample_image in);
};

struct pictal_cmarker {
  void (*file_header)(jpeg_compressor *c);
  void (*frame_header)(jpeg_compressor *c);
  void (*scan_header)(jpeg_compressor *c);
  void (*file_trailer)(jpeg_compressor *c);
  void (*tables_only)(jpeg_compressor *c);
  void (*marker_header)(jpeg_compressor *c, int32_t code, uint32_t length);
  void (*marker_byte)(jpeg_compressor *c, int32_t value);
  uint32_t last_restart;  // restart interval last written in a DRI
};

struct pictal_ccolour {
  void (*begin_pass)(jpeg_compressor *c);
  void (*convert)(jpeg_compressor *c, jpeg_sample_array in, jpeg_sample_image out,
                  uint32_t out_row, int32_t rows);
};

struct pictal_downsampler {
  void (*begin_pass)(jpeg_compressor *c);
  void (*downsample)(jpeg_compressor *c, jpeg_sample_image in, uint32_t in_row,
                     jpeg_sample_image out, uint32_t out_group);
  jpeg_boolean need_context;
};

struct pictal_fdct {
  void (*begin_pass)(jpeg_compressor *c);
  void (*forward)(jpeg_compressor *c, jpeg_component *comp, jpeg_sample_array in,
                  jpeg_block *out, uint32_t first_row, uint32_t first_col, uint32_t count);
};

struct pictal_centropy {
  void (*begin_pass)(jpeg_compressor *c, jpeg_boolean gather);
  jpeg_boolean (*encode_mcu)(jpeg_compressor *c, jpeg_block **blocks);
  void (*finish_pass)(jpeg_compressor *c);
};

namespace pictal {

// Module creation.
void cmaster_create(jpeg_compressor *c, bool transcode);
void cmain_create(jpeg_compressor *c);
void cprep_create(jpeg_compressor *c);
void ccoef_create(jpeg_compressor *c, bool whole_image);
void ccoef_transcode_create(jpeg_compressor *c, jpeg_virtual_block_array *arrays);
void cmarker_create(jpeg_compressor *c);
void ccolour_create(jpeg_compressor *c);
void downsampler_create(jpeg_compressor *c);
void fdct_create(jpeg_compressor *c);
void huff_encoder_create(jpeg_compressor *c);
void prog_encoder_create(jpeg_compressor *c);

// Byte output to the destination (marker writer; never suspends: raises 26).
void emit_byte(jpeg_compressor *c, int32_t value);

// Optimal Huffman table from symbol frequencies (257 entries; entry 256 is
// overwritten as the reserved pseudo-symbol).
void huff_optimal_table(jpeg_compressor *c, jpeg_huff_table *table, uint64_t freq[257]);

// Encoding table of a Huffman table: code and length per symbol.
struct HuffCodes {
  uint32_t code[256];
  uint8_t size[256];
};
void huff_make_codes(jpeg_compressor *c, bool dc, int32_t slot, HuffCodes *out);

// The scan setup shared by master control and transcoding.
void cmaster_scan_setup(jpeg_compressor *c);

// Number of bits of a magnitude (0 for 0).
inline int32_t bit_count(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

[[noreturn]] inline void bad_cstate(jpeg_compressor *c) { fail(c, M_BAD_STATE, c->state); }

// Kernels (scalar reference and SIMD variants).
using YccFn = void (*)(const jpeg_sample *in, int32_t stride, jpeg_sample *y, jpeg_sample *cb,
                       jpeg_sample *cr, uint32_t width, const int32_t *table);
void rgb_ycc_scalar(const jpeg_sample *in, int32_t stride, jpeg_sample *y, jpeg_sample *cb,
                    jpeg_sample *cr, uint32_t width, const int32_t *table);
void rgb_ycc_sse2(const jpeg_sample *in, int32_t stride, jpeg_sample *y, jpeg_sample *cb,
                  jpeg_sample *cr, uint32_t width, const int32_t *table);
// The AVX2 version when the processor has it, else null.
YccFn rgb_ycc_avx2();
void rgb_ycc_table(int32_t *table);  // 8 x 256 entries

// Forward DCT of one block of samples (minus 128 applied inside) into
// 64 int32 coefficients, then quantization with the divisors.
void fdct_islow_scalar(const jpeg_sample *const *rows, uint32_t col, int32_t *ws);
void fdct_ifast_scalar(const jpeg_sample *const *rows, uint32_t col, int32_t *ws);
void fdct_float_scalar(const jpeg_sample *const *rows, uint32_t col, float *ws);
void quantize_scalar(const int32_t *ws, const int32_t *divisors, jpeg_coef *out);
void quantize_float(const float *ws, const float *divisors, jpeg_coef *out);
// The accurate method's divisors of one quantization table, with their
// reciprocals (1.0 / divisor, correctly rounded) for the SIMD quantizers.
struct IslowDivisors {
  int32_t q[64];
  double recip[64];
};
void islow_divisors(const uint16_t *quant, IslowDivisors *out);
using IslowQuantFn = void (*)(const jpeg_sample *const *rows, uint32_t col,
                              const IslowDivisors *div, jpeg_coef *out);
void islow_quant_scalar(const jpeg_sample *const *rows, uint32_t col, const IslowDivisors *div,
                        jpeg_coef *out);
void islow_quant_sse2(const jpeg_sample *const *rows, uint32_t col, const IslowDivisors *div,
                      jpeg_coef *out);
// Two horizontally adjacent blocks (at col and col + 8) at once; the AVX2
// version when the processor has it, else null.
using IslowQuant2Fn = void (*)(const jpeg_sample *const *rows, uint32_t col,
                               const IslowDivisors *div, jpeg_coef *out_a, jpeg_coef *out_b);
IslowQuant2Fn islow_quant2_avx2();
// Quantization alone by the reciprocals, as the SIMD kernel does it (for
// tests: it must equal quantize_scalar).
void quantize_recip_sse2(const int32_t *ws, const IslowDivisors *div, jpeg_coef *out);
bool have_sse2();
// Whether objects created from now on may use SIMD kernels and other
// processor-specific forms (shared with the decompressor; tests switch it
// off to compare against the plain forms).
bool simd_allowed();

}  // namespace pictal
