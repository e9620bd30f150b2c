// RLE, JPEG 2000 (HT code-blocks too) and JPEG-LS frame decoding on
// arbitrary bytes. The first byte picks the case:
//   0  RLE: bytes 1-3 give the layout, the rest becomes the segments behind
//      a valid header (count of the layout, offsets splitting the data), so
//      the byte-run decoder itself is fuzzed;
//   1  RLE: bytes 1-3 give the layout, the rest is the whole fragment;
//   2  JPEG 2000: the rest is the codestream; the layout is the one its SIZ
//      marker describes (when it says one), so decoding goes past the checks.
//   3  JPEG-LS: byte 1 bit 0 planar output, bit 1 16-bit cells for 8-bit
//      samples; the rest is the stream, the layout its SOF55 marker's.
// Layout bytes: rows - 1, columns - 1, and bits 0-1 bitsAllocated (8, 16, 32,
// 12), bit 2 three samples, bit 3 planar, bit 4 signed.
#include <cstdint>
#include <vector>

#include "imaging/rle_codec.h"
#include "kernel/filters/codec.h"
#include "kernel/filters/j2k/j2k_codec.h"
#include "kernel/filters/jls/jls_codec.h"

namespace {

using zd::codec::FrameLayout;

FrameLayout LayoutFrom(const uint8_t* b) {
  static constexpr uint16_t kBits[] = {8, 16, 32, 12};
  FrameLayout l;
  l.rows = b[0] + 1u;
  l.columns = b[1] + 1u;
  l.bitsAllocated = kBits[b[2] & 3];
  l.bitsStored = l.bitsAllocated;
  l.samplesPerPixel = (b[2] & 4) ? 3 : 1;
  l.planar = (b[2] & 8) != 0;
  l.isSigned = (b[2] & 16) != 0;
  return l;
}

uint32_t Big32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Rle(const uint8_t* data, size_t size, bool withHeader) {
  if (size < 3) return;
  const FrameLayout layout = LayoutFrom(data);
  data += 3;
  size -= 3;
  std::vector<uint8_t> out(zd::codec::NativeFrameBytes(layout));
  if (!withHeader) {
    zd::codec::DecodeRle({data, size}, layout, out);
    return;
  }
  const uint32_t count = layout.samplesPerPixel * (layout.bitsAllocated / 8);
  if (count == 0 || count > 15) {
    zd::codec::DecodeRle({data, size}, layout, out);
    return;
  }
  std::vector<uint8_t> fragment(64, 0);
  Put32(fragment.data(), count);
  for (uint32_t k = 0; k < count; ++k) Put32(fragment.data() + 4 + 4 * k, static_cast<uint32_t>(64 + k * size / count + k));
  // One byte of slack per segment keeps the offsets strictly increasing.
  for (uint32_t k = 0; k < count; ++k) {
    const size_t from = k * size / count, to = (k + 1) * size / count;
    fragment.insert(fragment.end(), data + from, data + to);
    fragment.push_back(0x80);
  }
  zd::codec::DecodeRle(fragment, layout, out);
}

void J2k(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const bool planar = data[0] & 1;
  ++data;
  --size;
  FrameLayout layout;
  layout.rows = layout.columns = 16;
  // SOC, SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz ... Csiz, then Ssiz of the first component.
  if (size >= 43 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51) {
    const uint32_t x = Big32(data + 8), y = Big32(data + 12), x0 = Big32(data + 16), y0 = Big32(data + 20);
    const uint32_t components = (data[40] << 8) | data[41];
    const uint32_t precision = (data[42] & 0x7F) + 1u;
    if (x > x0 && y > y0 && x - x0 <= 512 && y - y0 <= 512 && (components == 1 || components == 3)) {
      layout.columns = x - x0;
      layout.rows = y - y0;
      layout.samplesPerPixel = static_cast<uint16_t>(components);
      layout.bitsAllocated = precision <= 8 ? 8 : precision <= 16 ? 16 : 32;
      layout.bitsStored = static_cast<uint16_t>(precision);
      layout.isSigned = (data[42] & 0x80) != 0;
    }
  }
  layout.planar = planar;
  std::vector<uint8_t> out(zd::codec::NativeFrameBytes(layout));
  zd::codec::J2kFrameInfo info;
  zd::codec::DecodeJ2k({data, size}, layout, out, &info);
}

void Jls(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint8_t flags = data[0];
  ++data;
  --size;
  FrameLayout layout;
  layout.rows = layout.columns = 16;
  // SOF55 (FF F7): length, precision, height, width, component count.
  for (size_t at = 2; at + 10 <= size && at < 256; ++at) {
    if (data[at] != 0xFF || data[at + 1] != 0xF7) continue;
    const uint32_t precision = data[at + 4], rows = (data[at + 5] << 8) | data[at + 6];
    const uint32_t columns = (data[at + 7] << 8) | data[at + 8], components = data[at + 9];
    if (rows >= 1 && rows <= 512 && columns >= 1 && columns <= 512 && components >= 1 && components <= 4 &&
        precision >= 2 && precision <= 16) {
      layout.rows = rows;
      layout.columns = columns;
      layout.samplesPerPixel = static_cast<uint16_t>(components);
      layout.bitsAllocated = precision > 8 || (flags & 2) != 0 ? 16 : 8;
      layout.bitsStored = static_cast<uint16_t>(precision);
    }
    break;
  }
  layout.planar = (flags & 1) != 0;
  std::vector<uint8_t> out(zd::codec::NativeFrameBytes(layout));
  zd::codec::JlsFrameInfo info;
  zd::codec::DecodeJls({data, size}, layout, out, &info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  switch (data[0] % 4) {
    case 0: Rle(data + 1, size - 1, true); break;
    case 1: Rle(data + 1, size - 1, false); break;
    case 2: J2k(data + 1, size - 1); break;
    default: Jls(data + 1, size - 1); break;
  }
  return 0;
}
