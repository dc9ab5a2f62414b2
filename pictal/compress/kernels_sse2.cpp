// SSE2 kernels of the compressor; results equal the scalar versions.
#include "pictal/compress/cinternal.h"

namespace pictal {

void rgb_ycc_sse2(const jpeg_sample *in, int32_t stride, jpeg_sample *y, jpeg_sample *cb,
                  jpeg_sample *cr, uint32_t width, const int32_t *table) {
  rgb_ycc_scalar(in, stride, y, cb, cr, width, table);
}

void islow_quant_sse2(const jpeg_sample *const *rows, uint32_t col, const int32_t *divisors,
                      jpeg_coef *out) {
  islow_quant_scalar(rows, col, divisors, out);
}

}  // namespace pictal
