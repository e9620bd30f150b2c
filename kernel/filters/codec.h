// kernel/filters/codec.h: what every frame decoder takes and gives.
//
// A decoder reads one compressed frame from an input span and writes the
// native samples into an output span of exactly NativeFrameBytes(layout):
//   std::vector<uint8_t> out(NativeFrameBytes(layout));
//   CodecStatus s = DecodeRle(fragment, layout, out);
#ifndef ZDICOM_KERNEL_FILTERS_CODEC_H
#define ZDICOM_KERNEL_FILTERS_CODEC_H

#include <cstdint>

namespace zd::codec {

enum class CodecStatus : int {
  kOk = 0,
  kTruncated,     // the input ends before the frame does
  kMalformed,     // the input breaks its format's rules
  kMismatch,      // the stream's geometry or depth differs from what the caller expects
  kUnsupported,   // a valid feature this decoder does not handle
  kNoMemory,
};

// The frame the caller expects, as the Image Pixel module describes it.
struct FrameLayout {
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint16_t samplesPerPixel = 1;
  uint16_t bitsAllocated = 8;   // 1, 8, 16 or 32
  uint16_t bitsStored = 8;
  bool isSigned = false;        // pixel representation 1
  bool planar = false;          // planar configuration 1 (of the output)
};

// Bytes of one native frame: rows * columns * samples * bitsAllocated / 8, 1-bit rounded up to bytes.
uint64_t NativeFrameBytes(const FrameLayout& layout);
const char* CodecStatusText(CodecStatus status);

}  // namespace zd::codec

#endif  // ZDICOM_KERNEL_FILTERS_CODEC_H
