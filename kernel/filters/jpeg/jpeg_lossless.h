// kernel/filters/jpeg/jpeg_lossless.h: JPEG lossless (ITU T.81 Annex H, process 14).
//
// Huffman-coded lossless frames of 2 to 16 bits and 1 to 4 components, in
// one interleaved scan or one scan per component, predictors 1-7, point
// transform, restart intervals. Samples come out as coded (no colour
// conversion) in the layout's planar configuration:
//   std::vector<uint8_t> out(NativeFrameBytes(layout));
//   CodecStatus s = DecodeJpegLossless(fragment, layout, out);
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_LOSSLESS_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_LOSSLESS_H

#include <cstdint>
#include <span>

#include "kernel/filters/codec.h"

namespace zd::codec {

// `out` must hold exactly NativeFrameBytes(layout) bytes; bitsAllocated 8 or
// 16. The frame's precision may exceed bitsStored (encoders often code 16 bits
// for 12 stored) but not bitsAllocated. A DCT frame gives kUnsupported.
CodecStatus DecodeJpegLossless(std::span<const uint8_t> in, const FrameLayout& layout,
                               std::span<uint8_t> out);

}  // namespace zd::codec

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_LOSSLESS_H
