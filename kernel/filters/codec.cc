// kernel/filters/codec.cc: frame sizes and status texts shared by the codecs.
#include "kernel/filters/codec.h"

namespace zd::codec {

// The operands are widened to 64 bits before multiplying, so large frames do not wrap. Adding 7
// rounds bits up to whole bytes: a 3x3 single-sample 1-bit frame is 9 bits, giving 2 bytes.
uint64_t NativeFrameBytes(const FrameLayout& layout) {
  const uint64_t samples = uint64_t{layout.rows} * layout.columns * layout.samplesPerPixel;
  return (samples * layout.bitsAllocated + 7) / 8;
}

// Each named status maps to fixed text. A value outside the enum reaches the fallback.
const char* CodecStatusText(CodecStatus status) {
  switch (status) {
    case CodecStatus::kOk: return "ok";
    case CodecStatus::kTruncated: return "compressed frame is truncated";
    case CodecStatus::kMalformed: return "compressed frame is malformed";
    case CodecStatus::kMismatch: return "compressed frame does not match the image description";
    case CodecStatus::kUnsupported: return "compression feature is not supported";
    case CodecStatus::kNoMemory: return "out of memory";
  }
  return "unknown codec status";
}

}  // namespace zd::codec
