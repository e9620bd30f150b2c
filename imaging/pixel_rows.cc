// imaging/pixel_rows.cc: decoded samples into bitmap rows.
#include "imaging/pixel_rows.h"

#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/transfer_syntax.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace zd::imaging {
namespace {

uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// The bitmap path's integer YBR_FULL formula, truncating towards zero.
void YbrPixel(int y, int cb, int cr, uint8_t* r, uint8_t* g, uint8_t* b) {
  // Luma below 16 is floored at 0, and the coefficients are scaled by 1000. For example, y=235
  // with cb=cr=128 gives luma 219*1164=254916, so r, g and b are all 254916/1000=254.
  const int64_t luma = int64_t{std::max(y - 16, 0)} * 1164;
  *r = Clamp255((luma + 1596 * (cr - 128)) / 1000);
  *g = Clamp255((luma - 391 * (cb - 128) - 813 * (cr - 128)) / 1000);
  *b = Clamp255((luma + 2018 * (cb - 128)) / 1000);
}

}  // namespace

// Does nothing when the span holds fewer than three bytes per pixel. Planar data keeps Y, Cb and
// Cr in three pixel-sized planes; interleaved data keeps them as byte triples. Red, green and blue
// overwrite the Y, Cb and Cr bytes of the same pixel, which is sound because YbrPixel takes its
// inputs by value.
void YbrFullToRgb(std::span<uint8_t> samples, uint32_t pixels, bool planar) {
  if (samples.size() < uint64_t{pixels} * 3) return;
  for (uint32_t i = 0; i < pixels; ++i) {
    uint8_t* y = planar ? &samples[i] : &samples[3 * uint64_t{i}];
    uint8_t* cb = planar ? y + pixels : y + 1;
    uint8_t* cr = planar ? y + 2 * uint64_t{pixels} : y + 2;
    YbrPixel(*y, *cb, *cr, y, cb, cr);
  }
}

void YbrRowsToBgr(std::span<uint8_t> rows, uint32_t height, uint32_t width) {
  // Each bitmap line is padded to a multiple of four bytes. For example, width 5 gives 15 bytes,
  // rounded up to (15+3)&~3=16.
  const uint64_t line = (uint64_t{width} * 3 + 3) & ~uint64_t{3};
  if (rows.size() < line * height) return;
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      uint8_t* p = &rows[y * line + 3 * x];
      uint8_t r, g, b;
      // The red byte p[2] holds Y, the green byte p[1] holds Cb and the blue byte p[0] holds Cr.
      // The results are written back as blue, green, red.
      YbrPixel(p[2], p[1], p[0], &r, &g, &b);
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
}

uint16_t PrepareSamples(IMAGEINFO* info, uint32_t photometric, std::vector<uint8_t>* samples) {
  try {
    const uint64_t count = uint64_t{info->rows} * info->columns * info->samplesPerPixel;
    // Only 8-bit, three-sample YBR_FULL or YBR_FULL_422 data is converted; anything else keeps its
    // samples.
    if ((photometric == PHOTOMETRIC_YBR_FULL || photometric == PHOTOMETRIC_YBR_FULL_422) &&
        info->samplesPerPixel == 3 && info->bitsAllocated == 8) {
      // Uncompressed native 4:2:2 data is rebuilt as full interleaved RGB, so the planar
      // configuration becomes 0. Other YBR data is converted in place in its own layout.
      if (info->compression == COMPRESSION_NONE && IsNative422(*info)) {
        *samples = Ybr422ToRgb(*samples, info->rows, info->columns);
        info->planarConfiguration = 0;
      } else {
        YbrFullToRgb(*samples, info->rows * info->columns, info->planarConfiguration == 1);
      }
      photometric = PHOTOMETRIC_RGB;
    }
    if (photometric == PHOTOMETRIC_RGB) info->photometricCode = PHOTOMETRIC_RGB;
    // 12-bit expansion and 32-bit reduction happen only when the bitmap takes 16 bits per pixel.
    // `count` counts samples, not bytes.
    if (info->bitmapBitsPerPixel == 16 && info->bitsAllocated == 12) {
      *samples = Expand12(*samples, count);
      info->bitsAllocated = 16;
    } else if (info->bitmapBitsPerPixel == 16 && info->bitsAllocated == 32) {
      *samples = Reduce32(*samples, count, info->pixelRepresentation == 1,
                          info->smallestPresent != 0 && info->largestPresent != 0, info->smallest, info->largest);
      info->bitsAllocated = 16;
      info->bitsStored = 16;
      info->highBit = 15;
      info->pixelRepresentation = 0;
    }
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

std::vector<uint8_t> Ybr422ToRgb(std::span<const uint8_t> samples, uint32_t rows, uint32_t columns) {
  // Each 4 input bytes (Y0 Y1 Cb Cr) give two RGB pixels that share their chroma. Output past the
  // available input stays zero. With an odd pixel count the last pixel stays black: 3x3 gives 4
  // pairs, and pixel 8 is left unset.
  std::vector<uint8_t> rgb(uint64_t{rows} * columns * 3);
  const uint64_t pairs = std::min<uint64_t>(uint64_t{rows} * columns / 2, samples.size() / 4);
  for (uint64_t p = 0; p < pairs; ++p) {
    const uint8_t* in = &samples[4 * p];
    uint8_t* out = &rgb[6 * p];
    YbrPixel(in[0], in[2], in[3], out, out + 1, out + 2);
    YbrPixel(in[1], in[2], in[3], out + 3, out + 4, out + 5);
  }
  return rgb;
}

std::vector<uint8_t> Expand12(std::span<const uint8_t> samples, uint64_t count) {
  std::vector<uint8_t> cells(count * 2);
  for (uint64_t i = 0; i < count; ++i) {
    // Two samples share three bytes. For bytes 0x34 0x12 0xAB, the even sample is
    // 0x34|0x2<<8=0x234 and the odd one is 0x1|0xAB<<4=0xAB1. The loop stops at the first sample
    // whose bytes are missing, leaving the rest of the cells zero.
    const uint64_t at = i / 2 * 3;
    if (at + (i % 2 == 0 ? 2 : 3) > samples.size()) break;
    const uint32_t b0 = samples[at], b1 = samples[at + 1];
    const uint32_t v = i % 2 == 0 ? b0 | (b1 & 0x0F) << 8 : (b1 >> 4) | uint32_t{samples[at + 2]} << 4;
    cells[2 * i] = static_cast<uint8_t>(v);
    cells[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return cells;
}

std::vector<uint8_t> Reduce32(std::span<const uint8_t> samples, uint64_t count, bool isSigned, bool rangeKnown,
                              int64_t min, int64_t max) {
  // Only whole 4-byte samples are read, in host byte order.
  count = std::min<uint64_t>(count, samples.size() / 4);
  auto value = [&](uint64_t i) {
    uint32_t v;
    std::memcpy(&v, &samples[4 * i], 4);
    return isSigned ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
  };
  if (!rangeKnown && count != 0) {
    min = max = value(0);
    for (uint64_t i = 1; i < count; ++i) {
      min = std::min(min, value(i));
      max = std::max(max, value(i));
    }
  }
  std::vector<uint8_t> cells(count * 2);
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t v = value(i);
    // When max equals min, every value is caught by one of the first two tests, so the division
    // never sees zero. For example, min=0, max=1000 and v=500 gives 500*65535/1000=32767.
    const uint16_t cell = v >= max ? 65535 : v <= min ? 0 : static_cast<uint16_t>((v - min) * 65535 / (max - min));
    std::memcpy(&cells[2 * i], &cell, 2);
  }
  return cells;
}

void WindowPalette(double center, double width, bool inverted, ZARN_RGBQUAD* palette) {
  // Window edges are truncated, then clamped to 0…255. A window that collapses falls back to the
  // full ramp. For example, centre 128 and width 64 give lo=96 and hi=160, so entry 128 becomes
  // 32*255/64=127.
  int lo = std::clamp(static_cast<int>(std::trunc(center - width / 2)), 0, 255);
  int hi = std::clamp(static_cast<int>(std::trunc(center + width / 2)), 0, 255);
  if (lo >= hi) {
    lo = 0;
    hi = 255;
  }
  for (int i = 0; i < 256; ++i) {
    int v = i < lo ? 0 : i >= hi ? 255 : (i - lo) * 255 / (hi - lo);
    if (inverted) v = 255 - v;
    palette[i] = ZARN_RGBQUAD{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), 0};
  }
}

PixelRows::PixelRows(const IMAGEINFO& info, std::span<const uint8_t> samples)
    : info_(info), samples_(samples), bytesPerSample_(info.bitsAllocated == 1 ? 0 : (info.bitsAllocated + 7) / 8) {
  const uint32_t stored = std::clamp<uint32_t>(info.bitsStored, 1, 32);
  // lowBit_ is the first stored bit below highBit. signOffset_ adds half the range to signed data
  // so that order survives the mask. For example, with 12 bits and highBit 11, -2048 stored as
  // 0xF800 becomes 0x10000, which masks to 0, while -1 (0xFFFF) becomes 0x7FF.
  lowBit_ = info.highBit + 1 >= stored ? info.highBit + 1 - stored : 0;
  mask_ = stored >= 32 ? 0xFFFFFFFFu : (1u << stored) - 1;
  signOffset_ = info.pixelRepresentation == 1 && info.highBit < 32 ? 1u << info.highBit : 0;
}

uint32_t PixelRows::Raw(uint64_t index) const {
  if (bytesPerSample_ == 0) {
    // 1-bit samples are read from bit index%8 of byte index/8. A sample past the end of the data
    // reads as 0.
    return index / 8 < samples_.size() ? (samples_[index / 8] >> (index % 8)) & 1 : 0;
  }
  const uint64_t at = index * bytesPerSample_;
  if (at + bytesPerSample_ > samples_.size()) return 0;
  const uint8_t* p = &samples_[at];
  switch (bytesPerSample_) {
    case 1: return p[0];
    case 2: return p[0] | uint32_t{p[1]} << 8;
    default: return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
}

uint32_t PixelRows::Value(uint64_t index) const { return ((Raw(index) + signOffset_) >> lowBit_) & mask_; }

uint8_t PixelRows::Scale(int64_t v) const {
  // With an empty range the value is simply truncated to a byte.
  if (max_ <= min_) return static_cast<uint8_t>(v);
  return Clamp255((v - min_) * 255 / (max_ - min_));
}

uint64_t PixelRows::SampleAt(uint32_t x, uint32_t y, uint32_t s) const {
  const uint64_t pixel = uint64_t{y} * info_.columns + x;
  // In planar data, sample s of a pixel lies after s whole planes of rows x columns samples.
  return info_.planarConfiguration == 1 ? s * uint64_t{info_.rows} * info_.columns + pixel
                                        : pixel * info_.samplesPerPixel + s;
}

void PixelRows::FindRange(bool raw, bool scan) {
  // Row reads signOffset_, min_ and max_, so FindRange must run first. `raw` also drops the sign
  // offset, so Value gives the bits as stored.
  if (raw) {
    signOffset_ = 0;
    min_ = 0;
    max_ = info_.bitmapBitsPerPixel == 16 ? 65535 : 255;
    return;
  }
  // For palette images the range covers every entry of all three LUTs, which LutByte later scales
  // over.
  if (info_.photometricCode == PHOTOMETRIC_PALETTE_COLOR) {
    bool any = false;
    for (int c = 0; c < 3; ++c) {
      for (uint32_t i = 0; info_.lutData[c] != nullptr && i < info_.lutEntries[c]; ++i) {
        const int64_t v = info_.lutData[c][i];
        min_ = any ? std::min(min_, v) : v;
        max_ = any ? std::max(max_, v) : v;
        any = true;
      }
    }
    return;
  }
  const auto clampToMask = [this](int64_t v) { return std::clamp<int64_t>(v + signOffset_, 0, mask_); };
  if (info_.smallestPresent) min_ = clampToMask(info_.smallest);
  if (info_.largestPresent) max_ = clampToMask(info_.largest);
  // The scan covers every sample, including each colour component. An empty frame keeps the stored
  // or default range.
  if (scan || !info_.smallestPresent || !info_.largestPresent || info_.smallest == info_.largest) {
    const uint64_t count = uint64_t{info_.rows} * info_.columns * info_.samplesPerPixel;
    int64_t lo = mask_, hi = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const int64_t v = Value(i);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (count != 0) {
      min_ = lo;
      max_ = hi;
    }
  }
}

uint8_t PixelRows::LutByte(int colour, uint32_t sample) const {
  const uint32_t entries = info_.lutEntries[colour];
  if (entries == 0 || info_.lutData[colour] == nullptr) return 0;
  // The sample is made relative to lutFirst and clamped into the table. For example, a range of
  // 0…65535 with v=32768 gives 32768*255/65535=127.
  const int64_t k = std::clamp<int64_t>(int64_t{sample} - info_.lutFirst[colour], 0, entries - 1);
  const int64_t v = info_.lutData[colour][k];
  if (max_ <= min_) return static_cast<uint8_t>(v);
  return Clamp255((v * 255 - min_ * 255) / (max_ - min_));
}

void PixelRows::PaletteTable(ZARN_RGBQUAD* table) const {
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t sample = info_.paletteFirst + i;
    // Colours are written blue, green, red, for samples paletteFirst through paletteFirst+255.
    table[i] = ZARN_RGBQUAD{LutByte(2, sample), LutByte(1, sample), LutByte(0, sample), 0};
  }
}

void PixelRows::Row(uint32_t y, uint8_t* line, uint32_t bytesPerLine) const {
  // Zeroing first leaves padding, and any part left unwritten, as 0.
  std::memset(line, 0, bytesPerLine);
  const uint32_t columns = info_.columns;
  switch (info_.bitmapBitsPerPixel) {
    case 1:
      // The first pixel of a bitmap byte is its high bit; DICOM's is bit 0.
      for (uint32_t x = 0; x < columns; ++x) {
        if (Raw(SampleAt(x, y, 0)) != 0) line[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
      return;
    case 8:
      if (info_.photometricCode == PHOTOMETRIC_PALETTE_COLOR) {
        // Indices are made relative to paletteFirst and clamped to at least one entry. For
        // example, first 0 with 256 entries gives bytes 0…255.
        const int64_t first = info_.paletteFirst, last = first + std::max<int64_t>(info_.paletteSize, 1) - 1;
        for (uint32_t x = 0; x < columns; ++x) {
          line[x] = static_cast<uint8_t>(std::clamp<int64_t>(Raw(SampleAt(x, y, 0)), first, last) - first);
        }
      } else if (bytesPerSample_ == 1) {
        // Samples packed into fewer bits (a Bits Allocated of 6, say) leave
        // fewer bytes than rows x columns: copy only what is there.
        const uint64_t at = uint64_t{y} * columns;
        // Bytes are copied as stored, without the bit mask or shift.
        if (at < samples_.size()) std::memcpy(line, &samples_[at], std::min<uint64_t>(columns, samples_.size() - at));
      } else {
        for (uint32_t x = 0; x < columns; ++x) line[x] = static_cast<uint8_t>(Raw(SampleAt(x, y, 0)));
      }
      return;
    case 16:
      for (uint32_t x = 0; x < columns; ++x) {
        // The cell takes the low 16 bits of the stored sample.
        const uint16_t cell = static_cast<uint16_t>(Raw(SampleAt(x, y, 0)));
        std::memcpy(line + 2 * x, &cell, 2);
      }
      return;
    default:
      break;
  }
  // 24-bit: blue, green, red.
  const uint32_t code = info_.photometricCode;
  if (code == PHOTOMETRIC_PALETTE_COLOR) {
    for (uint32_t x = 0; x < columns; ++x) {
      const uint32_t s = Raw(SampleAt(x, y, 0));
      line[3 * x] = LutByte(2, s);
      line[3 * x + 1] = LutByte(1, s);
      line[3 * x + 2] = LutByte(0, s);
    }
    return;
  }
  if (code == PHOTOMETRIC_CMYK) {
    for (uint32_t x = 0; x < columns; ++x) {
      const int k = Scale(Value(SampleAt(x, y, 3)));
      // Each channel is 255 minus its ink plus black, capped at 255. For example, C=0 with K=100
      // gives red 155.
      line[3 * x] = static_cast<uint8_t>(255 - std::min(Scale(Value(SampleAt(x, y, 2))) + k, 255));
      line[3 * x + 1] = static_cast<uint8_t>(255 - std::min(Scale(Value(SampleAt(x, y, 1))) + k, 255));
      line[3 * x + 2] = static_cast<uint8_t>(255 - std::min(Scale(Value(SampleAt(x, y, 0))) + k, 255));
    }
    return;
  }
  // RGB, YBR turned to RGB, ARGB without its alpha.
  const uint32_t first = code == PHOTOMETRIC_ARGB ? 1 : 0;
  // A frame with too few samples per pixel leaves the row zeroed.
  if (info_.samplesPerPixel < first + 3) return;
  // The copy path runs only for interleaved three-sample 8-bit cells with no shift and a 0…255
  // range. It only swaps red and blue.
  const bool copy = bytesPerSample_ == 1 && info_.planarConfiguration == 0 && lowBit_ == 0 && min_ == 0 &&
                    max_ == 255 && info_.samplesPerPixel == 3;
  if (copy) {
    // If the frame is short of this row, the row stays zeroed.
    if (samples_.size() < (uint64_t{y} + 1) * columns * 3) return;
    const uint8_t* in = &samples_[uint64_t{y} * columns * 3];
    for (uint32_t x = 0; x < columns; ++x) {
      line[3 * x] = in[3 * x + 2];
      line[3 * x + 1] = in[3 * x + 1];
      line[3 * x + 2] = in[3 * x];
    }
    return;
  }
  // Samples of up to 8 bits keep their values; deeper ones are scaled from
  // their range so that the bytes show the whole of it.
  const bool deep = info_.bitsStored > 8;
  // Values of 8 bits or fewer are truncated to a byte; deeper values are scaled over the range
  // found by FindRange.
  const auto byte = [&](uint64_t index) {
    const uint32_t v = Value(index);
    return deep ? Scale(v) : static_cast<uint8_t>(v);
  };
  for (uint32_t x = 0; x < columns; ++x) {
    line[3 * x] = byte(SampleAt(x, y, first + 2));
    line[3 * x + 1] = byte(SampleAt(x, y, first + 1));
    line[3 * x + 2] = byte(SampleAt(x, y, first));
  }
}

}  // namespace zd::imaging
