// kernel/filters/jpeg/jpeg_dct.h: sequential DCT JPEG (ITU T.81 processes 1, 2 and 4).
//
// Huffman-coded baseline and extended sequential frames of 8 or 12 bits, one
// to four components in any sampling factors whose ratios are whole numbers,
// restart intervals. The IDCT is a separable one in single-precision floating
// point, rounded once at the end; chroma halved in one or both directions is
// upsampled by the triangle filter the IJG code (and so every peer) uses,
// other whole ratios by replication. Components come out as coded: YCbCr
// stays YCbCr for the caller to convert.
//   JpegColour colour;
//   CodecStatus s = DecodeJpegDct(fragment, layout, out, &colour);
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_DCT_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_DCT_H

#include <cstdint>
#include <span>

#include "kernel/filters/codec.h"

namespace zd::codec {

// What the stream says of its colours.
struct JpegColour {
  int components = 0;
  // The samples are RGB, not YCbCr: an Adobe APP14 with transform 0, or,
  // without JFIF or Adobe markers, component identifiers 'R', 'G', 'B'.
  bool rgb = false;
};

// `out` must hold exactly NativeFrameBytes(layout) bytes; bitsAllocated 8 or
// 16 for 8-bit frames, 16 for 12-bit ones.
// Progressive and arithmetic-coded frames give kUnsupported; a lossless
// frame too (DecodeJpegLossless takes those).
CodecStatus DecodeJpegDct(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                          JpegColour* colour = nullptr);

}  // namespace zd::codec

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_DCT_H
