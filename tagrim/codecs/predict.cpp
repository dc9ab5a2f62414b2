// Installing the predictors around a codec's row, strip and tile operations.
#include <cstring>

#include "tagrim/codecs/predict.h"

namespace {

// Wraps a codec's setup, tag and data methods so that rows are differenced before compression and
// summed back after decompression. TIFFPredictorInit saves the codec's methods in the state at the
// front of codec_state and puts its own in their place. The setup wrappers then run the codec's
// setup, check the predictor against the sample layout, pick a row function and hook the row,
// strip and tile methods. From there decoding calls the codec first and the row function second,
// while encoding does the reverse. With predictor 1 the setup installs no data hooks.
TIFFPredictorState *state(TIFF *tif) { return (TIFFPredictorState *)tif->codec_state; }

const TIFFFieldInfo kPredictFieldInfo[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, FIELD_PREDICTOR, 0, 0, const_cast<char *>("Predictor")},
};

void acc8(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_hor_acc8(cp, (size_t)cc, sp->stride);
}
// Turns the byte count into the kernel's units: cc of 10 gives 5 samples here and 2 in acc32, and
// leftover bytes stay as they are.
void acc16(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_hor_acc16((uint16_t *)cp, (size_t)cc / 2, sp->stride);
}
// Swaps to native order first, because sums carry from the low byte into the high one: big-endian
// 00 FF plus 00 01 must give 0x0100, which adding the unswapped words on a little-endian host
// would not.
void swab_acc16(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  TIFFSwabArrayOfShort((uint16_t *)cp, (unsigned long)(cc / 2));
  tagrim_hor_acc16((uint16_t *)cp, (size_t)cc / 2, sp->stride);
}
void acc32(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_hor_acc32((uint32_t *)cp, (size_t)cc / 4, sp->stride);
}
void swab_acc32(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  TIFFSwabArrayOfLong((uint32_t *)cp, (unsigned long)(cc / 4));
  tagrim_hor_acc32((uint32_t *)cp, (size_t)cc / 4, sp->stride);
}
// Needs sp->scratch to hold cc bytes, so the wrappers call scratch_for beforehand and pass whole
// rows only.
void fp_acc(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_fp_acc(cp, sp->scratch, (size_t)cc, sp->stride, sp->bytes_per_sample);
}
void diff8(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_hor_diff8(cp, (size_t)cc, sp->stride);
}
void diff16(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_hor_diff16((uint16_t *)cp, (size_t)cc / 2, sp->stride);
}
void diff32(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_hor_diff32((uint32_t *)cp, (size_t)cc / 4, sp->stride);
}
// Mirror of swab_acc16: the subtraction needs native values, and the swap afterwards puts the
// differences in the file's byte order.
void diff16_swab(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_hor_diff16((uint16_t *)cp, (size_t)cc / 2, sp->stride);
  TIFFSwabArrayOfShort((uint16_t *)cp, (unsigned long)(cc / 2));
}
void diff32_swab(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_hor_diff32((uint32_t *)cp, (size_t)cc / 4, sp->stride);
  TIFFSwabArrayOfLong((uint32_t *)cp, (unsigned long)(cc / 4));
}
void fp_diff(TIFF *, TIFFPredictorState *sp, uint8_t *cp, tsize_t cc) {
  tagrim_fp_diff(cp, sp->scratch, (size_t)cc, sp->stride, sp->bytes_per_sample);
}

// Checks the chosen predictor against the directory and derives the row geometry the data wrappers
// rely on. Predictor 1 succeeds at once and leaves stride and rowsize untouched.
int predictor_setup(TIFF *tif) {
  static const char module[] = "PredictorSetup";
  TIFFPredictorState *sp = state(tif);
  TIFFDirRecord &td = tif->dir;
  switch (sp->predictor) {
    case PREDICTOR_NONE: return 1;
    case PREDICTOR_HORIZONTAL:
      // Only these widths have row kernels; the default cases in setup_decode and setup_encode
      // count on this check when they pick the 32-bit one.
      if (td.bits_per_sample != 8 && td.bits_per_sample != 16 && td.bits_per_sample != 32) {
        TIFFErrorExt(tif->client_data, module,
                     "Horizontal differencing \"Predictor\" not supported with %d-bit samples",
                     td.bits_per_sample);
        return 0;
      }
      break;
    case PREDICTOR_FLOATINGPOINT:
      if (td.sample_format != SAMPLEFORMAT_IEEEFP) {
        TIFFErrorExt(tif->client_data, module, "Floating point \"Predictor\" not supported with %d data format",
                     td.sample_format);
        return 0;
      }
      // The byte planes need whole bytes per sample.
      if (td.bits_per_sample == 0 || td.bits_per_sample % 8 != 0) {
        TIFFErrorExt(tif->client_data, module,
                     "Floating point \"Predictor\" not supported with %d-bit samples", td.bits_per_sample);
        return 0;
      }
      break;
    default:
      TIFFErrorExt(tif->client_data, module, "\"Predictor\" value %d not supported", sp->predictor);
      return 0;
  }
  // Distance in samples back to the same channel's previous value: 3 for contiguous RGB, but 1 for
  // separate planes, where a row holds a single channel.
  sp->stride = td.planar_config == PLANARCONFIG_CONTIG ? td.samples_per_pixel : 1;
  sp->rowsize = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  sp->bytes_per_sample = td.bits_per_sample / 8;
  // A zero row size must stop here, since each_row subtracts it until less than a row is left and
  // would never finish.
  if (sp->rowsize <= 0) return 0;
  // The floating-point predictor's row buffer comes with the first whole
  // row (a header alone never sizes it).
  _TIFFfree(sp->scratch);
  // Cleared so that scratch_for allocates again for the new rowsize; a buffer kept from an earlier
  // setup could be too short.
  sp->scratch = nullptr;
  return 1;
}

// The row buffer of the floating-point predictor, once a call holds a whole
// row for it.
bool scratch_for(TIFF *tif, TIFFPredictorState *sp, tsize_t occ) {
  // A call shorter than one row needs no buffer, because the floating-point function is not run on
  // partial rows. An existing buffer is reused, as its size matches rowsize until the next setup.
  if (sp->predictor != PREDICTOR_FLOATINGPOINT || occ < sp->rowsize || sp->scratch) return true;
  sp->scratch = (uint8_t *)_TIFFmalloc(sp->rowsize);
  if (!sp->scratch) {
    TIFFErrorExt(tif->client_data, "PredictorSetup", "No space for predictor row buffer");
    return false;
  }
  return true;
}

// Applies `fn` to each whole row of a buffer; a trailing partial row is
// transformed only by horizontal differencing, whose prefix is well defined.
void each_row(TIFF *tif, TIFFPredictorState *sp, void (*fn)(TIFF *, TIFFPredictorState *, uint8_t *, tsize_t),
              uint8_t *op, tsize_t occ) {
  // With rowsize 100 and 250 bytes, fn runs on two rows of 100 and then, for horizontal
  // differencing, on the last 50. Rows are independent: no sum carries over from one to the next.
  tsize_t rs = sp->rowsize;
  while (occ >= rs) {
    fn(tif, sp, op, rs);
    op += rs;
    occ -= rs;
  }
  if (occ > 0 && sp->predictor == PREDICTOR_HORIZONTAL) fn(tif, sp, op, occ);
}

int decode_row(TIFF *tif, uint8_t *op, tsize_t occ, tsample_t s) {
  TIFFPredictorState *sp = state(tif);
  // Zero and negative results both count as failure, so the -1 of a method that is not implemented
  // reaches the caller as 0.
  if (sp->decoderow(tif, op, occ, s) <= 0 || !scratch_for(tif, sp, occ)) return 0;
  // At most one row is summed per call; a short floating-point row is handed back as the codec
  // left it.
  if (occ > sp->rowsize) occ = sp->rowsize;
  if (occ == sp->rowsize || sp->predictor == PREDICTOR_HORIZONTAL) sp->decodepfunc(tif, sp, op, occ);
  return 1;
}

// The codec decodes into op first and the rows are then summed in place. The row buffer is
// requested only after a successful decode.
int decode_strip(TIFF *tif, uint8_t *op, tsize_t occ, tsample_t s) {
  TIFFPredictorState *sp = state(tif);
  if (sp->decodestrip(tif, op, occ, s) <= 0 || !scratch_for(tif, sp, occ)) return 0;
  each_row(tif, sp, sp->decodepfunc, op, occ);
  return 1;
}

int decode_tile(TIFF *tif, uint8_t *op, tsize_t occ, tsample_t s) {
  TIFFPredictorState *sp = state(tif);
  if (sp->decodetile(tif, op, occ, s) <= 0 || !scratch_for(tif, sp, occ)) return 0;
  each_row(tif, sp, sp->decodepfunc, op, occ);
  return 1;
}

// Differences bp in place before handing it to the codec, so the caller's buffer no longer holds
// the original samples afterwards.
int encode_row(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t s) {
  TIFFPredictorState *sp = state(tif);
  tsize_t n = cc > sp->rowsize ? sp->rowsize : cc;
  if (!scratch_for(tif, sp, n)) return 0;
  if (n == sp->rowsize || sp->predictor == PREDICTOR_HORIZONTAL) sp->encodepfunc(tif, sp, bp, n);
  return sp->encoderow(tif, bp, cc, s);
}

int encode_strip(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t s) {
  TIFFPredictorState *sp = state(tif);
  // Allocating before each_row means that a failure returns with bp still unaltered.
  if (!scratch_for(tif, sp, cc)) return 0;
  each_row(tif, sp, sp->encodepfunc, bp, cc);
  return sp->encodestrip(tif, bp, cc, s);
}

// Works like encode_strip; rowsize is the length of a tile row here, because predictor_setup asks
// isTiled.
int encode_tile(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t s) {
  TIFFPredictorState *sp = state(tif);
  if (!scratch_for(tif, sp, cc)) return 0;
  each_row(tif, sp, sp->encodepfunc, bp, cc);
  return sp->encodetile(tif, bp, cc, s);
}

// Runs the codec's own setup first, so the methods saved below are the ones it leaves in place.
// The row function is chosen again on each call, so a later setup can follow a changed bit depth.
int setup_decode(TIFF *tif) {
  TIFFPredictorState *sp = state(tif);
  TIFFDirRecord &td = tif->dir;
  if (!sp->setupdecode(tif) || !predictor_setup(tif)) return 0;
  if (sp->predictor == PREDICTOR_HORIZONTAL) {
    switch (td.bits_per_sample) {
      case 8: sp->decodepfunc = acc8; break;
      case 16: sp->decodepfunc = acc16; break;
      default: sp->decodepfunc = acc32; break;
    }
    if (isSwabbed(tif)) {
      // The samples are swapped before accumulating, so no swap afterwards.
      if (td.bits_per_sample == 16) {
        sp->decodepfunc = swab_acc16;
        tif->after_decode = _TIFFNoPostDecode;
      } else if (td.bits_per_sample == 32) {
        sp->decodepfunc = swab_acc32;
        tif->after_decode = _TIFFNoPostDecode;
      }
    }
  } else if (sp->predictor == PREDICTOR_FLOATINGPOINT) {
    sp->decodepfunc = fp_acc;
    if (isSwabbed(tif)) tif->after_decode = _TIFFNoPostDecode;
  }
  // The data methods are hooked once. On a second setup decode_row is already the wrapper, and
  // saving it as sp->decoderow would make it call itself without end. Testing one method is
  // enough, as the three are replaced together.
  if (sp->predictor != PREDICTOR_NONE && tif->decode_row != decode_row) {
    sp->decoderow = tif->decode_row;
    tif->decode_row = decode_row;
    sp->decodestrip = tif->decode_strip;
    tif->decode_strip = decode_strip;
    sp->decodetile = tif->decode_tile;
    tif->decode_tile = decode_tile;
  }
  return 1;
}

int setup_encode(TIFF *tif) {
  TIFFPredictorState *sp = state(tif);
  TIFFDirRecord &td = tif->dir;
  if (!sp->setupencode(tif) || !predictor_setup(tif)) return 0;
  if (sp->predictor == PREDICTOR_HORIZONTAL) {
    switch (td.bits_per_sample) {
      case 8: sp->encodepfunc = diff8; break;
      case 16: sp->encodepfunc = diff16; break;
      default: sp->encodepfunc = diff32; break;
    }
    // Differences are taken on native values and swapped afterwards.
    if (isSwabbed(tif)) {
      // 8-bit samples have no byte order, so diff8 stays in place for them.
      if (td.bits_per_sample == 16) {
        sp->encodepfunc = diff16_swab;
        tif->after_decode = _TIFFNoPostDecode;
      } else if (td.bits_per_sample == 32) {
        sp->encodepfunc = diff32_swab;
        tif->after_decode = _TIFFNoPostDecode;
      }
    }
  } else if (sp->predictor == PREDICTOR_FLOATINGPOINT) {
    sp->encodepfunc = fp_diff;
    if (isSwabbed(tif)) tif->after_decode = _TIFFNoPostDecode;
  }
  // Same guard as in setup_decode, against saving the wrapper as the method it wraps.
  if (sp->predictor != PREDICTOR_NONE && tif->encode_row != encode_row) {
    sp->encoderow = tif->encode_row;
    tif->encode_row = encode_row;
    sp->encodestrip = tif->encode_strip;
    tif->encode_strip = encode_strip;
    sp->encodetile = tif->encode_tile;
    tif->encode_tile = encode_tile;
  }
  return 1;
}

int vsetfield(TIFF *tif, uint32_t tag, va_list ap) {
  TIFFPredictorState *sp = state(tif);
  if (tag == TIFFTAG_PREDICTOR) {
    // A 16-bit argument is promoted to int when passed through varargs, so it must be read back as
    // int. Unsupported values are accepted here and rejected later by predictor_setup.
    sp->predictor = (uint16_t)va_arg(ap, int);
    TIFFSetFieldBit(tif->dir, FIELD_PREDICTOR);
    tif->flags |= TIFF_DIRTYDIRECT;
    return 1;
  }
  return sp->vsetparent(tif, tag, ap);
}

int vgetfield(TIFF *tif, uint32_t tag, va_list ap) {
  TIFFPredictorState *sp = state(tif);
  if (tag == TIFFTAG_PREDICTOR) {
    *va_arg(ap, uint16_t *) = (uint16_t)sp->predictor;
    return 1;
  }
  return sp->vgetparent(tif, tag, ap);
}

void printdir(TIFF *tif, FILE *fd, long flags) {
  TIFFPredictorState *sp = state(tif);
  // vsetfield sets this bit and TIFFPredictorInit does not, so a predictor left at its default is
  // not printed by itself.
  if (TIFFFieldSet(tif->dir, FIELD_PREDICTOR)) {
    std::fprintf(fd, "  Predictor: ");
    switch (sp->predictor) {
      case 1: std::fprintf(fd, "none "); break;
      case 2: std::fprintf(fd, "horizontal differencing "); break;
      case 3: std::fprintf(fd, "floating point predictor "); break;
      default: break;
    }
    std::fprintf(fd, "%u (0x%x)\n", (unsigned)sp->predictor, (unsigned)sp->predictor);
  }
  if (sp->printdir) sp->printdir(tif, fd, flags);
}

}  // namespace

// Expects codec_state to be allocated already, with a TIFFPredictorState at its front, and the
// codec's own tag and setup methods to be in place, since whatever is installed now is what the
// wrappers call later.
int TIFFPredictorInit(TIFF *tif) {
  TIFFPredictorState *sp = state(tif);
  // Done before any method is replaced, so a failure leaves the codec's methods as they were.
  if (!_TIFFMergeFieldInfo(tif, kPredictFieldInfo, 1)) {
    TIFFErrorExt(tif->client_data, "TIFFPredictorInit", "Merging Predictor codec-specific tags failed");
    return 0;
  }
  sp->vgetparent = tif->tag_methods.vgetfield;
  tif->tag_methods.vgetfield = vgetfield;
  sp->vsetparent = tif->tag_methods.vsetfield;
  tif->tag_methods.vsetfield = vsetfield;
  sp->printdir = tif->tag_methods.printdir;
  tif->tag_methods.printdir = printdir;
  sp->setupdecode = tif->setup_decode;
  tif->setup_decode = setup_decode;
  sp->setupencode = tif->setup_encode;
  tif->setup_encode = setup_encode;
  sp->predictor = 1;
  sp->encodepfunc = nullptr;
  sp->decodepfunc = nullptr;
  sp->scratch = nullptr;
  return 1;
}

// Must run while codec_state is still allocated, as the methods to restore are read from it.
int TIFFPredictorCleanup(TIFF *tif) {
  TIFFPredictorState *sp = state(tif);
  tif->tag_methods.vgetfield = sp->vgetparent;
  tif->tag_methods.vsetfield = sp->vsetparent;
  tif->tag_methods.printdir = sp->printdir;
  tif->setup_decode = sp->setupdecode;
  tif->setup_encode = sp->setupencode;
  _TIFFfree(sp->scratch);
  sp->scratch = nullptr;
  return 1;
}

int _TIFFPredictorGetDefault(TIFF *tif, uint16_t *out) {
  if (!tif->codec_state || !TIFFFindFieldInfo(tif, TIFFTAG_PREDICTOR, TIFF_NOTYPE)) return 0;
  // Finding this file's vgetfield installed shows that codec_state begins with a
  // TIFFPredictorState; the state of a codec without a predictor must not be read through that
  // cast.
  if (tif->tag_methods.vgetfield != vgetfield) return 0;
  *out = (uint16_t)state(tif)->predictor;
  return 1;
}
