// JPEG 2000 lossless encoding of small frames, decoded again by DecodeJ2k:
// every sample must come back, or the run aborts.
//   byte 0, 1  rows - 1, columns - 1 (low 5 bits: up to 32 x 32)
//   byte 2     Bits Stored: 2 + value % 15 (Bits Allocated 8 up to 8 bits, else 16)
//   byte 3     bit 0 three samples, bit 1 signed, bit 2 planar, bit 3 colour
//              transform, bits 4-6 decomposition levels
//   byte 4     progression order (value % 5); bits 3-4 and 5-6 code-block
//              width and height (4 << n), bit 7 tiles of the next byte
//   byte 5     tile width and height (4 << low 2 bits, 4 << next 2 bits),
//              image offset (bits 4-5), tile offset at half of it (bit 6)
//   the rest   the native samples, repeated to fill the frame (bits above
//              Bits Stored are junk the encoder must ignore)
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/j2k_options.h"
#include "kernel/filters/codec.h"
#include "kernel/filters/j2k/j2k_codec.h"
#include "kernel/filters/j2k/j2k_encode.h"

namespace {

using zd::codec::CodecStatus;
using zd::codec::FrameLayout;

// The value a decoder gives back for a stored sample: Bits Stored bits,
// sign-extended for signed data, in Bits Allocated.
uint32_t Expected(uint32_t raw, const FrameLayout& l) {
  const uint32_t shift = 32 - l.bitsStored;
  const uint32_t v = raw << shift;
  const uint32_t value = l.isSigned ? static_cast<uint32_t>(static_cast<int32_t>(v) >> shift) : v >> shift;
  return l.bitsAllocated == 8 ? value & 0xFF : value & 0xFFFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  FrameLayout l;
  l.rows = (data[0] & 31) + 1u;
  l.columns = (data[1] & 31) + 1u;
  l.bitsStored = static_cast<uint16_t>(2 + data[2] % 15);
  l.bitsAllocated = l.bitsStored > 8 ? 16 : 8;
  l.samplesPerPixel = (data[3] & 1) ? 3 : 1;
  l.isSigned = (data[3] & 2) != 0;
  l.planar = (data[3] & 4) != 0;
  const bool transform = (data[3] & 8) != 0;

  FILEJ2KOPTIONS o = zd::imaging::DefaultJ2kOptions();
  o.levels = (data[3] >> 4) & 7;
  o.progression = data[4] % 5;
  o.codeBlockWidth = 4u << ((data[4] >> 3) & 3);
  o.codeBlockHeight = 4u << ((data[4] >> 5) & 3);
  if (data[4] & 0x80) {
    o.tileWidth = 4u << (data[5] & 3);
    o.tileHeight = 4u << ((data[5] >> 2) & 3);
    o.imageOffsetX = o.imageOffsetY = (data[5] >> 4) & 3;
    if (data[5] & 0x40) o.tileOffsetX = o.tileOffsetY = o.imageOffsetX / 2;
  }

  const uint8_t* samples = data + 6;
  const size_t count = size - 6;
  std::vector<uint8_t> native(zd::codec::NativeFrameBytes(l));
  for (size_t i = 0; i < native.size(); ++i) native[i] = samples[i % count];

  std::vector<uint8_t> stream;
  if (zd::codec::EncodeJ2k(native, l, o, true, 0, transform, &stream) != CodecStatus::kOk) std::abort();
  std::vector<uint8_t> decoded(native.size());
  if (zd::codec::DecodeJ2k(stream, l, decoded) != CodecStatus::kOk) std::abort();
  const size_t bytes = l.bitsAllocated / 8;
  for (size_t i = 0; i < native.size(); i += bytes) {
    uint32_t raw = native[i], got = decoded[i];
    if (bytes == 2) raw |= uint32_t{native[i + 1]} << 8, got |= uint32_t{decoded[i + 1]} << 8;
    if (got != Expected(raw, l)) std::abort();
  }
  return 0;
}
