/*
 * Joins the stack version and the codec list into one constant string.
 */
#include "tagrim/tagrim.h"

extern "C" const char *TIFFGetVersion(void) {
  return "tagrim " ZYN_STACK_VERSION ", TIFF reading and writing\n"
         "Built-in codecs: None, LZW, PackBits, Deflate, with predictors\n"
         "Part of the zyn multimedia stack";
}
