// Stream parameters, comments and the three header packets.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "sonav/decode/bitread.h"
#include "sonav/decode/codec_internal.h"

// Turns the three Vorbis header packets into vorbis_info and vorbis_comment and writes them back
// out, and manages the memory those two structures own. A caller initialises both structures, then
// passes the packets to vorbis_synthesis_headerin in the order identification, comment, setup.
// Progress is kept in the structures themselves: a nonzero rate, a non-null vendor and a nonzero
// book_count mark which headers have been read. Once parsing of a header body fails, the reader
// normally clears the structure it was filling, so partial results don't survive. The writers emit
// the same field order as the readers, so a change to one side needs the matching change on the
// other.
static const char kVendor[] = "Tessadyn Sonav I 20070622";

// ---------------------------------------------------------------- comments
extern "C" void vorbis_comment_init(vorbis_comment *vc) {
  if (vc) memset(vc, 0, sizeof(*vc));
}

// Appends a private copy of comment. Nothing is reported on failure: a null argument or failed
// allocation returns with entry_count and the existing entries unchanged.
extern "C" void vorbis_comment_add(vorbis_comment *vc, const char *comment) {
  if (!vc || !comment) return;
  // Room for the new entry plus a null terminator after it: with 3 entries present, 5 slots are
  // requested.
  size_t n = (size_t)vc->entry_count + 2;
  char **e = (char **)realloc(vc->entries, n * sizeof(char *));
  if (!e) return;
  // Stored at once, because realloc may already have freed the old block. If the second realloc
  // fails, the larger array is simply kept under the old count.
  vc->entries = e;
  int32_t *l = (int32_t *)realloc(vc->entry_lengths, n * sizeof(int32_t));
  if (!l) return;
  vc->entry_lengths = l;
  size_t len = strlen(comment);
  char *copy = (char *)malloc(len + 1);
  if (!copy) return;
  memcpy(copy, comment, len + 1);
  vc->entry_lengths[vc->entry_count] = (int32_t)len;
  vc->entries[vc->entry_count] = copy;
  // The count moves only after both slots are filled, so an early return never exposes a half-made
  // entry.
  vc->entry_count++;
  vc->entries[vc->entry_count] = nullptr;
}

// Builds "tag=contents" in a temporary buffer and hands it to vorbis_comment_add, which makes its
// own copy, so the buffer is freed here.
extern "C" void vorbis_comment_add_tag(vorbis_comment *vc, const char *tag, const char *contents) {
  if (!vc || !tag || !contents) return;
  size_t a = strlen(tag), b = strlen(contents);
  // The 2 extra bytes are for '=' and the terminating zero: "ab" and "cd" need 2 + 2 + 2 = 6
  // bytes.
  char *s = (char *)malloc(a + b + 2);
  if (!s) return;
  memcpy(s, tag, a);
  s[a] = '=';
  memcpy(s + a + 1, contents, b + 1);
  vorbis_comment_add(vc, s);
  free(s);
}

// Compares the tag without regard to case and requires '=' right after it. For "ARTIST=Bo" and tag
// "artist", taglen is 6, the length 9 is at least 7, and comment[6] is '='. Tag "art" fails
// because comment[3] is 'I'.
static bool tag_matches(const char *comment, int32_t comment_len, const char *tag, size_t taglen) {
  if ((size_t)comment_len < taglen + 1) return false;
  // The unsigned char casts are needed because toupper is undefined for negative values other than
  // EOF, which bytes above 127 would become where char is signed.
  for (size_t i = 0; i < taglen; i++)
    if (toupper((unsigned char)comment[i]) != toupper((unsigned char)tag[i])) return false;
  return comment[taglen] == '=';
}

// Returns the value of the index-th entry with this tag, counting matches from 0, or null when
// there are fewer. The result points into the stored entry, so the caller must not free it and it
// dies with vorbis_comment_clear.
extern "C" char *vorbis_comment_query(vorbis_comment *vc, const char *tag, int32_t index) {
  if (!vc || !tag || index < 0) return nullptr;
  size_t taglen = strlen(tag);
  int32_t found = 0;
  for (int32_t i = 0; i < vc->entry_count; i++) {
    if (!vc->entries[i]) continue;
    if (tag_matches(vc->entries[i], vc->entry_lengths[i], tag, taglen)) {
      if (found == index) return vc->entries[i] + taglen + 1;
      found++;
    }
  }
  return nullptr;
}

// Uses the same matching as vorbis_comment_query, so indexes from 0 up to this count minus one are
// the ones that return a value.
extern "C" int32_t vorbis_comment_query_count(vorbis_comment *vc, const char *tag) {
  if (!vc || !tag) return 0;
  size_t taglen = strlen(tag);
  int32_t count = 0;
  for (int32_t i = 0; i < vc->entry_count; i++)
    if (vc->entries[i] && tag_matches(vc->entries[i], vc->entry_lengths[i], tag, taglen)) count++;
  return count;
}

// Frees the entries, both arrays and the vendor string, then zeroes the structure. The zeroing
// makes a second call harmless and lets the comment header be read again, since a null vendor
// means it hasn't been seen.
extern "C" void vorbis_comment_clear(vorbis_comment *vc) {
  if (!vc) return;
  if (vc->entries) {
    for (int32_t i = 0; i < vc->entry_count; i++) free(vc->entries[i]);
    free(vc->entries);
  }
  free(vc->entry_lengths);
  free(vc->vendor);
  memset(vc, 0, sizeof(*vc));
}

// ---------------------------------------------------------------- info
extern "C" void vorbis_info_init(vorbis_info *vi) {
  if (!vi) return;
  memset(vi, 0, sizeof(*vi));
  vi->setup = (vorbis_codec_setup *)calloc(1, sizeof(vorbis_codec_setup));
}

// Frees what the setup owns but not the setup itself, which vorbis_info_clear does. It must cope
// with a setup that read_books abandoned halfway: slots not yet filled are null because the setup
// was zero-allocated, and they are skipped.
void vorbis_setup_release(vorbis_codec_setup *ci) {
  if (!ci) return;
  for (int32_t i = 0; i < ci->mode_count && i < VORBIS_MAX_MODES; i++) {
    free(ci->modes[i]);
    ci->modes[i] = nullptr;
  }
  for (int32_t i = 0; i < ci->mapping_count && i < VORBIS_MAX_MAPPINGS; i++) {
    if (ci->mapping_settings[i] && ci->mapping_types[i] == 0) _mapping_P[0]->release_setup(ci->mapping_settings[i]);
    ci->mapping_settings[i] = nullptr;
  }
  for (int32_t i = 0; i < ci->floor_count && i < VORBIS_MAX_FLOORS; i++) {
    int32_t t = ci->floor_types[i];
    // The type picks the release function, so it is range-checked before indexing the table; an
    // out-of-range type can be present when reading stopped on a bad one.
    if (ci->floor_settings[i] && t >= 0 && t < 2) _floor_P[t]->release_setup(ci->floor_settings[i]);
    ci->floor_settings[i] = nullptr;
  }
  for (int32_t i = 0; i < ci->residue_count && i < VORBIS_MAX_RESIDUES; i++) {
    int32_t t = ci->residue_types[i];
    if (ci->residue_settings[i] && t >= 0 && t < 3) _residue_P[t]->release_setup(ci->residue_settings[i]);
    ci->residue_settings[i] = nullptr;
  }
  for (int32_t i = 0; i < ci->book_count && i < VORBIS_MAX_BOOKS; i++) {
    // Only descriptors marked owned are freed; the others are just detached, as they belong to
    // someone else.
    if (ci->book_descs[i] && ci->book_descs[i]->owned) {
      vorbis_book_release_desc(ci->book_descs[i]);
      free(ci->book_descs[i]);
    }
    ci->book_descs[i] = nullptr;
  }
  if (ci->books) {
    for (int32_t i = 0; i < ci->book_count; i++) vorbis_book_clear(&ci->books[i]);
    free(ci->books);
    ci->books = nullptr;
  }
  if (ci->release_encoder_data) ci->release_encoder_data(ci);
  // The counts are reset last because the loops above, including the one over ci->books, still
  // depend on them.
  ci->mode_count = ci->mapping_count = ci->floor_count = ci->residue_count = ci->book_count = 0;
}

// Leaves setup null, so vorbis_info_init must run again before another identification header can
// be read into this structure.
extern "C" void vorbis_info_clear(vorbis_info *vi) {
  if (!vi) return;
  if (vi->setup) {
    vorbis_setup_release(vi->setup);
    free(vi->setup);
  }
  memset(vi, 0, sizeof(*vi));
}

// Any nonzero which selects the second, larger block size; a missing info or setup gives -1.
extern "C" int32_t vorbis_info_blocksize(vorbis_info *vi, int32_t which) {
  if (!vi || !vi->setup) return -1;
  return vi->setup->block_sizes[which ? 1 : 0];
}

// ---------------------------------------------------------------- header reading
static int32_t read_info(vorbis_info *vi, oggpack_state *opb) {
  vorbis_codec_setup *ci = vi->setup;
  if (!ci) return VB_ERR_STATE;
  int ok = 1;
  vi->format_version = (int32_t)br_readu(opb, 32, &ok);
  if (!ok) goto bad;
  // Unlike the other failures, an unknown version returns without clearing vi, so setup stays
  // allocated and rate stays 0.
  if (vi->format_version != 0) return VB_ERR_VERSION;
  vi->channels = br_read(opb, 8);
  vi->rate = (int32_t)br_readu(opb, 32, &ok);
  vi->max_bitrate = (int32_t)br_readu(opb, 32, &ok);
  vi->nominal_bitrate = (int32_t)br_readu(opb, 32, &ok);
  vi->min_bitrate = (int32_t)br_readu(opb, 32, &ok);
  {
    int32_t b0 = br_read(opb, 4), b1 = br_read(opb, 4);
    if (!ok || b0 < 0 || b1 < 0) goto bad;
    // The stream stores each size as a power of two: 8 gives 1 << 8 = 256 and 11 gives 2048. The
    // check below accepts exponents 6 to 13, with the second not below the first.
    ci->block_sizes[0] = 1 << b0;
    ci->block_sizes[1] = 1 << b1;
  }
  // The rate was read as unsigned 32 bits and cast, so values of 2^31 and above turn negative and
  // are rejected here too.
  if (vi->rate < 1 || vi->channels < 1 || ci->block_sizes[0] < 64 || ci->block_sizes[1] < ci->block_sizes[0] ||
      ci->block_sizes[1] > 8192)
    goto bad;
  // Each of the three headers ends with a framing bit that must be 1; running out of data also
  // lands here.
  if (br_read1(opb) != 1) goto bad;
  return 0;
bad:
  vorbis_info_clear(vi);
  return VB_ERR_HEADER;
}

static int32_t read_comment(vorbis_comment *vc, oggpack_state *opb) {
  int ok = 1;
  int32_t vendorlen = (int32_t)br_readu(opb, 32, &ok);
  // Checks the length against the remaining data before allocating, so a short packet can't
  // request a huge buffer: with 80 bits left, at most 10 bytes are accepted.
  if (!ok || vendorlen < 0 || vendorlen > br_bits_left(opb) / 8) goto bad;
  // The extra zeroed byte terminates the string. It also makes vendor non-null for an empty vendor
  // string, which vorbis_synthesis_headerin relies on to know this header was read.
  vc->vendor = (char *)calloc((size_t)vendorlen + 1, 1);
  if (!vc->vendor) goto bad;
  for (int32_t i = 0; i < vendorlen; i++) vc->vendor[i] = (char)br_read(opb, 8);
  {
    int32_t count = (int32_t)br_readu(opb, 32, &ok);
    // each comment needs at least its 32-bit length
    if (!ok || count < 0 || count > br_bits_left(opb) / 32) goto bad;
    vc->entries = (char **)calloc((size_t)count + 1, sizeof(char *));
    vc->entry_lengths = (int32_t *)calloc((size_t)count + 1, sizeof(int32_t));
    if (!vc->entries || !vc->entry_lengths) goto bad;
    // Set before the entries are read so that vorbis_comment_clear on the error path frees those
    // already allocated; the rest are still null from calloc.
    vc->entry_count = count;
    for (int32_t i = 0; i < count; i++) {
      int32_t len = (int32_t)br_readu(opb, 32, &ok);
      if (!ok || len < 0 || len > br_bits_left(opb) / 8) goto bad;
      vc->entry_lengths[i] = len;
      vc->entries[i] = (char *)calloc((size_t)len + 1, 1);
      if (!vc->entries[i]) goto bad;
      for (int32_t j = 0; j < len; j++) vc->entries[i][j] = (char)br_read(opb, 8);
    }
  }
  if (br_read1(opb) != 1) goto bad;
  return 0;
bad:
  vorbis_comment_clear(vc);
  return VB_ERR_HEADER;
}

// Reads the setup sections in stream order, which is also dependency order: mappings are checked
// against the floor and residue counts, and modes against the mapping count. Any error clears the
// whole vorbis_info, including the identification fields, so decoding must restart from
// vorbis_info_init.
static int32_t read_books(vorbis_info *vi, oggpack_state *opb) {
  vorbis_codec_setup *ci = vi->setup;
  if (!ci) return VB_ERR_STATE;
  int32_t i;
  // codebooks
  ci->book_count = br_read(opb, 8) + 1;
  // Counts are stored minus one. A failed read gives a negative value, so adding one leaves zero
  // or less, and the same test catches it for every section below.
  if (ci->book_count <= 0) goto bad;
  {
    // the ordered layout declares many entries in few bits; bound the whole set
    int64_t total_entries = 0;
    for (i = 0; i < ci->book_count; i++) {
      ci->book_descs[i] = (vorbis_book_desc *)calloc(1, sizeof(vorbis_book_desc));
      if (!ci->book_descs[i]) goto bad;
      if (vorbis_book_read_desc(opb, ci->book_descs[i]) < 0) {
        free(ci->book_descs[i]);  // the reader released its arrays
        ci->book_descs[i] = nullptr;
        goto bad;
      }
      // Must be set before the total is checked, because the error path frees only owned
      // descriptors.
      ci->book_descs[i]->owned = 1;
      total_entries += ci->book_descs[i]->entry_total;
      if (total_entries > VORBIS_MAX_SETUP_ENTRIES) goto bad;
    }
  }
  // time-domain placeholders
  {
    int32_t times = br_read(opb, 6) + 1;
    if (times <= 0) goto bad;
    // Each time-domain entry carries a 16-bit type that must be 0; nothing is kept from them.
    for (i = 0; i < times; i++)
      if (br_read(opb, 16) != 0) goto bad;
  }
  // floors
  ci->floor_count = br_read(opb, 6) + 1;
  if (ci->floor_count <= 0) goto bad;
  // The type is range-checked before it indexes the table of operations, and a null from
  // read_setup means the section was rejected.
  for (i = 0; i < ci->floor_count; i++) {
    ci->floor_types[i] = br_read(opb, 16);
    if (ci->floor_types[i] < 0 || ci->floor_types[i] >= 2) goto bad;
    ci->floor_settings[i] = _floor_P[ci->floor_types[i]]->read_setup(vi, opb);
    if (!ci->floor_settings[i]) goto bad;
  }
  // residues
  ci->residue_count = br_read(opb, 6) + 1;
  if (ci->residue_count <= 0) goto bad;
  for (i = 0; i < ci->residue_count; i++) {
    ci->residue_types[i] = br_read(opb, 16);
    if (ci->residue_types[i] < 0 || ci->residue_types[i] >= 3) goto bad;
    ci->residue_settings[i] = _residue_P[ci->residue_types[i]]->read_setup(vi, opb);
    if (!ci->residue_settings[i]) goto bad;
  }
  // mappings
  ci->mapping_count = br_read(opb, 6) + 1;
  if (ci->mapping_count <= 0) goto bad;
  for (i = 0; i < ci->mapping_count; i++) {
    ci->mapping_types[i] = br_read(opb, 16);
    if (ci->mapping_types[i] != 0) goto bad;
    ci->mapping_settings[i] = _mapping_P[0]->read_setup(vi, opb);
    if (!ci->mapping_settings[i]) goto bad;
  }
  // modes
  ci->mode_count = br_read(opb, 6) + 1;
  if (ci->mode_count <= 0) goto bad;
  for (i = 0; i < ci->mode_count; i++) {
    ci->modes[i] = (vorbis_mode *)calloc(1, sizeof(vorbis_mode));
    if (!ci->modes[i]) goto bad;
    ci->modes[i]->is_long = br_read1(opb);
    ci->modes[i]->window_kind = br_read(opb, 16);
    ci->modes[i]->transform_kind = br_read(opb, 16);
    ci->modes[i]->mapping_index = br_read(opb, 8);
    // Window and transform kinds must be 0. is_long is negative only if the data ran out, since it
    // comes from a single bit.
    if (ci->modes[i]->is_long < 0 || ci->modes[i]->window_kind != 0 || ci->modes[i]->transform_kind != 0 ||
        ci->modes[i]->mapping_index < 0 || ci->modes[i]->mapping_index >= ci->mapping_count)
      goto bad;
  }
  if (br_read1(opb) != 1) goto bad;
  return 0;
bad:
  vorbis_info_clear(vi);
  return VB_ERR_HEADER;
}

// Returns 1 if the packet looks like the first Vorbis header, else 0. It checks only the
// first-packet flag, type byte 1 and "vorbis", so seven bytes are enough; the fields behind them
// are validated by vorbis_synthesis_headerin.
extern "C" int32_t vorbis_synthesis_idheader(ogg_packet *op) {
  if (!op || !op->payload || op->size < 7 || !op->is_first) return 0;
  if (op->payload[0] != 1) return 0;
  return memcmp(op->payload + 1, "vorbis", 6) == 0 ? 1 : 0;
}

// Checks the type byte and "vorbis" signature, then passes the packet to the reader for that type.
// Headers must come in the order 1, 3, 5, and each is accepted only once.
extern "C" int32_t vorbis_synthesis_headerin(vorbis_info *vi, vorbis_comment *vc, ogg_packet *op) {
  if (!op || !vi || !vc) return VB_ERR_HEADER;
  oggpack_state opb;
  oggpack_readinit(&opb, op->payload, op->payload ? op->size : 0);
  if (!op->payload || op->size < 0) return VB_ERR_HEADER;
  int32_t type = br_read(&opb, 8);
  char sig[6];
  for (int i = 0; i < 6; i++) sig[i] = (char)br_read(&opb, 8);
  if (type < 0 || memcmp(sig, "vorbis", 6) != 0) return VB_ERR_NOT_VORBIS;
  switch (type) {
    case 1:
      // A nonzero rate means an identification header was already accepted, since read_info
      // refuses rates below 1.
      if (!op->is_first || vi->rate != 0) return VB_ERR_HEADER;
      return read_info(vi, &opb);
    case 3:
      // only once, after the identification header
      if (vi->rate == 0 || vc->vendor) return VB_ERR_HEADER;
      return read_comment(vc, &opb);
    case 5:
      if (vi->rate == 0 || !vc->vendor) return VB_ERR_HEADER;
      // book_count is at least 1 after a successful setup header, so a repeat is refused before it
      // could overwrite and leak the existing setup.
      if (vi->setup && vi->setup->book_count > 0) return VB_ERR_HEADER;
      return read_books(vi, &opb);
    default:
      return VB_ERR_HEADER;
  }
}

// ---------------------------------------------------------------- header writing
static void write_bytes(oggpack_state *opb, const char *s, int32_t n) {
  for (int32_t i = 0; i < n; i++) oggpack_write(opb, (unsigned char)s[i], 8);
}

int32_t vorbis_write_info_header(vorbis_info *vi, oggpack_state *opb) {
  vorbis_codec_setup *ci = vi->setup;
  if (!ci) return VB_ERR_STATE;
  oggpack_write(opb, 0x01, 8);
  write_bytes(opb, "vorbis", 6);
  oggpack_write(opb, 0, 32);
  oggpack_write(opb, (uint32_t)vi->channels, 8);
  oggpack_write(opb, (uint32_t)vi->rate, 32);
  oggpack_write(opb, (uint32_t)vi->max_bitrate, 32);
  oggpack_write(opb, (uint32_t)vi->nominal_bitrate, 32);
  oggpack_write(opb, (uint32_t)vi->min_bitrate, 32);
  // Writes the exponent that the reader shifts by: for 256, the bit length of 255 is 8, and 1 << 8
  // gives 256 again.
  oggpack_write(opb, (uint32_t)vorbis_ilog((uint32_t)ci->block_sizes[0] - 1), 4);
  oggpack_write(opb, (uint32_t)vorbis_ilog((uint32_t)ci->block_sizes[1] - 1), 4);
  oggpack_write(opb, 1, 1);
  return 0;
}

// Writes kVendor rather than vc->vendor, so a comment block read from another stream doesn't keep
// its vendor string when written out.
int32_t vorbis_write_comment_header(vorbis_comment *vc, oggpack_state *opb) {
  int32_t vlen = (int32_t)strlen(kVendor);
  oggpack_write(opb, 0x03, 8);
  write_bytes(opb, "vorbis", 6);
  oggpack_write(opb, (uint32_t)vlen, 32);
  write_bytes(opb, kVendor, vlen);
  oggpack_write(opb, (uint32_t)vc->entry_count, 32);
  for (int32_t i = 0; i < vc->entry_count; i++) {
    if (vc->entries && vc->entries[i]) {
      oggpack_write(opb, (uint32_t)vc->entry_lengths[i], 32);
      write_bytes(opb, vc->entries[i], vc->entry_lengths[i]);
    } else {
      // A null entry is written as an empty comment, because the count already sent includes it.
      oggpack_write(opb, 0, 32);
    }
  }
  oggpack_write(opb, 1, 1);
  return 0;
}

// Mirrors read_books field by field, with counts stored minus one. It returns -1 as soon as a
// codebook, floor or residue can't be written, leaving a partial packet in opb for the caller to
// discard.
int32_t vorbis_write_setup_header(vorbis_info *vi, oggpack_state *opb) {
  vorbis_codec_setup *ci = vi->setup;
  if (!ci) return VB_ERR_STATE;
  oggpack_write(opb, 0x05, 8);
  write_bytes(opb, "vorbis", 6);
  oggpack_write(opb, (uint32_t)(ci->book_count - 1), 8);
  for (int32_t i = 0; i < ci->book_count; i++)
    if (!ci->book_descs[i] || vorbis_book_write_desc(ci->book_descs[i], opb) < 0) return -1;
  // One time-domain placeholder: a count of 0 means one entry, followed by its 16-bit type 0.
  oggpack_write(opb, 0, 6);
  oggpack_write(opb, 0, 16);
  oggpack_write(opb, (uint32_t)(ci->floor_count - 1), 6);
  for (int32_t i = 0; i < ci->floor_count; i++) {
    int32_t t = ci->floor_types[i];
    if (t < 0 || t > 1 || !_floor_P[t]->write_setup) return -1;
    oggpack_write(opb, (uint32_t)t, 16);
    _floor_P[t]->write_setup(ci->floor_settings[i], opb);
  }
  oggpack_write(opb, (uint32_t)(ci->residue_count - 1), 6);
  for (int32_t i = 0; i < ci->residue_count; i++) {
    int32_t t = ci->residue_types[i];
    if (t < 0 || t > 2 || !_residue_P[t]->write_setup) return -1;
    oggpack_write(opb, (uint32_t)t, 16);
    _residue_P[t]->write_setup(ci->residue_settings[i], opb);
  }
  oggpack_write(opb, (uint32_t)(ci->mapping_count - 1), 6);
  for (int32_t i = 0; i < ci->mapping_count; i++) {
    oggpack_write(opb, (uint32_t)ci->mapping_types[i], 16);
    _mapping_P[0]->write_setup(vi, ci->mapping_settings[i], opb);
  }
  oggpack_write(opb, (uint32_t)(ci->mode_count - 1), 6);
  for (int32_t i = 0; i < ci->mode_count; i++) {
    oggpack_write(opb, (uint32_t)ci->modes[i]->is_long, 1);
    oggpack_write(opb, (uint32_t)ci->modes[i]->window_kind, 16);
    oggpack_write(opb, (uint32_t)ci->modes[i]->transform_kind, 16);
    oggpack_write(opb, (uint32_t)ci->modes[i]->mapping_index, 8);
  }
  oggpack_write(opb, 1, 1);
  return 0;
}

// Copies the written bits into a new buffer and points op at it. At least 1 byte is allocated, so
// null can only mean the allocation failed.
static unsigned char *copy_packet(oggpack_state *opb, ogg_packet *op) {
  int32_t n = oggpack_bytes(opb);
  unsigned char *p = (unsigned char *)malloc(n > 0 ? (size_t)n : 1);
  if (!p) return nullptr;
  if (n > 0) memcpy(p, oggpack_get_buffer(opb), (size_t)n);
  op->payload = p;
  op->size = n;
  return p;
}

// Builds a standalone comment packet. On success the caller owns op->payload and must free it; on
// failure op is zeroed.
extern "C" int32_t vorbis_commentheader_out(vorbis_comment *vc, ogg_packet *op) {
  if (!vc || !op) return VB_ERR_ARGUMENT;
  oggpack_state opb;
  oggpack_writeinit(&opb);
  vorbis_write_comment_header(vc, &opb);
  memset(op, 0, sizeof(*op));
  if (!oggpack_get_buffer(&opb) || !copy_packet(&opb, op)) {
    oggpack_writeclear(&opb);
    memset(op, 0, sizeof(*op));
    return VB_ERR_UNSUPPORTED;
  }
  op->sequence = 1;
  oggpack_writeclear(&opb);
  return 0;
}

// Produces all three header packets for an encoder. Their payloads belong to the codec state, not
// the caller, and stay valid only until the next call, which frees them first.
extern "C" int32_t vorbis_analysis_headerout(vorbis_dsp_context *v, vorbis_comment *vc, ogg_packet *op,
                                             ogg_packet *op_comm, ogg_packet *op_code) {
  if (!v || !v->backend || !v->is_encoder || !v->info || !v->info->setup) return VB_ERR_STATE;
  if (!vc || !op || !op_comm || !op_code) return VB_ERR_ARGUMENT;
  vorbis_codec_state *b = v->backend;
  for (int i = 0; i < 3; i++) {
    free(b->header_bytes[i]);
    b->header_bytes[i] = nullptr;
  }
  ogg_packet *outs[3] = {op, op_comm, op_code};
  for (int i = 0; i < 3; i++) memset(outs[i], 0, sizeof(ogg_packet));
  oggpack_state opb;
  oggpack_writeinit(&opb);
  int32_t rc = 0;
  for (int i = 0; i < 3 && rc == 0; i++) {
    // The one write buffer is reused for each header, so it has to be rewound here; copy_packet
    // has already taken the previous contents.
    oggpack_reset(&opb);
    if (i == 0)
      rc = vorbis_write_info_header(v->info, &opb);
    else if (i == 1)
      rc = vorbis_write_comment_header(vc, &opb);
    else
      rc = vorbis_write_setup_header(v->info, &opb);
    if (rc == 0 && oggpack_get_buffer(&opb)) {
      b->header_bytes[i] = copy_packet(&opb, outs[i]);
      if (!b->header_bytes[i]) rc = -1;
      outs[i]->sequence = i;
      if (i == 0) outs[i]->is_first = 0x100;
    } else {
      rc = -1;
    }
  }
  oggpack_writeclear(&opb);
  // All or nothing: if any header fails, those already built are freed and all three packets are
  // zeroed, so none is left pointing at freed memory.
  if (rc != 0) {
    for (int i = 0; i < 3; i++) {
      free(b->header_bytes[i]);
      b->header_bytes[i] = nullptr;
      memset(outs[i], 0, sizeof(ogg_packet));
    }
    return VB_ERR_UNSUPPORTED;
  }
  return 0;
}

// Converts a sample position to seconds, for example 88200 at 44100 Hz gives 2.0. A negative
// position or unusable rate gives -1.0.
extern "C" double vorbis_granule_time(vorbis_dsp_context *v, int64_t granulepos) {
  if (granulepos < 0 || !v || !v->info || v->info->rate <= 0) return -1.0;
  return (double)granulepos / v->info->rate;
}
