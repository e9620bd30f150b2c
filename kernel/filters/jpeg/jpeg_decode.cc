// kernel/filters/jpeg/jpeg_decode.cc: picks the decoder of a JPEG frame.
#include "kernel/filters/jpeg/jpeg_decode.h"

#include "kernel/filters/jpeg/jpeg_lossless.h"
#include "kernel/filters/jpeg/jpeg_turbo.h"

namespace zd::codec {

// Each decoder reads the frame header first and says kUnsupported for a
// process it leaves to another, so trying them in turn costs one header read.
CodecStatus DecodeJpeg(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                       JpegColour* colour) {
  JpegColour seen;
  CodecStatus status = DecodeJpegLossless(in, layout, out);
  if (status == CodecStatus::kUnsupported) status = DecodeJpegTurbo(in, layout, out, &seen);
  if (status == CodecStatus::kUnsupported) status = DecodeJpegDct(in, layout, out, &seen);
  if (colour != nullptr) *colour = seen;
  return status;
}

}  // namespace zd::codec
