// kernel/filters/jpeg/jpeg_encode.h: JPEG frame encoders.
//
// Each takes one native frame (exactly NativeFrameBytes(layout) bytes, little
// endian, the layout's planar configuration); `out` is replaced by the
// frame's complete interchange stream, SOI to EOI.
//   std::vector<uint8_t> stream;
//   CodecStatus s = EncodeJpegLossless(frame, layout, 1, 0, &stream);
// Samples are coded as stored: the low Bits Stored bits of each cell, signed
// ones included (their two's complement bits, as DCMTK and GDCM write them);
// a decoder gives them back the same way and the caller sign-extends.
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_ENCODE_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_ENCODE_H

#include <cstdint>
#include <span>
#include <vector>

#include "kernel/filters/codec.h"

namespace zd::codec {

// Lossless process 14 (ITU T.81 Annex H), Huffman tables optimal for the
// frame (T.81 K.2), one interleaved scan of 1 to 4 components, precision
// max(2, Bits Stored), bitsAllocated 8 or 16. `predictor` 1..7 (selection
// value), `pointTransform` 0..15 and below the precision; kUnsupported for
// other Bits Allocated (packed bits, 32-bit cells), kMismatch for arguments
// or a layout out of range, including `in` of the wrong size.
CodecStatus EncodeJpegLossless(std::span<const uint8_t> in, const FrameLayout& layout, int predictor,
                               int pointTransform, std::vector<uint8_t>* out);

// How the DCT encoders code colour. Colour input samples are RGB.
enum class JpegEncodeColour {
  kGray,         // one component
  kRgb,          // three components coded as RGB (Adobe APP14, transform 0)
  kYbrFull,      // RGB converted to JFIF YCbCr, 4:4:4
  kYbrFull422,   // JFIF YCbCr with chroma halved horizontally
};

// Sequential DCT, extended process (SOF1, T.81 processes 2 and 4): 8-bit
// frames (Bits Stored up to 8 in 8 allocated) and 12-bit ones (Bits Stored
// up to 12 in 16 allocated). Quantisation by the T.81 Annex K tables at IJG
// `quality` 1..100, Huffman tables optimal for the frame.
CodecStatus EncodeJpegDct(std::span<const uint8_t> in, const FrameLayout& layout, int quality,
                          JpegEncodeColour colour, std::vector<uint8_t>* out);

// Baseline (process 1) through libjpeg-turbo: 8-bit samples only (Bits
// Stored up to 8 in 8 allocated; deeper ones give kUnsupported), its scaled
// Annex K tables at IJG `quality` and Huffman tables optimised for the frame.
CodecStatus EncodeJpegTurbo(std::span<const uint8_t> in, const FrameLayout& layout, int quality,
                            JpegEncodeColour colour, std::vector<uint8_t>* out);

namespace detail {

// A Huffman code for the symbols 0..255: code and length of each, 0 length
// for a symbol not used, and the DHT counts and symbol list.
struct HuffmanCode {
  uint16_t code[256] = {};
  uint8_t length[256] = {};
  uint8_t counts[16] = {};   // codes of length 1..16
  uint8_t symbols[256] = {};
  int symbolCount = 0;
};

// The optimal code of at most 16 bits for the frequencies of 256 symbols
// (T.81 K.2: code sizes with a reserved all-ones code, limited to 16 bits,
// then assigned as in Annex C). At least one symbol must be used.
void BuildOptimalCode(const uint32_t frequency[256], HuffmanCode* code);

}  // namespace detail
}  // namespace zd::codec

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_ENCODE_H
