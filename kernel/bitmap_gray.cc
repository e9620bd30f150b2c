// kernel/bitmap_gray.cc: conversion of a bitmap to 8, 12 or 16-bit gray in place.
//
// The new pixels, gray ramp and LUT are built beside the old ones and swapped
// in only when everything succeeded, so a failure leaves the bitmap as it was.
// Every source becomes either a table lookup per pixel (palette, deep gray)
// or one weighted sum per pixel (colour); no per-pixel calls.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/bitmap_layout.h"
#include "kernel/imgproc/values.h"
#include "kernel/memory.h"

namespace zk = zd::kernel;

namespace zd::kernel::detail {
namespace {

// What the converted bitmap gets; blocks are owned until swapped in.
struct GrayResult {
  std::uint8_t* pixels = nullptr;
  std::int32_t bytesPerLine = 0;
  ZARN_RGBQUAD* colorTable = nullptr;  // 8-bit target: the gray ramp
  bool replaceLut = false;             // the old LUT goes; `lut` (maybe null) takes its place
  ZARN_RGBQUAD* lut = nullptr;
  std::uint32_t lutCount = 0;
  std::int32_t lowBit = -1;
  std::int32_t highBit = -1;
  bool isSigned = false;
  std::int32_t minValue = 0;
  std::int32_t maxValue = 0;

  void Discard(std::int32_t family) {
    Free(family, pixels);
    Free(kTableFamily, colorTable);
    Free(kTableFamily, lut);
  }
};

// Writes 8-bit levels of one stored row, either as bytes or as 16-bit cells.
inline void StoreLevel(std::uint8_t* out, bool deep, std::size_t x, std::uint8_t level) {
  if (deep)
    reinterpret_cast<std::uint16_t*>(out)[x] = level;
  else
    out[x] = level;
}

// Palette (1, 8 bpp) and colour (24, 32 bpp) sources: every pixel becomes a
// level 0..255, stored as a byte or a cell.
void LevelsFromShallow(const struct_ZARN_Bitmap& bmp, GrayResult& result, bool deep) {
  const std::int32_t rows = StoredRows(bmp);
  const auto columns = static_cast<std::size_t>(StoredColumns(bmp));
  const std::int32_t bpp = bmp.bitsPerPixel;
  std::uint8_t table[256] = {};
  if (bpp == 1 || bpp == 8) {
    for (std::uint32_t i = 0; i < PaletteEntries(bpp); ++i) {
      const ZARN_RGBQUAD& q = bmp.colorTable[i];
      table[i] = Luminance(q.red, q.green, q.blue);
    }
  }
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::uint8_t* in = RowPointer(bmp, r);
    std::uint8_t* out = result.pixels + static_cast<std::size_t>(r) * result.bytesPerLine;
    switch (bpp) {
      case 1:
        for (std::size_t x = 0; x < columns; ++x)
          StoreLevel(out, deep, x, table[(in[x >> 3] >> (7 - (x & 7))) & 1u]);
        break;
      case 8:
        for (std::size_t x = 0; x < columns; ++x) StoreLevel(out, deep, x, table[in[x]]);
        break;
      default: {
        const std::size_t step = bpp / 8;
        for (std::size_t x = 0; x < columns; ++x, in += step)
          StoreLevel(out, deep, x, Luminance(in[2], in[1], in[0]));
        break;
      }
    }
  }
}

// Deep gray source to 8-bit levels through what it shows.
void LevelsFromDeep(const struct_ZARN_Bitmap& bmp, const imgproc::GrayLayout& layout,
                    GrayResult& result) {
  const std::vector<std::uint8_t> levels = DeepGrayLevels(bmp, layout.bits, layout.isSigned);
  const std::uint8_t* table = levels.data();
  const std::uint32_t mask = layout.Mask();
  const std::int32_t low = layout.lowBit;
  const std::int32_t rows = StoredRows(bmp);
  const auto columns = static_cast<std::size_t>(StoredColumns(bmp));
  for (std::int32_t r = 0; r < rows; ++r) {
    const auto* in = reinterpret_cast<const std::uint16_t*>(RowPointer(bmp, r));
    std::uint8_t* out = result.pixels + static_cast<std::size_t>(r) * result.bytesPerLine;
    for (std::size_t x = 0; x < columns; ++x) out[x] = table[(in[x] >> low) & mask];
  }
}

// Deep gray to deep gray. The values stay where they fit the target (12 to 16
// always; 16 to 12 when highBit <= 11 or every value fits 12 bits), else the
// top 12 significant bits are kept. The display LUT is re-indexed to match.
void DeepToDeep(const struct_ZARN_Bitmap& bmp, const imgproc::GrayLayout& layout, std::int32_t bits,
                GrayResult& result) {
  const std::int32_t rows = StoredRows(bmp);
  const auto columns = static_cast<std::size_t>(StoredColumns(bmp));
  const std::int32_t high = layout.lowBit + layout.bits - 1;
  result.isSigned = layout.isSigned;
  if (bits == 16 || high <= 11) {
    for (std::int32_t r = 0; r < rows; ++r)
      std::memcpy(result.pixels + static_cast<std::size_t>(r) * result.bytesPerLine,
                  RowPointer(bmp, r), columns * 2);
    result.lowBit = layout.lowBit;
    result.highBit = high;
    return;
  }
  std::int32_t least, most;
  imgproc::ValueRange(bmp, layout, &least, &most);
  const bool fits = layout.isSigned ? least >= -2048 && most <= 2047 : most <= 4095;
  const std::int32_t shift = fits ? 0 : layout.bits - 12;
  const std::uint32_t mask = layout.Mask();
  const std::int32_t low = layout.lowBit;
  // Sign extension of an n-bit index: (v ^ sign) - sign.
  const std::int32_t sign = layout.isSigned ? 1 << (layout.bits - 1) : 0;
  for (std::int32_t r = 0; r < rows; ++r) {
    const auto* in = reinterpret_cast<const std::uint16_t*>(RowPointer(bmp, r));
    auto* out = reinterpret_cast<std::uint16_t*>(result.pixels +
                                                 static_cast<std::size_t>(r) * result.bytesPerLine);
    for (std::size_t x = 0; x < columns; ++x) {
      const std::int32_t v = ((static_cast<std::int32_t>((in[x] >> low) & mask) ^ sign) - sign) >> shift;
      out[x] = static_cast<std::uint16_t>(v & 0xFFF);
    }
  }
  result.lowBit = 0;
  result.highBit = 11;
  if (bmp.displayLut && bmp.displayLutCount) {
    // New index j holds value v (12-bit two's complement when signed), which
    // stood for old value v << shift at old index (v << shift) & mask.
    result.replaceLut = true;
    result.lutCount = 4096;
    result.lut =
        static_cast<ZARN_RGBQUAD*>(Allocate(kTableFamily, result.lutCount, sizeof(ZARN_RGBQUAD)));
    if (!result.lut) throw std::bad_alloc();
    const std::uint32_t last = bmp.displayLutCount - 1;
    for (std::int32_t j = 0; j < 4096; ++j) {
      const std::int32_t v = layout.isSigned ? (j ^ 0x800) - 0x800 : j;
      const std::uint32_t old = static_cast<std::uint32_t>(v * (1 << shift)) & mask;
      result.lut[j] = bmp.displayLut[std::min(old, last)];
    }
  }
}

// Smallest and largest value of the converted pixels.
void MeasureRange(const GrayResult& result, std::int32_t bits, std::int32_t rows,
                  std::size_t columns, std::int32_t* least, std::int32_t* most) {
  std::int32_t lo = INT32_MAX, hi = INT32_MIN;
  if (bits == 8) {
    std::uint8_t a = 255, b = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::uint8_t* p = result.pixels + static_cast<std::size_t>(r) * result.bytesPerLine;
      for (std::size_t x = 0; x < columns; ++x) {
        a = std::min(a, p[x]);
        b = std::max(b, p[x]);
      }
    }
    lo = a;
    hi = b;
  } else {
    const std::int32_t n = result.highBit - result.lowBit + 1;
    const std::uint32_t mask = (1u << n) - 1;
    const std::int32_t sign = result.isSigned ? 1 << (n - 1) : 0;
    for (std::int32_t r = 0; r < rows; ++r) {
      const auto* p = reinterpret_cast<const std::uint16_t*>(
          result.pixels + static_cast<std::size_t>(r) * result.bytesPerLine);
      for (std::size_t x = 0; x < columns; ++x) {
        const std::int32_t v =
            (static_cast<std::int32_t>((p[x] >> result.lowBit) & mask) ^ sign) - sign;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  *least = lo;
  *most = hi;
}

std::int32_t ConvertToGray(struct_ZARN_Bitmap* bmp, std::int32_t bits) {
  const std::int32_t bpp = bmp->bitsPerPixel;
  const bool fromDeep = bpp == 12 || bpp == 16;
  imgproc::GrayLayout layout;
  if (fromDeep) {
    const std::int32_t rc = imgproc::CheckDeepGray(bmp, &layout);
    if (rc != ZK_SUCCESS) return rc;
  } else if (bmp->colorOrder != OrderForBpp(bpp)) {
    return ZK_ERROR_BITS_PER_PIXEL;
  }
  const std::int32_t rows = StoredRows(*bmp);
  const auto columns = static_cast<std::size_t>(StoredColumns(*bmp));
  const std::uint64_t line = PaddedRowBytes(bits, static_cast<std::int64_t>(columns));
  if (line > INT32_MAX || line * static_cast<std::uint64_t>(rows) > kMaxBlockSize)
    return ZK_ERROR_NO_MEMORY;

  GrayResult result;
  result.bytesPerLine = static_cast<std::int32_t>(line);
  const std::int32_t family = bmp->memoryFamily;
  try {
    result.pixels = static_cast<std::uint8_t*>(Allocate(family, rows, line));
    if (!result.pixels) throw std::bad_alloc();
    // The conversions write every pixel byte, so only the padding is cleared.
    ClearRowPadding(result.pixels, line, rows, bits, static_cast<std::int64_t>(columns));
    if (bits == 8) {
      result.colorTable =
          static_cast<ZARN_RGBQUAD*>(Allocate(kTableFamily, 256, sizeof(ZARN_RGBQUAD)));
      if (!result.colorTable) throw std::bad_alloc();
      FillGrayRamp(result.colorTable, 256);
    }
    if (fromDeep && bits == 8) {
      // What the LUT showed is now in the pixels.
      LevelsFromDeep(*bmp, layout, result);
      result.replaceLut = true;
    } else if (fromDeep) {
      DeepToDeep(*bmp, layout, bits, result);
    } else {
      LevelsFromShallow(*bmp, result, bits != 8);
      if (bits != 8) {
        result.lowBit = 0;
        result.highBit = 7;
      }
      // A LUT indexed by palette indexes still fits only where the index was
      // already the gray level.
      bool identity = bpp == 8;
      for (std::uint32_t i = 0; identity && i < 256; ++i) {
        const ZARN_RGBQUAD& q = bmp->colorTable[i];
        identity = Luminance(q.red, q.green, q.blue) == i;
      }
      result.replaceLut = !identity;
    }
  } catch (const std::bad_alloc&) {
    result.Discard(family);
    return ZK_ERROR_NO_MEMORY;
  }
  MeasureRange(result, bits, rows, columns, &result.minValue, &result.maxValue);

  Free(family, bmp->pixels);
  Free(kTableFamily, bmp->colorTable);
  bmp->pixels = result.pixels;
  bmp->colorTable = result.colorTable;
  bmp->colorCount = result.colorTable ? 256 : 0;
  if (result.replaceLut) {
    Free(kTableFamily, bmp->displayLut);
    bmp->displayLut = result.lut;
    bmp->displayLutCount = result.lutCount;
  }
  bmp->bitsPerPixel = bits;
  bmp->bytesPerLine = result.bytesPerLine;
  bmp->colorOrder = OrderForBpp(bits);
  bmp->flags = result.isSigned ? bmp->flags | ZK_FLAG_SIGNED : bmp->flags & ~ZK_FLAG_SIGNED;
  bmp->lowBit = bmp->displayLowBit = result.lowBit;
  bmp->highBit = bmp->displayHighBit = result.highBit;
  bmp->minValue = result.minValue;
  bmp->maxValue = result.maxValue;
  return ZK_SUCCESS;
}

}  // namespace
}  // namespace zd::kernel::detail

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelConvertToGray(struct_ZARN_Bitmap* bmp,
                                                                 uint32_t size, int32_t bits) {
  if (!bmp) return ZK_ERROR_BAD_PARAMETER;
  if (size != zk::kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  if (bits != 8 && bits != 12 && bits != 16) return ZK_ERROR_BITS_PER_PIXEL;
  return zk::detail::ConvertToGray(bmp, bits);
}
