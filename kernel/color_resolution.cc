// kernel/color_resolution.cc: a bitmap converted to 8 bpp palette or 24 bpp
// colour into a new record.
//
// Every source is read a stored row at a time as blue, green, red triplets
// (palettes and deep gray through tables), so the 24-bit output, the colour
// count and the palette mapping share one reader. The destination record is
// written only when the conversion succeeded.
#include <cstring>
#include <new>
#include <vector>

#include "kernel/bitmap_layout.h"
#include "kernel/grayscale.h"
#include "kernel/imgproc/values.h"
#include "kernel/memory.h"
#include "kernel/palette_quantize.h"

namespace zk = zd::kernel;

namespace zd::kernel::detail {
namespace {

// Stored rows of any depth as blue, green, red triplets.
class BgrRows {
 public:
  BgrRows(const struct_ZARN_Bitmap& bmp, const imgproc::GrayLayout& layout)
      : bmp_(bmp),
        columns_(static_cast<std::size_t>(StoredColumns(bmp))),
        buffer_(3 * columns_),
        low_(layout.lowBit),
        mask_(layout.Mask()) {
    const std::int32_t bpp = bmp.bitsPerPixel;
    if (bpp == 1 || bpp == 8) {
      for (std::uint32_t i = 0; i < PaletteEntries(bpp); ++i) {
        const ZARN_RGBQUAD& q = bmp.colorTable[i];
        table_[3 * i] = q.blue;
        table_[3 * i + 1] = q.green;
        table_[3 * i + 2] = q.red;
      }
    } else if (bpp == 12 || bpp == 16) {
      // A display LUT may colour gray values; without one the levels are gray.
      const std::uint32_t entries = layout.Entries();
      shown_.resize(3 * static_cast<std::size_t>(entries));
      if (bmp.displayLut && bmp.displayLutCount) {
        const std::uint32_t last = bmp.displayLutCount - 1;
        for (std::uint32_t i = 0; i < entries; ++i) {
          const ZARN_RGBQUAD& q = bmp.displayLut[i < last ? i : last];
          shown_[3 * i] = q.blue;
          shown_[3 * i + 1] = q.green;
          shown_[3 * i + 2] = q.red;
        }
      } else {
        const std::vector<std::uint8_t> levels = DeepGrayLevels(bmp, layout.bits, layout.isSigned);
        for (std::uint32_t i = 0; i < entries; ++i)
          shown_[3 * i] = shown_[3 * i + 1] = shown_[3 * i + 2] = levels[i];
      }
    }
  }

  const std::uint8_t* Row(std::int32_t r) {
    const std::uint8_t* in = RowPointer(bmp_, r);
    std::uint8_t* out = buffer_.data();
    switch (bmp_.bitsPerPixel) {
      case 1:
        for (std::size_t x = 0; x < columns_; ++x, out += 3)
          std::memcpy(out, table_ + 3 * ((in[x >> 3] >> (7 - (x & 7))) & 1u), 3);
        break;
      case 8:
        for (std::size_t x = 0; x < columns_; ++x, out += 3) std::memcpy(out, table_ + 3 * in[x], 3);
        break;
      case 12:
      case 16: {
        const auto* cells = reinterpret_cast<const std::uint16_t*>(in);
        const std::uint8_t* shown = shown_.data();
        for (std::size_t x = 0; x < columns_; ++x, out += 3)
          std::memcpy(out, shown + 3 * ((cells[x] >> low_) & mask_), 3);
        break;
      }
      case 24:
        return in;
      default:
        for (std::size_t x = 0; x < columns_; ++x, out += 3, in += 4) {
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
        }
        break;
    }
    return buffer_.data();
  }

 private:
  const struct_ZARN_Bitmap& bmp_;
  std::size_t columns_;
  std::vector<std::uint8_t> buffer_;
  std::uint8_t table_[3 * 256] = {};
  std::vector<std::uint8_t> shown_;  // blue, green, red of each deep gray index
  std::int32_t low_;
  std::uint32_t mask_;
};

ZARN_RGBQUAD* NewTable(std::uint32_t entries) {
  auto* table = static_cast<ZARN_RGBQUAD*>(Allocate(kTableFamily, entries, sizeof(ZARN_RGBQUAD)));
  if (!table) throw std::bad_alloc();
  std::memset(table, 0, entries * sizeof(ZARN_RGBQUAD));
  return table;
}

// 8 bpp without a palette request: an 8-bit source is copied with its
// palette and LUT, a 1-bit one keeps its two colours and LUT, deep gray
// shows what it showed on a gray ramp.
void KeepPalette(const struct_ZARN_Bitmap& src, const imgproc::GrayLayout& layout,
                 struct_ZARN_Bitmap& out) {
  const std::int32_t rows = StoredRows(src);
  const auto columns = static_cast<std::size_t>(StoredColumns(src));
  const std::int32_t bpp = src.bitsPerPixel;
  std::vector<std::uint8_t> levels;
  if (bpp == 12 || bpp == 16) levels = DeepGrayLevels(src, layout.bits, layout.isSigned);
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::uint8_t* in = RowPointer(src, r);
    std::uint8_t* row = RowPointer(out, r);
    if (bpp == 8) {
      std::memcpy(row, in, columns);
    } else if (bpp == 1) {
      for (std::size_t x = 0; x < columns; ++x)
        row[x] = static_cast<std::uint8_t>((in[x >> 3] >> (7 - (x & 7))) & 1u);
    } else {
      const auto* cells = reinterpret_cast<const std::uint16_t*>(in);
      for (std::size_t x = 0; x < columns; ++x)
        row[x] = levels[(cells[x] >> layout.lowBit) & layout.Mask()];
    }
  }
  out.colorTable = NewTable(256);
  if (bpp == 12 || bpp == 16) {
    FillGrayRamp(out.colorTable, 256);
    out.colorCount = 256;
    return;
  }
  std::memcpy(out.colorTable, src.colorTable, PaletteEntries(bpp) * sizeof(ZARN_RGBQUAD));
  out.colorCount = bpp == 8 ? src.colorCount : 2;
  if (bpp == 8) {
    out.minValue = src.minValue;
    out.maxValue = src.maxValue;
  }
  if (src.displayLut && src.displayLutCount) {
    out.displayLut = NewTable(src.displayLutCount);
    std::memcpy(out.displayLut, src.displayLut, src.displayLutCount * sizeof(ZARN_RGBQUAD));
    out.displayLutCount = src.displayLutCount;
  }
}

// 8 bpp onto the caller's palette or an optimised one.
void MapToPalette(const struct_ZARN_Bitmap& src, const imgproc::GrayLayout& layout,
                  std::uint32_t flags, const ZARN_RGBQUAD* palette, std::uint32_t colors,
                  struct_ZARN_Bitmap& out) {
  const std::int32_t rows = StoredRows(src);
  const auto columns = static_cast<std::size_t>(StoredColumns(src));
  BgrRows reader(src, layout);
  std::vector<ZARN_RGBQUAD> chosen;
  bool dither = (flags & ZK_COLORRES_NO_DITHER) == 0;
  if (flags & ZK_COLORRES_PALETTE) {
    chosen.assign(palette, palette + colors);
  } else {
    ColorCounter counter;
    for (std::int32_t r = 0; r < rows; ++r) counter.Add(reader.Row(r), columns);
    const std::uint32_t occupied = counter.OccupiedCells();
    if (!counter.Exact() && occupied < kMaxPaletteColors) {
      // More than 256 colours in fewer histogram cells than palette entries:
      // the cells cannot be told apart, so count the colours themselves (a
      // cell holds at most 512) and cut those.
      ColorCounter exact(occupied * 512);
      for (std::int32_t r = 0; r < rows; ++r) exact.Add(reader.Row(r), columns);
      chosen = exact.Palette(kMaxPaletteColors);
    } else {
      chosen = counter.Palette(kMaxPaletteColors);
      // Every colour has its own entry: nothing to diffuse.
      if (counter.Exact()) dither = false;
    }
  }
  PaletteMapper mapper(chosen.data(), static_cast<std::uint32_t>(chosen.size()));
  for (std::int32_t r = 0; r < rows; ++r) {
    if (dither)
      mapper.DitherRow(reader.Row(r), columns, RowPointer(out, r));
    else
      mapper.MapRow(reader.Row(r), columns, RowPointer(out, r));
  }
  out.colorTable = NewTable(256);
  std::memcpy(out.colorTable, chosen.data(), chosen.size() * sizeof(ZARN_RGBQUAD));
  out.colorCount = static_cast<std::uint32_t>(chosen.size());
}

std::int32_t ColorResolution(struct_ZARN_Bitmap* dst, const struct_ZARN_Bitmap& src,
                             std::int32_t bpp, std::uint32_t flags, const ZARN_RGBQUAD* palette,
                             std::uint32_t colors) {
  const std::int32_t sourceBpp = src.bitsPerPixel;
  imgproc::GrayLayout layout;
  if (sourceBpp == 12 || sourceBpp == 16) {
    const std::int32_t rc = imgproc::CheckDeepGray(&src, &layout);
    if (rc != ZK_SUCCESS) return rc;
  } else if (src.colorOrder != OrderForBpp(sourceBpp)) {
    return ZK_ERROR_BITS_PER_PIXEL;
  }
  const std::int32_t rows = StoredRows(src);
  const std::uint64_t line = PaddedRowBytes(bpp, StoredColumns(src));
  if (line > INT32_MAX || line * static_cast<std::uint64_t>(rows) > kMaxBlockSize)
    return ZK_ERROR_NO_MEMORY;

  struct_ZARN_Bitmap out;
  ResetRecord(&out, src.width, src.height, bpp);
  out.bytesPerLine = static_cast<std::int32_t>(line);
  out.viewPerspective = src.viewPerspective;
  out.xResolution = src.xResolution;
  out.yResolution = src.yResolution;
  out.memoryFamily = src.memoryFamily;
  try {
    out.pixels = static_cast<std::uint8_t*>(Allocate(out.memoryFamily, rows, line));
    if (!out.pixels) throw std::bad_alloc();
    const std::size_t columns = static_cast<std::size_t>(StoredColumns(src));
    // Every pixel byte is written below; only the padding needs clearing.
    ClearRowPadding(out.pixels, line, rows, bpp, static_cast<std::int64_t>(columns));
    if (bpp == 24) {
      BgrRows reader(src, layout);
      for (std::int32_t r = 0; r < rows; ++r)
        std::memcpy(RowPointer(out, r), reader.Row(r), 3 * columns);
    } else if (!(flags & (ZK_COLORRES_PALETTE | ZK_COLORRES_OPTIMIZED)) && sourceBpp <= 16 &&
               !(sourceBpp > 8 && src.displayLut && !AllGray(src.displayLut, src.displayLutCount))) {
      // A colouring LUT on deep gray takes the optimised palette below.
      KeepPalette(src, layout, out);
    } else {
      MapToPalette(src, layout, flags, palette, colors, out);
    }
  } catch (const std::bad_alloc&) {
    ReleaseMemory(&out);
    return ZK_ERROR_NO_MEMORY;
  }
  out.flags = ZK_FLAG_ALLOCATED;
  *dst = out;
  return ZK_SUCCESS;
}

}  // namespace
}  // namespace zd::kernel::detail

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelColorResolution(struct_ZARN_Bitmap* dst,
                                                                   const struct_ZARN_Bitmap* src,
                                                                   uint32_t size, int32_t bpp,
                                                                   uint32_t flags,
                                                                   const ZARN_RGBQUAD* palette,
                                                                   uint32_t colors) {
  if (!dst) return ZK_ERROR_BAD_PARAMETER;
  if (size != zk::kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  const std::int32_t rc = zk::CheckAllocated(src);
  if (rc != ZK_SUCCESS) return rc;
  if (dst == src) return ZK_ERROR_BAD_PARAMETER;
  if (bpp != 8 && bpp != 24) return ZK_ERROR_BITS_PER_PIXEL;
  constexpr std::uint32_t known = ZK_COLORRES_PALETTE | ZK_COLORRES_OPTIMIZED | ZK_COLORRES_NO_DITHER;
  if ((flags & ~known) != 0) return ZK_ERROR_BAD_PARAMETER;
  if (bpp == 8 && (flags & ZK_COLORRES_PALETTE)) {
    if ((flags & ZK_COLORRES_OPTIMIZED) || !palette || colors == 0 || colors > 256)
      return ZK_ERROR_BAD_PARAMETER;
  }
  return zk::detail::ColorResolution(dst, *src, bpp, flags, palette, colors);
}
