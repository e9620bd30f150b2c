// Frames of any samples through the encoders. The first bytes choose the
// layout (rows and columns up to 64, 1 or 3 samples, Bits Stored 2 to 16,
// signed, planar), the rest are the samples, repeated to fill the frame.
// RLE and JPEG lossless (every predictor) must give back the frame exactly;
// the DCT encoders must accept every frame they can code and their streams
// must decode with our decoder.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/rle_codec.h"
#include "kernel/filters/codec.h"
#include "kernel/filters/jpeg/jpeg_dct.h"
#include "kernel/filters/jpeg/jpeg_encode.h"
#include "kernel/filters/jpeg/jpeg_lossless.h"

namespace {

using zd::codec::CodecStatus;
using zd::codec::FrameLayout;
using zd::codec::JpegEncodeColour;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FrameLayout l;
  l.rows = data[0] % 64 + 1;
  l.columns = data[1] % 64 + 1;
  l.samplesPerPixel = (data[2] & 1) ? 3 : 1;
  l.isSigned = (data[2] & 2) != 0;
  l.planar = (data[2] & 4) != 0 && l.samplesPerPixel == 3;
  l.bitsStored = static_cast<uint16_t>(2 + data[3] % 15);
  l.bitsAllocated = l.bitsStored > 8 ? 16 : 8;
  const int quality = 1 + data[2] % 100;
  const uint8_t* samples = data + 4;
  const size_t sampleBytes = size - 4;

  // Cells hold Bits Stored bits, sign-extended over the cell when signed,
  // as files store them.
  const size_t count = size_t{l.rows} * l.columns * l.samplesPerPixel;
  const int cell = l.bitsAllocated / 8;
  std::vector<uint8_t> frame(zd::codec::NativeFrameBytes(l));
  std::vector<uint8_t> stored(frame.size());  // the low Bits Stored bits only
  const uint32_t mask = (1u << l.bitsStored) - 1;
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    for (int b = 0; b < cell; ++b)
      v |= uint32_t{sampleBytes ? samples[(i * cell + b) % sampleBytes] : uint8_t{0}} << (8 * b);
    v &= mask;
    uint32_t full = v;
    if (l.isSigned && (v >> (l.bitsStored - 1)) & 1) full |= ~mask;
    for (int b = 0; b < cell; ++b) {
      frame[i * cell + b] = static_cast<uint8_t>(full >> (8 * b));
      stored[i * cell + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }

  std::vector<uint8_t> stream, decoded(frame.size());
  Check(zd::codec::EncodeRle(frame, l, &stream) == CodecStatus::kOk);
  Check(zd::codec::DecodeRle(stream, l, decoded) == CodecStatus::kOk && decoded == frame);

  for (int predictor = 1; predictor <= 7; ++predictor) {
    Check(zd::codec::EncodeJpegLossless(frame, l, predictor, 0, &stream) == CodecStatus::kOk);
    Check(zd::codec::DecodeJpegLossless(stream, l, decoded) == CodecStatus::kOk && decoded == stored);
  }

  if (l.bitsStored > 12) return 0;  // no DCT process codes more
  FrameLayout coded = l;
  coded.planar = false;  // our decoder writes what it is asked for; interleaved is enough here
  const JpegEncodeColour modes[] = {JpegEncodeColour::kRgb, JpegEncodeColour::kYbrFull,
                                    JpegEncodeColour::kYbrFull422};
  const int modeCount = l.samplesPerPixel == 3 ? 3 : 1;
  for (int m = 0; m < modeCount; ++m) {
    const JpegEncodeColour colour = l.samplesPerPixel == 3 ? modes[m] : JpegEncodeColour::kGray;
    Check(zd::codec::EncodeJpegDct(frame, l, quality, colour, &stream) == CodecStatus::kOk);
    Check(zd::codec::DecodeJpegDct(stream, coded, decoded) == CodecStatus::kOk);
    if (l.bitsAllocated == 8) {
      Check(zd::codec::EncodeJpegTurbo(frame, l, quality, colour, &stream) == CodecStatus::kOk);
      Check(zd::codec::DecodeJpegDct(stream, coded, decoded) == CodecStatus::kOk);
    }
  }
  return 0;
}
