// Progressive Huffman encoding (placeholder until the scan coders land).
#include "pictal/compress/bitwriter.h"

namespace pictal {
void prog_encoder_create(jpeg_compressor *c) { fail(c, M_NOT_IMPLEMENTED); }
}  // namespace pictal
