// Internal facilities shared by the compression and decompression sides:
// message codes, error raising, the memory manager, small utilities and the
// standard tables. Everything here is plain C-style code: a fatal error leaves
// through the error manager (usually by longjmp), so no frame between an error
// and the caller may own anything with a destructor.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "pictal/pictal.h"

namespace pictal {

// Message codes (the index into the message table).
enum Msg : int32_t {
  M_BOGUS_CODE = 0,
  M_ARITH_UNSUPPORTED = 1,
  M_ALIGN_WRONG = 2,
  M_CHUNK_WRONG = 3,
  M_BAD_BUFFER_MODE = 4,
  M_BAD_COMPONENT_ID = 5,
  M_BAD_CROP = 6,
  M_BAD_DCT_COEF = 7,
  M_BAD_IDCT_SIZE = 8,
  M_BAD_DROP_SAMPLING = 9,
  M_BAD_HUFF_TABLE = 10,
  M_BAD_IN_COLOURSPACE = 11,
  M_BAD_J_COLOURSPACE = 12,
  M_BAD_LENGTH = 13,
  M_BAD_VERSION = 14,
  M_BAD_MCU_SIZE = 15,
  M_BAD_POOL = 16,
  M_BAD_PRECISION = 17,
  M_BAD_PROGRESSION = 18,
  M_BAD_PROG_SCRIPT = 19,
  M_BAD_SAMPLING = 20,
  M_BAD_SCAN_SCRIPT = 21,
  M_BAD_STATE = 22,
  M_BAD_STRUCT_SIZE = 23,
  M_BAD_VIRTUAL_ACCESS = 24,
  M_BUFFER_TOO_SMALL = 25,
  M_CANT_SUSPEND = 26,
  M_CCIR601_UNSUPPORTED = 27,
  M_COMPONENT_COUNT = 28,
  M_CONVERSION_UNSUPPORTED = 29,
  M_DAC_INDEX = 30,
  M_DAC_VALUE = 31,
  M_DHT_INDEX = 32,
  M_DQT_INDEX = 33,
  M_EMPTY_IMAGE = 34,
  M_EMS_READ = 35,
  M_EMS_WRITE = 36,
  M_EOI_EXPECTED = 37,
  M_FILE_READ = 38,
  M_FILE_WRITE = 39,
  M_FRACT_SAMPLE = 40,
  M_HUFF_CLEN_OVERFLOW = 41,
  M_HUFF_MISSING_CODE = 42,
  M_IMAGE_TOO_BIG = 43,
  M_INPUT_EMPTY = 44,
  M_INPUT_EOF = 45,
  M_MISMATCHED_QUANT = 46,
  M_MISSING_DATA = 47,
  M_MODE_CHANGE = 48,
  M_NOT_IMPLEMENTED = 49,
  M_NOT_COMPILED = 50,
  M_NO_BACKING_STORE = 51,
  M_NO_HUFF_TABLE = 52,
  M_NO_IMAGE = 53,
  M_NO_QUANT_TABLE = 54,
  M_NO_SOI = 55,
  M_OUT_OF_MEMORY = 56,
  M_QUANT_COMPONENTS = 57,
  M_QUANT_FEW_COLOURS = 58,
  M_QUANT_MANY_COLOURS = 59,
  M_SOF_DUPLICATE = 60,
  M_SOF_NO_SOS = 61,
  M_SOF_UNSUPPORTED = 62,
  M_SOI_DUPLICATE = 63,
  M_SOS_NO_SOF = 64,
  M_TFILE_CREATE = 65,
  M_TFILE_READ = 66,
  M_TFILE_SEEK = 67,
  M_TFILE_WRITE = 68,
  M_TOO_LITTLE_DATA = 69,
  M_UNKNOWN_MARKER = 70,
  M_VIRTUAL_BUG = 71,
  M_WIDTH_OVERFLOW = 72,
  M_XMS_READ = 73,
  M_XMS_WRITE = 74,
  M_BANNER_1 = 75,
  M_BANNER_2 = 76,
  M_16BIT_TABLES = 77,
  T_ADOBE = 78,
  T_APP0 = 79,
  T_APP14 = 80,
  T_DAC = 81,
  T_DHT = 82,
  T_DQT = 83,
  T_DRI = 84,
  T_EMS_CLOSE = 85,
  T_EMS_OPEN = 86,
  T_EOI = 87,
  T_HUFFBITS = 88,
  T_JFIF = 89,
  T_JFIF_BAD_THUMB = 90,
  T_JFIF_EXTENSION = 91,
  T_JFIF_THUMB = 92,
  T_MISC_MARKER = 93,
  T_PARAMLESS_MARKER = 94,
  T_QUANT_VALUES = 95,
  T_QUANT_3_COLOURS = 96,
  T_QUANT_COLOURS = 97,
  T_QUANT_SELECTED = 98,
  T_RECOVERY = 99,
  T_RST = 100,
  T_SMOOTH_UNSUPPORTED = 101,
  T_SOF = 102,
  T_SOF_COMPONENT = 103,
  T_SOI = 104,
  T_SOS = 105,
  T_SOS_COMPONENT = 106,
  T_SOS_PARAMS = 107,
  T_TFILE_CLOSE = 108,
  T_TFILE_OPEN = 109,
  T_THUMB_JPEG = 110,
  T_THUMB_PALETTE = 111,
  T_THUMB_RGB = 112,
  T_UNKNOWN_IDS = 113,
  T_XMS_CLOSE = 114,
  T_XMS_OPEN = 115,
  W_ADOBE_TRANSFORM = 116,
  W_BOGUS_PROGRESSION = 117,
  W_EXTRANEOUS_DATA = 118,
  W_HIT_MARKER = 119,
  W_BAD_HUFF_CODE = 120,
  W_JFIF_MAJOR = 121,
  W_PREMATURE_EOF = 122,
  W_MUST_RESYNC = 123,
  W_NOT_SEQUENTIAL = 124,
  W_TOO_MUCH_DATA = 125,
  M_LAST_CODE = 125
};

extern const char *const message_table[];

// Raise a fatal error: store the code and parameters and call on_fatal,
// which must not return (if it does, the process is ended).
[[noreturn]] void fail(void *obj, int32_t code, int32_t p1 = 0, int32_t p2 = 0,
                       int32_t p3 = 0, int32_t p4 = 0, int32_t p5 = 0, int32_t p6 = 0);
// Same with the text parameter (for a "%s" message).
[[noreturn]] void fail_text(void *obj, int32_t code, const char *text);
// Warning (level -1).
void warn(void *obj, int32_t code, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0,
          int32_t p4 = 0);
// Trace message at a level >= 0.
void trace(void *obj, int32_t level, int32_t code, int32_t p1 = 0, int32_t p2 = 0,
           int32_t p3 = 0, int32_t p4 = 0, int32_t p5 = 0, int32_t p6 = 0, int32_t p7 = 0,
           int32_t p8 = 0);

inline jpeg_common *common(void *obj) { return static_cast<jpeg_common *>(obj); }

// ---- Memory manager --------------------------------------------------------
void memory_create(jpeg_common *obj);
// Reads a "JPEGMEM" value: thousands of bytes, millions with "m"; clamped.
int32_t memory_limit_from_text(const char *text, bool *ok);
// Bytes the manager currently holds from the system (for tests).
uint64_t memory_in_use(jpeg_common *obj);

template <typename T>
inline T *alloc_small(void *obj, int32_t pool, uint64_t count = 1) {
  jpeg_common *c = common(obj);
  return static_cast<T *>(c->memory->new_small(c, pool, sizeof(T) * count));
}
template <typename T>
inline T *alloc_large(void *obj, int32_t pool, uint64_t count = 1) {
  jpeg_common *c = common(obj);
  return static_cast<T *>(c->memory->new_large(c, pool, sizeof(T) * count));
}

// ---- Utilities --------------------------------------------------------------
inline int32_t div_round_up(int32_t a, int32_t b) { return (a + b - 1) / b; }
inline uint64_t div_round_up64(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
inline int32_t round_up(int32_t a, int32_t b) {
  a += b - 1;
  return a - (a % b);
}
void copy_sample_rows(jpeg_sample_array src, int32_t src_row, jpeg_sample_array dst,
                      int32_t dst_row, int32_t rows, uint32_t samples);
void copy_block_row(const jpeg_block *src, jpeg_block *dst, uint32_t count);
void zero_bytes(void *p, size_t n);

// Natural (row-major) position of the k-th zigzag coefficient; 16 extra
// entries of 63 catch a corrupt index past the end of a block.
extern const int32_t natural_order[64 + 64];

// Standard tables: quantization (natural order) and Huffman count/symbol lists.
extern const uint32_t std_luma_quant[64];
extern const uint32_t std_chroma_quant[64];
extern const uint8_t std_dc_luma_counts[17];
extern const uint8_t std_dc_luma_symbols[12];
extern const uint8_t std_dc_chroma_counts[17];
extern const uint8_t std_dc_chroma_symbols[12];
extern const uint8_t std_ac_luma_counts[17];
extern const uint8_t std_ac_luma_symbols[162];
extern const uint8_t std_ac_chroma_counts[17];
extern const uint8_t std_ac_chroma_symbols[162];

// Size of the object records as the library sees them.
constexpr uint64_t compressor_size = sizeof(jpeg_compressor);
constexpr uint64_t decompressor_size = sizeof(jpeg_decompressor);

}  // namespace pictal
