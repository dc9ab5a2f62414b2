#ifndef PICTAL_PICTAL_H
#define PICTAL_PICTAL_H

/* pictal: JPEG compression and decompression.
 *
 * The caller owns the compression (jpeg_compressor) and decompression
 * (jpeg_decompressor) objects. Both begin with the same header (the
 * JPEG_COMMON_FIELDS below), so either can be passed where a jpeg_common is
 * expected. Every error is routed through the object's error manager, whose
 * on_fatal operation must not return: a caller that wants to survive a fatal
 * error installs an on_fatal that longjmps back to its own recovery point,
 * after which the object may only be aborted or destroyed.
 *
 * The records below are part of the interface: their field order is fixed.
 *
 * Example: examples/write_images.c writes a JPEG; examples/show_image.c decodes one with a longjmp
 * recovery point.
 */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
#  if defined(PICTAL_BUILD)
#    define PICTAL_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define PICTAL_EXPORT
#  else
#    define PICTAL_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define PICTAL_EXPORT __attribute__((visibility("default")))
#else
#  define PICTAL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types and codes ------------------------------------------------ */

#define JPEG_VERSION_NUMBER 62   /* the version the create calls expect */
#define JPEG_DCT_SIZE 8
#define JPEG_DCT_SIZE2 64
#define JPEG_NUM_QUANT_TBLS 4
#define JPEG_NUM_HUFF_TBLS 4
#define JPEG_NUM_ARITH_TBLS 16
#define JPEG_MAX_COMPS_IN_SCAN 4
#define JPEG_MAX_COMPONENTS 10
#define JPEG_MAX_BLOCKS_IN_MCU 10
#define JPEG_MAX_DIMENSION 65500u
#define JPEG_MSG_LENGTH 200   /* size of the buffer given to compose_message */
#define JPEG_MSG_PARAM_TEXT 80

typedef uint8_t jpeg_boolean;
typedef uint8_t jpeg_sample;
typedef int16_t jpeg_coef;
typedef jpeg_coef jpeg_block[64];          /* one block of DCT coefficients */
typedef jpeg_sample *jpeg_sample_row;
typedef jpeg_sample_row *jpeg_sample_array; /* array of row pointers */
typedef jpeg_sample_array *jpeg_sample_image;
typedef jpeg_block *jpeg_block_row;
typedef jpeg_block_row *jpeg_block_array;

/* Colour-space codes. */
typedef int32_t jpeg_colour_space;
#define JPEG_CS_UNKNOWN 0
#define JPEG_CS_GRAYSCALE 1
#define JPEG_CS_RGB 2
#define JPEG_CS_YCBCR 3
#define JPEG_CS_CMYK 4
#define JPEG_CS_YCCK 5

/* DCT / IDCT method codes. */
typedef int32_t jpeg_dct_method;
#define JPEG_DCT_ISLOW 0   /* accurate integer */
#define JPEG_DCT_IFAST 1   /* fast integer */
#define JPEG_DCT_FLOAT 2   /* floating point */

/* Dither codes. */
typedef int32_t jpeg_dither_mode;
#define JPEG_DITHER_NONE 0
#define JPEG_DITHER_ORDERED 1
#define JPEG_DITHER_FS 2

/* Global states of an object (field `state`). */
#define JPEG_STATE_C_START 100
#define JPEG_STATE_C_SCANNING 101
#define JPEG_STATE_C_RAW_OK 102
#define JPEG_STATE_C_WRCOEFS 103
#define JPEG_STATE_D_START 200
#define JPEG_STATE_D_INHEADER 201
#define JPEG_STATE_D_READY 202
#define JPEG_STATE_D_PRELOAD 203
#define JPEG_STATE_D_PRESCAN 204
#define JPEG_STATE_D_SCANNING 205
#define JPEG_STATE_D_RAW_OK 206
#define JPEG_STATE_D_BUFIMAGE 207
#define JPEG_STATE_D_BUFPOST 208
#define JPEG_STATE_D_RDCOEFS 209
#define JPEG_STATE_D_STOPPING 210

/* Results of jpeg_read_header. */
#define JPEG_SUSPENDED 0
#define JPEG_HEADER_OK 1
#define JPEG_HEADER_TABLES_ONLY 2
/* Results of jpeg_consume_input (0 = JPEG_SUSPENDED). */
#define JPEG_REACHED_SOS 1
#define JPEG_REACHED_EOI 2
#define JPEG_ROW_COMPLETED 3
#define JPEG_SCAN_COMPLETED 4

/* Memory pools. */
#define JPEG_POOL_PERMANENT 0
#define JPEG_POOL_IMAGE 1

/* Marker codes (the byte after 0xFF). */
#define JPEG_RST0 0xD0
#define JPEG_EOI 0xD9
#define JPEG_APP0 0xE0
#define JPEG_COM 0xFE

struct jpeg_error_manager;
struct jpeg_memory_manager;
struct jpeg_progress;

/* The leading fields of both objects, in this order. */
#define JPEG_COMMON_FIELDS                                              \
  struct jpeg_error_manager *error_manager; /* set by the caller */     \
  struct jpeg_memory_manager *memory;       /* made by the create call */ \
  struct jpeg_progress *progress_reporter;  /* may be null */           \
  void *user_data;                          /* the caller's */          \
  jpeg_boolean decoding;                    /* true for a decompressor */ \
  int32_t state                             /* global state number */

typedef struct jpeg_common {
  JPEG_COMMON_FIELDS;
} jpeg_common;

/* ---- Error manager -------------------------------------------------------- */

typedef struct jpeg_error_manager {
  void (*on_fatal)(jpeg_common *obj);                 /* must not return */
  void (*on_message)(jpeg_common *obj, int32_t level); /* -1 warning, >= 0 trace */
  void (*write_message)(jpeg_common *obj);
  void (*compose_message)(jpeg_common *obj, char *buffer); /* JPEG_MSG_LENGTH */
  void (*clear)(jpeg_common *obj);
  int32_t message_code;
  union {
    int32_t i[8];
    char s[JPEG_MSG_PARAM_TEXT];
  } message_params;
  int32_t verbosity;
  int32_t warning_count;
  const char *const *message_table;
  int32_t last_message_code;
  const char *const *addon_table;
  int32_t first_addon_code;
  int32_t last_addon_code;
} jpeg_error_manager;

/* ---- Progress monitor ----------------------------------------------------- */

typedef struct jpeg_progress {
  void (*on_progress)(jpeg_common *obj);
  int32_t done_units;
  int32_t total_units;
  int32_t passes_done;
  int32_t passes_total;
} jpeg_progress;

/* ---- Memory manager ------------------------------------------------------- */

typedef struct jpeg_virtual_sample_array_s *jpeg_virtual_sample_array;
typedef struct jpeg_virtual_block_array_s *jpeg_virtual_block_array;

typedef struct jpeg_memory_manager {
  void *(*new_small)(jpeg_common *obj, int32_t pool, uint64_t size);
  void *(*new_large)(jpeg_common *obj, int32_t pool, uint64_t size);
  jpeg_sample_array (*new_sample_rows)(jpeg_common *obj, int32_t pool,
                                       uint32_t samples_per_row, uint32_t rows);
  jpeg_block_array (*new_block_rows)(jpeg_common *obj, int32_t pool,
                                     uint32_t blocks_per_row, uint32_t rows);
  jpeg_virtual_sample_array (*register_sample_array)(
      jpeg_common *obj, int32_t pool, jpeg_boolean pre_zero,
      uint32_t samples_per_row, uint32_t rows, uint32_t max_access);
  jpeg_virtual_block_array (*register_block_array)(
      jpeg_common *obj, int32_t pool, jpeg_boolean pre_zero,
      uint32_t blocks_per_row, uint32_t rows, uint32_t max_access);
  void (*materialize_arrays)(jpeg_common *obj);
  jpeg_sample_array (*window_sample_array)(jpeg_common *obj,
                                           jpeg_virtual_sample_array array,
                                           uint32_t first_row, uint32_t rows,
                                           jpeg_boolean writable);
  jpeg_block_array (*window_block_array)(jpeg_common *obj,
                                         jpeg_virtual_block_array array,
                                         uint32_t first_row, uint32_t rows,
                                         jpeg_boolean writable);
  void (*release_pool)(jpeg_common *obj, int32_t pool);
  void (*destroy)(jpeg_common *obj);
  int32_t max_memory; /* bytes the manager may use (0 = no limit) */
  int32_t max_chunk;  /* largest single request to the system allocator */
} jpeg_memory_manager;

/* ---- Tables and components ------------------------------------------------ */

typedef struct jpeg_quant_table {
  uint16_t values[64];      /* natural (row-major) order */
  jpeg_boolean written;     /* already written to the output */
} jpeg_quant_table;

typedef struct jpeg_huff_table {
  uint8_t counts[17];       /* counts[k] = codes of length k; counts[0] = 0 */
  uint8_t symbols[256];
  jpeg_boolean written;
} jpeg_huff_table;

typedef struct jpeg_component {
  int32_t id;
  int32_t index;
  int32_t h_factor;
  int32_t v_factor;
  int32_t quant_slot;
  int32_t dc_slot;
  int32_t ac_slot;
  uint32_t width_blocks;
  uint32_t height_blocks;
  int32_t block_size;
  uint32_t sampled_width;
  uint32_t sampled_height;
  jpeg_boolean needed;
  int32_t mcu_block_cols;
  int32_t mcu_block_rows;
  int32_t mcu_block_count;
  int32_t mcu_sample_cols;
  int32_t edge_block_cols;
  int32_t edge_block_rows;
  jpeg_quant_table *quant;  /* table latched at the component's first scan */
  void *idct_multipliers;   /* dequantization multipliers of the IDCT */
} jpeg_component;

typedef struct jpeg_scan_entry {
  int32_t count;
  int32_t component_indexes[JPEG_MAX_COMPS_IN_SCAN];
  int32_t Ss, Se, Ah, Al;
} jpeg_scan_entry;

typedef struct jpeg_saved_marker {
  struct jpeg_saved_marker *following;
  uint8_t code;
  uint32_t file_length;  /* data bytes in the file (length field - 2) */
  uint32_t kept_length;  /* data bytes kept */
  uint8_t *bytes;
} jpeg_saved_marker;

/* ---- Data source and destination ------------------------------------------ */

struct jpeg_decompressor;
struct jpeg_compressor;

/* A source of compressed data. `fill` may return false to suspend: the call
 * that was reading then returns its "suspended" value and may be repeated once
 * more data is there. At that point the bytes from `next_byte` on (the
 * position last committed by the library) must still be available, followed
 * by the new data; bytes before `next_byte` are consumed. When `fill` returns
 * true it must supply the bytes that follow everything handed out so far. */
typedef struct jpeg_source {
  const uint8_t *next_byte;
  uint64_t bytes_left;
  void (*init)(struct jpeg_decompressor *d);
  jpeg_boolean (*fill)(struct jpeg_decompressor *d); /* false = suspend */
  void (*skip)(struct jpeg_decompressor *d, int32_t count);
  jpeg_boolean (*resync)(struct jpeg_decompressor *d, int32_t wanted);
  void (*term)(struct jpeg_decompressor *d);
} jpeg_source;

typedef struct jpeg_destination {
  uint8_t *next_byte;
  uint64_t bytes_left;
  void (*init)(struct jpeg_compressor *c);
  jpeg_boolean (*empty)(struct jpeg_compressor *c); /* false = suspend */
  void (*term)(struct jpeg_compressor *c);
} jpeg_destination;

/* Internal modules (opaque to callers). */
struct pictal_dmaster;
struct pictal_dmain;
struct pictal_dcoef;
struct pictal_dpost;
struct pictal_dinput;
struct pictal_dmarker;
struct pictal_dentropy;
struct pictal_idct;
struct pictal_upsampler;
struct pictal_dcolour;
struct pictal_quantizer;

struct pictal_cmaster;
struct pictal_cmain;
struct pictal_cprep;
struct pictal_ccoef;
struct pictal_cmarker;
struct pictal_ccolour;
struct pictal_downsampler;
struct pictal_fdct;
struct pictal_centropy;

/* ---- Decompression object ------------------------------------------------- */

typedef struct jpeg_decompressor {
  JPEG_COMMON_FIELDS;
  jpeg_source *source;
  uint32_t width, height;
  int32_t component_count;
  jpeg_colour_space file_colour_space;
  jpeg_colour_space target_colour_space;
  uint32_t scale_numerator, scale_denominator;
  double gamma;
  jpeg_boolean buffered_mode;
  jpeg_boolean raw_output;
  jpeg_dct_method idct_method;
  jpeg_boolean smooth_upsampling;
  jpeg_boolean block_smoothing;
  jpeg_boolean quantize;
  jpeg_dither_mode dither;
  jpeg_boolean two_pass;
  int32_t wanted_colours;
  jpeg_boolean allow_one_pass, allow_external_map, allow_two_pass;
  uint32_t scaled_width, scaled_height;
  int32_t target_channels;
  int32_t pixel_channels;
  int32_t preferred_rows;
  int32_t colour_count;
  jpeg_sample_array colour_map;
  uint32_t rows_delivered;
  int32_t in_scan;
  uint32_t mcu_row_in;
  int32_t out_scan;
  uint32_t mcu_row_out;
  int32_t (*coef_progress)[64];
  jpeg_quant_table *quant_tables[JPEG_NUM_QUANT_TBLS];
  jpeg_huff_table *dc_tables[JPEG_NUM_HUFF_TBLS];
  jpeg_huff_table *ac_tables[JPEG_NUM_HUFF_TBLS];
  int32_t precision;
  jpeg_component *components;
  jpeg_boolean progressive;
  jpeg_boolean arithmetic;
  uint8_t arith_dc_lower[JPEG_NUM_ARITH_TBLS];
  uint8_t arith_dc_upper[JPEG_NUM_ARITH_TBLS];
  uint8_t arith_ac_threshold[JPEG_NUM_ARITH_TBLS];
  uint32_t restart_mcus;
  jpeg_boolean has_jfif;
  uint8_t jfif_major, jfif_minor;
  uint8_t density_kind;
  uint16_t density_x, density_y;
  jpeg_boolean has_adobe;
  uint8_t adobe_colour_transform;
  jpeg_boolean ccir601;
  jpeg_saved_marker *saved_markers;
  int32_t max_h_factor, max_v_factor;
  int32_t block_out_size;
  uint32_t mcu_row_count;
  uint8_t *range_limit;
  int32_t scan_component_count;
  jpeg_component *scan_components[JPEG_MAX_COMPS_IN_SCAN];
  uint32_t mcu_columns, scan_mcu_rows;
  int32_t blocks_per_mcu;
  int32_t mcu_block_component[JPEG_MAX_BLOCKS_IN_MCU];
  int32_t Ss, Se, Ah, Al;
  int32_t pending_marker;

  struct pictal_dmaster *master;
  struct pictal_dmain *main_ctl;
  struct pictal_dcoef *coef_ctl;
  struct pictal_dpost *post_ctl;
  struct pictal_dinput *input_ctl;
  struct pictal_dmarker *marker_reader;
  struct pictal_dentropy *entropy;
  struct pictal_idct *idct;
  struct pictal_upsampler *upsampler;
  struct pictal_dcolour *colour_converter;
  struct pictal_quantizer *colour_quantizer;

  /* Limits a caller may set after creation to refuse hostile files early
     (0 = no limit). A frame with more than max_pixels pixels raises 43; a
     file with more than max_scans scans raises 37. memory->max_memory (or
     "JPEGMEM") bounds the bytes the object may allocate. */
  uint64_t max_pixels;
  int32_t max_scans;
} jpeg_decompressor;

/* ---- Compression object --------------------------------------------------- */

typedef struct jpeg_compressor {
  JPEG_COMMON_FIELDS;
  jpeg_destination *destination;
  uint32_t width, height;
  int32_t input_channels;
  jpeg_colour_space input_colour_space;
  double gamma;
  int32_t precision;
  int32_t component_count;
  jpeg_colour_space file_colour_space;
  jpeg_component *components;
  jpeg_quant_table *quant_tables[JPEG_NUM_QUANT_TBLS];
  jpeg_huff_table *dc_tables[JPEG_NUM_HUFF_TBLS];
  jpeg_huff_table *ac_tables[JPEG_NUM_HUFF_TBLS];
  uint8_t arith_dc_lower[JPEG_NUM_ARITH_TBLS];
  uint8_t arith_dc_upper[JPEG_NUM_ARITH_TBLS];
  uint8_t arith_ac_threshold[JPEG_NUM_ARITH_TBLS];
  int32_t scan_count;
  const jpeg_scan_entry *scan_script;
  jpeg_boolean raw_input;
  jpeg_boolean arithmetic;
  jpeg_boolean optimize_tables;
  jpeg_boolean ccir601;
  int32_t smoothing;
  jpeg_dct_method fdct_method;
  uint32_t restart_mcus;
  int32_t restart_rows;
  jpeg_boolean write_jfif;
  uint8_t jfif_major, jfif_minor;
  uint8_t density_kind;
  uint16_t density_x, density_y;
  jpeg_boolean write_adobe;
  uint32_t next_row;
  jpeg_boolean progressive;
  int32_t max_h_factor, max_v_factor;
  uint32_t mcu_row_count;
  int32_t scan_component_count;
  jpeg_component *scan_components[JPEG_MAX_COMPS_IN_SCAN];
  uint32_t mcu_columns, scan_mcu_rows;
  int32_t blocks_per_mcu;
  int32_t mcu_block_component[JPEG_MAX_BLOCKS_IN_MCU];
  int32_t Ss, Se, Ah, Al;

  struct pictal_cmaster *master;
  struct pictal_cmain *main_ctl;
  struct pictal_cprep *prep_ctl;
  struct pictal_ccoef *coef_ctl;
  struct pictal_cmarker *marker_writer;
  struct pictal_ccolour *colour_converter;
  struct pictal_downsampler *downsampler;
  struct pictal_fdct *fdct;
  struct pictal_centropy *entropy;

  jpeg_scan_entry *script_storage;  /* owned by jpeg_simple_progression */
  int32_t script_capacity;          /* entries */
} jpeg_compressor;

/* ---- Calls ---------------------------------------------------------------- */

/* Version text of this library, "pictal X.Y.Z". */
PICTAL_EXPORT const char *jpeg_version_string(void);

/* Objects and error manager. */
PICTAL_EXPORT void jpeg_CreateCompress(jpeg_compressor *c, int32_t version, uint64_t size);
PICTAL_EXPORT void jpeg_CreateDecompress(jpeg_decompressor *d, int32_t version, uint64_t size);
#define jpeg_create_compress(c) \
  jpeg_CreateCompress((c), JPEG_VERSION_NUMBER, (uint64_t)sizeof(jpeg_compressor))
#define jpeg_create_decompress(d) \
  jpeg_CreateDecompress((d), JPEG_VERSION_NUMBER, (uint64_t)sizeof(jpeg_decompressor))
PICTAL_EXPORT void jpeg_destroy_compress(jpeg_compressor *c);
PICTAL_EXPORT void jpeg_destroy_decompress(jpeg_decompressor *d);
PICTAL_EXPORT void jpeg_destroy(jpeg_common *obj);
PICTAL_EXPORT void jpeg_abort_compress(jpeg_compressor *c);
PICTAL_EXPORT void jpeg_abort_decompress(jpeg_decompressor *d);
PICTAL_EXPORT void jpeg_abort(jpeg_common *obj);
PICTAL_EXPORT jpeg_error_manager *jpeg_std_error(jpeg_error_manager *err);
PICTAL_EXPORT jpeg_quant_table *jpeg_alloc_quant_table(jpeg_common *obj);
PICTAL_EXPORT jpeg_huff_table *jpeg_alloc_huff_table(jpeg_common *obj);

/* Decompression. */
PICTAL_EXPORT int32_t jpeg_read_header(jpeg_decompressor *d, jpeg_boolean require_image);
PICTAL_EXPORT int32_t jpeg_consume_input(jpeg_decompressor *d);
PICTAL_EXPORT void jpeg_calc_output_dimensions(jpeg_decompressor *d);
PICTAL_EXPORT jpeg_boolean jpeg_start_decompress(jpeg_decompressor *d);
PICTAL_EXPORT uint32_t jpeg_read_scanlines(jpeg_decompressor *d, jpeg_sample_array rows,
                                           uint32_t max_rows);
/* One MCU row of downsampled data per call: for component c,
 * v_factor x block_size rows of at least width_blocks x block_size samples. */
PICTAL_EXPORT uint32_t jpeg_read_raw_data(jpeg_decompressor *d, jpeg_sample_image data,
                                          uint32_t max_rows);
PICTAL_EXPORT jpeg_boolean jpeg_start_output(jpeg_decompressor *d, int32_t scan);
PICTAL_EXPORT jpeg_boolean jpeg_finish_output(jpeg_decompressor *d);
PICTAL_EXPORT jpeg_boolean jpeg_input_complete(jpeg_decompressor *d);
PICTAL_EXPORT jpeg_boolean jpeg_has_multiple_scans(jpeg_decompressor *d);
PICTAL_EXPORT void jpeg_new_colormap(jpeg_decompressor *d);
PICTAL_EXPORT jpeg_boolean jpeg_finish_decompress(jpeg_decompressor *d);

/* Marker reading. */
PICTAL_EXPORT void jpeg_save_markers(jpeg_decompressor *d, int32_t code, uint32_t limit);
PICTAL_EXPORT void jpeg_set_marker_processor(jpeg_decompressor *d, int32_t code,
                                             jpeg_boolean (*routine)(jpeg_decompressor *d));
PICTAL_EXPORT jpeg_boolean jpeg_resync_to_restart(jpeg_decompressor *d, int32_t wanted);

/* A source reading one memory block (the block must outlive the decode). */
PICTAL_EXPORT void jpeg_mem_src(jpeg_decompressor *d, const uint8_t *data, uint64_t size);

/* Compression parameters. */
PICTAL_EXPORT void jpeg_set_defaults(jpeg_compressor *c);
PICTAL_EXPORT void jpeg_default_colorspace(jpeg_compressor *c);
PICTAL_EXPORT void jpeg_set_colorspace(jpeg_compressor *c, jpeg_colour_space space);
PICTAL_EXPORT int32_t jpeg_quality_scaling(int32_t quality);
PICTAL_EXPORT void jpeg_set_quality(jpeg_compressor *c, int32_t quality, jpeg_boolean baseline);
PICTAL_EXPORT void jpeg_set_linear_quality(jpeg_compressor *c, int32_t scale, jpeg_boolean baseline);
PICTAL_EXPORT void jpeg_add_quant_table(jpeg_compressor *c, int32_t slot, const uint32_t *basic,
                                        int32_t scale, jpeg_boolean baseline);
PICTAL_EXPORT void jpeg_suppress_tables(jpeg_compressor *c, jpeg_boolean suppress);
PICTAL_EXPORT void jpeg_simple_progression(jpeg_compressor *c);

/* Compression control. */
PICTAL_EXPORT void jpeg_start_compress(jpeg_compressor *c, jpeg_boolean write_all_tables);
PICTAL_EXPORT uint32_t jpeg_write_scanlines(jpeg_compressor *c, jpeg_sample_array rows,
                                            uint32_t count);
PICTAL_EXPORT uint32_t jpeg_write_raw_data(jpeg_compressor *c, jpeg_sample_image data,
                                           uint32_t count);
PICTAL_EXPORT void jpeg_finish_compress(jpeg_compressor *c);

/* Marker writing. */
PICTAL_EXPORT void jpeg_write_marker(jpeg_compressor *c, int32_t code, const uint8_t *data,
                                     uint32_t length);
PICTAL_EXPORT void jpeg_write_m_header(jpeg_compressor *c, int32_t code, uint32_t length);
PICTAL_EXPORT void jpeg_write_m_byte(jpeg_compressor *c, int32_t value);
PICTAL_EXPORT void jpeg_write_tables(jpeg_compressor *c);

/* Stdio sources and destinations, transcoding. */
PICTAL_EXPORT void jpeg_stdio_src(jpeg_decompressor *d, FILE *stream);
PICTAL_EXPORT void jpeg_stdio_dest(jpeg_compressor *c, FILE *stream);
PICTAL_EXPORT jpeg_virtual_block_array *jpeg_read_coefficients(jpeg_decompressor *d);
PICTAL_EXPORT void jpeg_copy_critical_parameters(const jpeg_decompressor *src, jpeg_compressor *dst);
PICTAL_EXPORT void jpeg_write_coefficients(jpeg_compressor *c, jpeg_virtual_block_array *arrays);

#ifdef __cplusplus
}
#endif

#endif
