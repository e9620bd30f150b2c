// kernel/filters/jpeg/jpeg_turbo.h: 8-bit JPEG frames through libjpeg-turbo.
//
// The fast path for 8-bit DCT frames (baseline, extended, and the progressive
// and arithmetic-coded ones our own decoder leaves out). Same contract as
// DecodeJpegDct: components as coded (YCbCr stays YCbCr), the IJG integer
// IDCT and triangle upsampling, a cut frame decoded as far as it goes.
//   CodecStatus s = DecodeJpegTurbo(fragment, layout, out, &colour);
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_TURBO_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_TURBO_H

#include <cstdint>
#include <span>

#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_dct.h"

namespace zd::codec {

// 12-bit and lossless frames give kUnsupported (Debian's libjpeg-turbo is
// built for 8 bits only): DecodeJpegDct and DecodeJpegLossless take those.
CodecStatus DecodeJpegTurbo(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                            JpegColour* colour = nullptr);

}  // namespace zd::codec

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_TURBO_H
