// kernel/filters/jls/jls_codec.h: JPEG-LS frames (ISO 14495-1, lossless and
// near-lossless) decoded and encoded through CharLS, in memory.
//
//   std::vector<uint8_t> out(NativeFrameBytes(layout));
//   JlsFrameInfo info;
//   CodecStatus s = DecodeJls(fragment, layout, out, &info);  // info.nearLossless: the stream's NEAR
//   std::vector<uint8_t> stream;
//   s = EncodeJls(out, layout, /*nearLossless=*/2, &stream);
//
// JPEG-LS codes unsigned samples of 2 to 16 bits; DICOM puts the stored
// bit pattern of each sample in the stream (PS3.5 A.4.3), so signed data
// comes back as its Bits Stored pattern with the bits above it zero, the
// way DCMTK and GDCM give it.
#ifndef ZDICOM_KERNEL_FILTERS_JLS_JLS_CODEC_H
#define ZDICOM_KERNEL_FILTERS_JLS_JLS_CODEC_H

#include <cstdint>
#include <span>
#include <vector>

#include "kernel/filters/codec.h"

namespace zd::codec {

// What the stream said about itself; filled as far as the header was read.
struct JlsFrameInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t components = 0;
  uint16_t bitsPerSample = 0;
  int32_t nearLossless = 0;  // NEAR of the first scan: 0 lossless, else the largest error per sample
  int32_t interleave = 0;    // 0 by plane, 1 by line, 2 by sample
  char message[160] = {};    // CharLS's account of a failure
};

// Decodes one JPEG-LS stream into `out` (exactly NativeFrameBytes(layout)
// bytes, samples little endian at bitsAllocated 8 or 16, arranged by
// layout.planar whatever interleave the stream used). The stream's size,
// component count and precision (at most bitsAllocated) are checked before
// anything is decoded (kMismatch). A stream that ends early gives
// kTruncated; bytes not decoded are zero.
CodecStatus DecodeJls(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                      JlsFrameInfo* info = nullptr);

// Encodes the native frame `in` (exactly NativeFrameBytes(layout) bytes)
// into `*out`, which is replaced: a precision of layout.bitsStored (bits
// above it dropped; samples of 8 bits or fewer in 16-bit cells at a
// precision of 16 with Bits Stored's largest value, as DCMTK writes them,
// so that decoders give 16-bit cells), interleaved by line for interleaved colour (DCMTK's default, and faster than by sample) and by
// plane for planar colour, no colour transform. nearLossless 0 is
// lossless; larger values bound each sample's error (capped at what the
// precision allows). A signed frame with samples within NEAR of its
// extremes is coded losslessly instead: the stream's values are the
// unsigned bit patterns, and an error there would wrap from the largest
// positive value to the most negative. kUnsupported for what JPEG-LS cannot
// hold (bitsAllocated other than 8 or 16, Bits Stored under 2, more than 4
// samples); kMismatch for an input of the wrong size.
CodecStatus EncodeJls(std::span<const uint8_t> in, const FrameLayout& layout, int32_t nearLossless,
                      std::vector<uint8_t>* out, JlsFrameInfo* info = nullptr);

}  // namespace zd::codec

#endif  // ZDICOM_KERNEL_FILTERS_JLS_JLS_CODEC_H
