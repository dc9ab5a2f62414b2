// The JPEG codec's row kernels: YCbCr clumps (h x v luma samples, then one
// Cb and one Cr sample for an h x v block of pixels) to and from the
// component rows the JPEG codec reads and writes raw.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tagrim_jpeg {

// One clump line from the component rows: `luma` holds v rows (each at
// least clumps x h samples), `cb` and `cr` one row of `clumps` samples.
void clumps_from_planes(uint8_t *out, const uint8_t *const *luma, const uint8_t *cb, const uint8_t *cr,
                        uint32_t clumps, int h, int v);
// The reverse: one clump line into v luma rows and one Cb and Cr row.
void planes_from_clumps(const uint8_t *in, uint8_t *const *luma, uint8_t *cb, uint8_t *cr, uint32_t clumps,
                        int h, int v);

// The plain references the kernels above are checked against.
void clumps_from_planes_ref(uint8_t *out, const uint8_t *const *luma, const uint8_t *cb, const uint8_t *cr,
                            uint32_t clumps, int h, int v);
void planes_from_clumps_ref(const uint8_t *in, uint8_t *const *luma, uint8_t *cb, uint8_t *cr, uint32_t clumps,
                            int h, int v);

}  // namespace tagrim_jpeg
