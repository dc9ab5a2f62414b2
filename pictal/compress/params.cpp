// Compression parameters: defaults, colour spaces, quality scaling, the
// quantization and Huffman tables, and the simple progressive script.
#include "pictal/compress/cinternal.h"

using namespace pictal;

namespace {

// Fills in the parameters that jpeg_start_compress later acts on. jpeg_set_defaults is the usual
// entry: it allocates the component array, loads the standard tables and derives the file colour
// space from the input one, after which the other setters adjust single choices. Order matters,
// because jpeg_set_defaults drops any scan script, jpeg_set_colorspace overwrites sampling
// factors, and jpeg_simple_progression reads the component count and colour space already chosen.
// The parameter setters go through this state check, directly or by way of a function they call,
// so they are refused once compression has started.
void need_start(jpeg_compressor *c) {
  if (c->state != JPEG_STATE_C_START) bad_cstate(c);
}

// Copies a table into its slot, allocating the slot on first use and reusing it afterwards. The
// symbol count is the sum of counts[1] to counts[16] and must be 1 to 256, which also bounds the
// copy below.
void add_huff_table(jpeg_compressor *c, jpeg_huff_table **slot, const uint8_t *counts,
                    const uint8_t *symbols) {
  if (!*slot) *slot = jpeg_alloc_huff_table(common(c));
  int32_t total = 0;
  for (int i = 1; i <= 16; i++) total += counts[i];
  if (total < 1 || total > 256) fail(c, M_BAD_HUFF_TABLE);
  memcpy((*slot)->counts, counts, 17);
  // Clears the tail so that a shorter table leaves no symbols from the previous one.
  memset((*slot)->symbols, 0, sizeof (*slot)->symbols);
  memcpy((*slot)->symbols, symbols, size_t(total));
  (*slot)->written = 0;
}

// One factor serves both directions, so a component is either 1x1 or 2x2 here. Other ratios must
// be set on the component afterwards.
void set_comp(jpeg_compressor *c, int i, int32_t id, int32_t hv, int32_t q, int32_t dc, int32_t ac) {
  jpeg_component *p = &c->components[i];
  p->id = id;
  p->h_factor = hv;
  p->v_factor = hv;
  p->quant_slot = q;
  p->dc_slot = dc;
  p->ac_slot = ac;
}

}  // namespace

// Turns a quality of 1 to 100 into a percentage for the base tables. Quality 25 gives 200, 50
// gives 100, 75 gives 50 and 100 gives 0. Input outside the range is clamped, which also avoids
// dividing by zero.
extern "C" int32_t jpeg_quality_scaling(int32_t q) {
  if (q <= 0) q = 1;
  if (q > 100) q = 100;
  return q < 50 ? 5000 / q : 200 - q * 2;
}

// Scales 64 base values by a percentage into one slot. Adding 50 before dividing rounds to
// nearest: 16 at scale 50 is (800 + 50) / 100 = 8.
extern "C" void jpeg_add_quant_table(jpeg_compressor *c, int32_t slot, const uint32_t *basic,
                                     int32_t scale, jpeg_boolean baseline) {
  need_start(c);
  if (slot < 0 || slot >= JPEG_NUM_QUANT_TBLS) fail(c, M_DQT_INDEX, slot);
  jpeg_quant_table *&t = c->quant_tables[slot];
  if (!t) t = jpeg_alloc_quant_table(common(c));
  for (int i = 0; i < 64; i++) {
    // 64-bit product: a large basic value times a large scale must not wrap.
    int64_t v = (int64_t(basic[i]) * int64_t(scale) + 50) / 100;
    // A quantizer of 0 would mean dividing by zero, so scale 0 yields a table of ones.
    if (v <= 0) v = 1;
    if (v > 32767) v = 32767;
    // Baseline files store quantizers in 8 bits, hence the tighter limit.
    if (baseline && v > 255) v = 255;
    t->values[i] = uint16_t(v);
  }
  // The contents changed, so the table must be sent again.
  t->written = 0;
}

extern "C" void jpeg_set_linear_quality(jpeg_compressor *c, int32_t scale, jpeg_boolean baseline) {
  jpeg_add_quant_table(c, 0, std_luma_quant, scale, baseline);
  jpeg_add_quant_table(c, 1, std_chroma_quant, scale, baseline);
}

extern "C" void jpeg_set_quality(jpeg_compressor *c, int32_t quality, jpeg_boolean baseline) {
  jpeg_set_linear_quality(c, jpeg_quality_scaling(quality), baseline);
}

// Setting the mark makes existing tables count as already sent, and clearing it makes them due for
// output. Empty slots are skipped, so tables added later are unaffected.
extern "C" void jpeg_suppress_tables(jpeg_compressor *c, jpeg_boolean suppress) {
  for (int i = 0; i < JPEG_NUM_QUANT_TBLS; i++)
    if (c->quant_tables[i]) c->quant_tables[i]->written = suppress;
  for (int i = 0; i < JPEG_NUM_HUFF_TBLS; i++) {
    if (c->dc_tables[i]) c->dc_tables[i]->written = suppress;
    if (c->ac_tables[i]) c->ac_tables[i]->written = suppress;
  }
}

// Chooses the file's colour space and resets ids, sampling factors and table slots of its
// components. Custom sampling therefore has to be set after this call. The component array must
// already exist, which jpeg_set_defaults sees to.
extern "C" void jpeg_set_colorspace(jpeg_compressor *c, jpeg_colour_space space) {
  need_start(c);
  c->file_colour_space = space;
  c->write_jfif = 0;
  c->write_adobe = 0;
  switch (space) {
    case JPEG_CS_GRAYSCALE:
      c->write_jfif = 1;
      c->component_count = 1;
      set_comp(c, 0, 1, 1, 0, 0, 0);
      break;
    case JPEG_CS_RGB:
      c->write_adobe = 1;
      c->component_count = 3;
      set_comp(c, 0, 82, 1, 0, 0, 0);
      set_comp(c, 1, 71, 1, 0, 0, 0);
      set_comp(c, 2, 66, 1, 0, 0, 0);
      break;
    case JPEG_CS_YCBCR:
      c->write_jfif = 1;
      c->component_count = 3;
      // Luma at 2x2 against chroma at 1x1 halves the chroma resolution in both directions. Chroma
      // uses slot 1 for its own quantization and Huffman tables.
      set_comp(c, 0, 1, 2, 0, 0, 0);
      set_comp(c, 1, 2, 1, 1, 1, 1);
      set_comp(c, 2, 3, 1, 1, 1, 1);
      break;
    case JPEG_CS_CMYK:
      c->write_adobe = 1;
      c->component_count = 4;
      set_comp(c, 0, 67, 1, 0, 0, 0);
      set_comp(c, 1, 77, 1, 0, 0, 0);
      set_comp(c, 2, 89, 1, 0, 0, 0);
      set_comp(c, 3, 75, 1, 0, 0, 0);
      break;
    case JPEG_CS_YCCK:
      c->write_adobe = 1;
      c->component_count = 4;
      set_comp(c, 0, 1, 2, 0, 0, 0);
      set_comp(c, 1, 2, 1, 1, 1, 1);
      set_comp(c, 2, 3, 1, 1, 1, 1);
      // The fourth component keeps full resolution like the first and shares its tables. The
      // interleaved MCU then holds 4 + 1 + 1 + 4 = 10 blocks.
      set_comp(c, 3, 4, 2, 0, 0, 0);
      break;
    case JPEG_CS_UNKNOWN: {
      // The component count comes from input_channels, so that must be set beforehand.
      int32_t n = c->input_channels;
      if (n < 1 || n > JPEG_MAX_COMPONENTS) fail(c, M_COMPONENT_COUNT, n, JPEG_MAX_COMPONENTS);
      c->component_count = n;
      for (int32_t i = 0; i < n; i++) set_comp(c, i, i, 1, 0, 0, 0);
      break;
    }
    default:
      fail(c, M_BAD_J_COLOURSPACE);
  }
}

// RGB input is stored as YCbCr; the other accepted spaces are kept as they are.
extern "C" void jpeg_default_colorspace(jpeg_compressor *c) {
  switch (c->input_colour_space) {
    case JPEG_CS_UNKNOWN: jpeg_set_colorspace(c, JPEG_CS_UNKNOWN); break;
    case JPEG_CS_GRAYSCALE: jpeg_set_colorspace(c, JPEG_CS_GRAYSCALE); break;
    case JPEG_CS_RGB:
    case JPEG_CS_YCBCR: jpeg_set_colorspace(c, JPEG_CS_YCBCR); break;
    case JPEG_CS_CMYK: jpeg_set_colorspace(c, JPEG_CS_CMYK); break;
    case JPEG_CS_YCCK: jpeg_set_colorspace(c, JPEG_CS_YCCK); break;
    default: fail(c, M_BAD_IN_COLOURSPACE);
  }
}

// Resets the parameters to a baseline setup. input_colour_space, and input_channels for unknown
// spaces, must be set first, because the final call derives the components from them.
extern "C" void jpeg_set_defaults(jpeg_compressor *c) {
  need_start(c);
  // Allocated once from the permanent pool at full size, so repeated calls and changes of colour
  // space reuse the same array.
  if (!c->components) {
    c->components =
        alloc_small<jpeg_component>(c, JPEG_POOL_PERMANENT, JPEG_MAX_COMPONENTS);
    memset(c->components, 0, sizeof(jpeg_component) * JPEG_MAX_COMPONENTS);
  }
  c->precision = 8;
  jpeg_set_quality(c, 75, 1);
  add_huff_table(c, &c->dc_tables[0], std_dc_luma_counts, std_dc_luma_symbols);
  add_huff_table(c, &c->ac_tables[0], std_ac_luma_counts, std_ac_luma_symbols);
  add_huff_table(c, &c->dc_tables[1], std_dc_chroma_counts, std_dc_chroma_symbols);
  add_huff_table(c, &c->ac_tables[1], std_ac_chroma_counts, std_ac_chroma_symbols);
  for (int i = 0; i < JPEG_NUM_ARITH_TBLS; i++) {
    c->arith_dc_lower[i] = 0;
    c->arith_dc_upper[i] = 1;
    c->arith_ac_threshold[i] = 5;
  }
  c->scan_script = nullptr;
  c->scan_count = 0;
  c->raw_input = 0;
  c->arithmetic = 0;
  // Precision was set to 8 above, so this comes out as 0.
  c->optimize_tables = c->precision > 8;
  c->ccir601 = 0;
  c->smoothing = 0;
  c->fdct_method = JPEG_DCT_ISLOW;
  c->restart_mcus = 0;
  c->restart_rows = 0;
  c->jfif_major = 1;
  c->jfif_minor = 1;
  c->density_kind = 0;
  c->density_x = 1;
  c->density_y = 1;
  jpeg_default_colorspace(c);
}

namespace {

// Fills one entry and returns the next free one, so that calls can be chained. Unused component
// indexes are zeroed.
jpeg_scan_entry *add_scan(jpeg_scan_entry *s, int32_t n, const int32_t *idx, int32_t Ss,
                          int32_t Se, int32_t Ah, int32_t Al) {
  s->count = n;
  for (int32_t i = 0; i < JPEG_MAX_COMPS_IN_SCAN; i++) s->component_indexes[i] = i < n ? idx[i] : 0;
  s->Ss = Ss;
  s->Se = Se;
  s->Ah = Ah;
  s->Al = Al;
  return s + 1;
}

jpeg_scan_entry *one(jpeg_scan_entry *s, int32_t ci, int32_t Ss, int32_t Se, int32_t Ah,
                     int32_t Al) {
  return add_scan(s, 1, &ci, Ss, Se, Ah, Al);
}

jpeg_scan_entry *per_comp(jpeg_scan_entry *s, int32_t n, int32_t Ss, int32_t Se, int32_t Ah,
                          int32_t Al) {
  for (int32_t ci = 0; ci < n; ci++) s = one(s, ci, Ss, Se, Ah, Al);
  return s;
}

// Sends DC for all components in one interleaved scan if they fit, otherwise one scan per
// component.
jpeg_scan_entry *dc_scans(jpeg_scan_entry *s, int32_t n, int32_t Ah, int32_t Al) {
  if (n <= JPEG_MAX_COMPS_IN_SCAN) {
    int32_t idx[4] = {0, 1, 2, 3};
    return add_scan(s, n, idx, 0, 0, Ah, Al);
  }
  return per_comp(s, n, 0, 0, Ah, Al);
}

}  // namespace

// Installs a ready-made progressive script that satisfies validate_script: each coefficient starts
// with Ah = 0, then gains one bit per refinement.
extern "C" void jpeg_simple_progression(jpeg_compressor *c) {
  need_start(c);
  int32_t n = c->component_count;
  bool ycc = n == 3 && c->file_colour_space == JPEG_CS_YCBCR;
  // Must equal the number of entries written below. Up to four components take 2 DC scans and 4 AC
  // scans each, so one component gives 6; with five, DC is split too, giving 6 * 5 = 30.
  int32_t count = ycc ? 10 : n > 4 ? 6 * n : 2 + 4 * n;
  // Storage is kept between calls and replaced only when too small. The minimum of 10 entries lets
  // a later switch to YCbCr reuse it.
  if (!c->script_storage || c->script_capacity < count) {
    int32_t cap = count > 10 ? count : 10;
    c->script_storage = alloc_small<jpeg_scan_entry>(c, JPEG_POOL_PERMANENT, uint64_t(cap));
    c->script_capacity = cap;
  }
  jpeg_scan_entry *s = c->script_storage;
  c->scan_script = s;
  c->scan_count = count;
  if (ycc) {
    s = dc_scans(s, 3, 0, 1);
    // A few low luma frequencies go first for an early usable picture. Chroma follows with one bit
    // held back, while luma AC holds back two and so needs an extra refinement scan.
    s = one(s, 0, 1, 5, 0, 2);
    s = one(s, 2, 1, 63, 0, 1);
    s = one(s, 1, 1, 63, 0, 1);
    s = one(s, 0, 6, 63, 0, 2);
    s = one(s, 0, 1, 63, 2, 1);
    s = dc_scans(s, 3, 1, 0);
    s = one(s, 2, 1, 63, 1, 0);
    s = one(s, 1, 1, 63, 1, 0);
    s = one(s, 0, 1, 63, 1, 0);
  } else {
    s = dc_scans(s, n, 0, 1);
    s = per_comp(s, n, 1, 5, 0, 2);
    s = per_comp(s, n, 6, 63, 0, 2);
    s = per_comp(s, n, 1, 63, 2, 1);
    s = dc_scans(s, n, 1, 0);
    s = per_comp(s, n, 1, 63, 1, 0);
  }
}
