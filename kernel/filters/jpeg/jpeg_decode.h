// kernel/filters/jpeg/jpeg_decode.h: any JPEG frame, by the decoder that takes it.
//
// Lossless frames go to our process 14 decoder, 8-bit DCT frames to
// libjpeg-turbo, 12-bit DCT frames to our own DCT decoder. Same contract as
// each of them: components as coded, in the layout's planar configuration.
//   JpegColour colour;
//   CodecStatus s = DecodeJpeg(fragment, layout, out, &colour);
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_DECODE_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_DECODE_H

#include <cstdint>
#include <span>

#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_dct.h"

namespace zd::codec {

CodecStatus DecodeJpeg(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                       JpegColour* colour = nullptr);

}  // namespace zd::codec

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_DECODE_H
