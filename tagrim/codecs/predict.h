// The horizontal-differencing and floating-point predictors shared by the
// LZW and Deflate codecs. The state sits at the front of those codecs' state.
#pragma once

#include "tagrim/tiffint.h"

struct TIFFPredictorState {
  int predictor;      // 1 none, 2 horizontal differencing, 3 floating point
  int stride;         // samples per pixel (contiguous) or 1
  tsize_t rowsize;    // bytes of one scanline or tile row
  uint8_t *scratch;   // one row, for the floating-point predictor
  void (*decodepfunc)(TIFF *, TIFFPredictorState *, uint8_t *, tsize_t);
  void (*encodepfunc)(TIFF *, TIFFPredictorState *, uint8_t *, tsize_t);
  TIFFCodeMethod decoderow, decodestrip, decodetile;
  TIFFCodeMethod encoderow, encodestrip, encodetile;
  TIFFBoolMethod setupdecode, setupencode;
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
  TIFFPrintMethod printdir;
  int bytes_per_sample;
};

int TIFFPredictorInit(TIFF *);
int TIFFPredictorCleanup(TIFF *);

// Row kernels (scalar; predict_kernels.cpp). Counts are in bytes.
void tagrim_hor_acc8(uint8_t *cp, size_t n, int stride);
void tagrim_hor_acc16(uint16_t *wp, size_t n, int stride);  // n in 16-bit units
void tagrim_hor_acc32(uint32_t *wp, size_t n, int stride);  // n in 32-bit units
void tagrim_hor_diff8(uint8_t *cp, size_t n, int stride);
void tagrim_hor_diff16(uint16_t *wp, size_t n, int stride);
void tagrim_hor_diff32(uint32_t *wp, size_t n, int stride);
// Floating point: byte accumulation then reassembly from byte planes (and
// the inverse). `bps` bytes per sample; `tmp` holds n bytes.
void tagrim_fp_acc(uint8_t *cp, uint8_t *tmp, size_t n, int stride, int bps);
void tagrim_fp_diff(uint8_t *cp, uint8_t *tmp, size_t n, int stride, int bps);
