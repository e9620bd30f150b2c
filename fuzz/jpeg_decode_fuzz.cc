// JPEG frames of any bytes through our two decoders and the libjpeg-turbo wrapper. The expected frame comes
// from the stream's own SOF when it has one (so seeds decode whole), with
// the output width, planar configuration and a mismatched height chosen by
// the last byte; frames over 256 K samples (the largest seed) are left out to keep runs quick.
#include <cstdint>
#include <vector>

#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_dct.h"
#include "kernel/filters/jpeg/jpeg_lossless.h"
#include "kernel/filters/jpeg/jpeg_turbo.h"

namespace {

using zd::codec::FrameLayout;

FrameLayout LayoutOf(const uint8_t* data, size_t size) {
  FrameLayout l;
  l.rows = 8;
  l.columns = 8;
  for (size_t i = 0; i + 10 <= size; ++i) {
    const uint8_t m = data[i + 1];
    if (data[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      const int precision = data[i + 4];
      l.rows = (uint32_t{data[i + 5]} << 8) | data[i + 6];
      l.columns = (uint32_t{data[i + 7]} << 8) | data[i + 8];
      l.samplesPerPixel = data[i + 9];
      l.bitsAllocated = precision > 8 ? 16 : 8;
      l.bitsStored = static_cast<uint16_t>(precision);
      break;
    }
  }
  const uint8_t knobs = size ? data[size - 1] : 0;
  if (knobs & 1) l.planar = true;
  if (knobs & 2) l.bitsAllocated = 16;
  if ((knobs & 0x0C) == 0x0C) ++l.rows;
  return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameLayout layout = LayoutOf(data, size);
  if (layout.rows == 0 || layout.columns == 0 || layout.samplesPerPixel == 0 || layout.samplesPerPixel > 4)
    return 0;
  if (uint64_t{layout.rows} * layout.columns * layout.samplesPerPixel > (1u << 18)) return 0;
  std::vector<uint8_t> out(zd::codec::NativeFrameBytes(layout));
  const std::span<const uint8_t> in(data, size);
  (void)zd::codec::DecodeJpegLossless(in, layout, out);
  zd::codec::JpegColour colour;
  (void)zd::codec::DecodeJpegDct(in, layout, out, &colour);
  (void)zd::codec::DecodeJpegTurbo(in, layout, out, &colour);
  return 0;
}
