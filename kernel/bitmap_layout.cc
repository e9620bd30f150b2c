// kernel/bitmap_layout.cc: geometry and pixel access shared by the bitmap units.
#include "kernel/bitmap_layout.h"

#include <cstring>

#include "kernel/memory.h"
#include "kernel/overlay.h"

namespace zd::kernel {

bool IsSupportedBpp(std::int32_t bpp) {
  switch (bpp) {
    case 1:
    case 8:
    case 12:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

bool IsValidPerspective(std::int32_t perspective) {
  // Valid perspectives are the constants from ZK_VIEW_TOP_LEFT through ZK_VIEW_LEFT_BOTTOM.
  return perspective >= ZK_VIEW_TOP_LEFT && perspective <= ZK_VIEW_LEFT_BOTTOM;
}

bool IsTransposed(std::int32_t perspective) {
  // Every perspective from ZK_VIEW_LEFT_TOP upward swaps rows and columns, which relies on the
  // constants' numeric order.
  return perspective >= ZK_VIEW_LEFT_TOP;
}

std::int32_t OrderForBpp(std::int32_t bpp) {
  if (bpp == 12 || bpp == 16) return ZK_ORDER_GRAY;
  if (bpp == 24 || bpp == 32) return ZK_ORDER_BGR;
  return ZK_ORDER_PALETTE;
}

std::int32_t CellBits(std::int32_t bpp) {
  // 12-bit samples occupy 16-bit cells, so they take the same space as 16 bpp.
  return bpp == 12 ? 16 : bpp;
}

std::uint32_t PaletteEntries(std::int32_t bpp) {
  // Gives 2 entries for 1 bpp, 256 for 8 bpp, and none for other depths.
  return bpp == 1 || bpp == 8 ? 1u << bpp : 0u;
}

std::int32_t StoredRows(const struct_ZARN_Bitmap& bmp) {
  return IsTransposed(bmp.viewPerspective) ? bmp.width : bmp.height;
}

std::int32_t StoredColumns(const struct_ZARN_Bitmap& bmp) {
  return IsTransposed(bmp.viewPerspective) ? bmp.height : bmp.width;
}

std::uint64_t RowDataBytes(std::int32_t bpp, std::int64_t columns) {
  // Packed bytes per row, rounded up to whole bytes. 10 columns at 1 bpp need 2 bytes; 3 columns
  // at 12 bpp need 6.
  return (static_cast<std::uint64_t>(columns) * CellBits(bpp) + 7) / 8;
}

std::uint64_t PaddedRowBytes(std::int32_t bpp, std::int64_t columns) {
  // Rounds each row up to whole 32-bit words. 10 columns at 1 bpp take 4 bytes; 5 columns at 24
  // bpp take 120 bits, or 16 bytes.
  return (static_cast<std::uint64_t>(columns) * CellBits(bpp) + 31) / 32 * 4;
}

std::int32_t CheckRecord(const struct_ZARN_Bitmap* bmp) {
  if (!bmp) return ZK_ERROR_BAD_PARAMETER;
  if (bmp->structSize != kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  return ZK_SUCCESS;
}

bool FitsItsMemory(const struct_ZARN_Bitmap& bmp) {
  const std::int32_t bpp = bmp.bitsPerPixel;
  if (!IsSupportedBpp(bpp) || !IsValidPerspective(bmp.viewPerspective) || bmp.width <= 0 ||
      bmp.height <= 0 || bmp.bytesPerLine <= 0)
    return false;
  const auto line = static_cast<std::uint64_t>(bmp.bytesPerLine);
  // A stride larger than the padded size is allowed; a smaller one is not.
  if (line < PaddedRowBytes(bpp, StoredColumns(bmp))) return false;
  // The claimed geometry is compared with the real size of the pixel block, not with the fields
  // alone.
  if (line * static_cast<std::uint64_t>(StoredRows(bmp)) > BlockSize(bmp.memoryFamily, bmp.pixels))
    return false;
  const std::uint64_t quad = sizeof(ZARN_RGBQUAD);
  // Palette depths must have a table holding all 2^bpp entries; colorCount is not consulted.
  if (PaletteEntries(bpp) && BlockSize(kTableFamily, bmp.colorTable) < PaletteEntries(bpp) * quad)
    return false;
  if (bmp.displayLut && BlockSize(kTableFamily, bmp.displayLut) < bmp.displayLutCount * quad)
    return false;
  return true;
}

std::int32_t CheckAllocated(const struct_ZARN_Bitmap* bmp) {
  const std::int32_t rc = CheckRecord(bmp);
  if (rc != ZK_SUCCESS) return rc;
  // The checks run in order: the record, then the flag and pixel pointer, then the fit against
  // memory.
  if (!(bmp->flags & ZK_FLAG_ALLOCATED) || !bmp->pixels) return ZK_ERROR_NOT_ALLOCATED;
  return FitsItsMemory(*bmp) ? ZK_SUCCESS : ZK_ERROR_BAD_PARAMETER;
}

std::uint8_t* RowPointer(const struct_ZARN_Bitmap& bmp, std::int32_t row) {
  // The stride is widened to an unsigned value before the multiply so that large offsets cannot
  // overflow int. The row is not range-checked.
  return bmp.pixels + static_cast<std::size_t>(row) * static_cast<std::uint32_t>(bmp.bytesPerLine);
}

std::uint32_t ReadPixel(const std::uint8_t* row, std::int32_t bpp, std::int32_t column) {
  const auto c = static_cast<std::size_t>(column);
  switch (bpp) {
    case 1:
      // 1-bit pixels are packed most significant bit first, so column 0 is bit 7 of byte 0.
      return (row[c >> 3] >> (7 - (c & 7))) & 1u;
    case 8:
      return row[c];
    case 12:
    case 16: {
      std::uint16_t cell;
      // memcpy reads cells that may not be 2-byte aligned.
      std::memcpy(&cell, row + 2 * c, 2);
      return cell;
    }
    case 24:
      // Byte 0 lands in the low bits. In BGR order blue is therefore the low byte, and 32 bpp in
      // the default case follows the same rule.
      return row[3 * c] | (row[3 * c + 1] << 8) |
             (static_cast<std::uint32_t>(row[3 * c + 2]) << 16);
    default: {
      const std::uint8_t* p = row + 4 * c;
      return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
  }
}

void WritePixel(std::uint8_t* row, std::int32_t bpp, std::int32_t column, std::uint32_t value) {
  const auto c = static_cast<std::size_t>(column);
  switch (bpp) {
    case 1: {
      const auto mask = static_cast<std::uint8_t>(0x80u >> (c & 7));
      // Only the target bit changes, so neighbouring pixels in the byte are kept.
      row[c >> 3] =
          static_cast<std::uint8_t>(value & 1u ? row[c >> 3] | mask : row[c >> 3] & ~mask);
      return;
    }
    case 8:
      row[c] = static_cast<std::uint8_t>(value);
      return;
    case 12:
    case 16: {
      const auto cell = static_cast<std::uint16_t>(value);
      std::memcpy(row + 2 * c, &cell, 2);
      return;
    }
    default: {
      const int bytes = bpp / 8;
      // Writes bpp/8 bytes, low byte first, mirroring ReadPixel.
      for (int i = 0; i < bytes; ++i)
        row[bytes * c + i] = static_cast<std::uint8_t>(value >> (8 * i));
      return;
    }
  }
}

StoredPosition StoredPositionOf(std::int32_t perspective, std::int32_t width, std::int32_t height,
                                std::int32_t x, std::int32_t y) {
  // Width and height are the displayed sizes, and the result is the stored row and column. For
  // ZK_VIEW_TOP_RIGHT with width 5, pixel (0, 2) is stored at row 2, column 4. Top-left and any
  // unknown value fall through to the identity.
  switch (perspective) {
    case ZK_VIEW_TOP_RIGHT:
      return {y, width - 1 - x};
    case ZK_VIEW_BOTTOM_RIGHT:
      return {height - 1 - y, width - 1 - x};
    case ZK_VIEW_BOTTOM_LEFT:
      return {height - 1 - y, x};
    case ZK_VIEW_LEFT_TOP:
      return {x, y};
    case ZK_VIEW_RIGHT_TOP:
      return {width - 1 - x, y};
    case ZK_VIEW_RIGHT_BOTTOM:
      return {width - 1 - x, height - 1 - y};
    case ZK_VIEW_LEFT_BOTTOM:
      return {x, height - 1 - y};
    default:
      return {y, x};
  }
}

void ResetRecord(struct_ZARN_Bitmap* bmp, std::int32_t width, std::int32_t height,
                 std::int32_t bpp) {
  // Every pointer is zeroed without being freed; ReleaseMemory must come first for records that
  // own memory.
  std::memset(bmp, 0, sizeof *bmp);
  bmp->structSize = kBitmapRecordSize;
  bmp->width = width;
  bmp->height = height;
  bmp->bitsPerPixel = bpp;
  // The stride follows the width, which matches the top-left layout set below. It stays 0 for an
  // unsupported bpp, a width of 0 or less, or an oversized row.
  if (IsSupportedBpp(bpp) && width > 0) {
    const std::uint64_t line = PaddedRowBytes(bpp, width);
    if (line <= INT32_MAX) bmp->bytesPerLine = static_cast<std::int32_t>(line);
  }
  bmp->viewPerspective = ZK_VIEW_TOP_LEFT;
  bmp->colorOrder = OrderForBpp(bpp);
  // -1 marks the bit range as unset.
  bmp->lowBit = bmp->highBit = -1;
  bmp->displayLowBit = bmp->displayHighBit = -1;
}

void ReleaseMemory(struct_ZARN_Bitmap* bmp) {
  // Geometry is kept, while counts, access count and the allocated flag are cleared so the record
  // reads as unallocated.
  ReleaseOverlays(bmp);
  if (bmp->pixels) Free(bmp->memoryFamily, bmp->pixels);
  if (bmp->colorTable) Free(kTableFamily, bmp->colorTable);
  if (bmp->displayLut) Free(kTableFamily, bmp->displayLut);
  bmp->pixels = nullptr;
  bmp->colorTable = nullptr;
  bmp->displayLut = nullptr;
  bmp->colorCount = 0;
  bmp->displayLutCount = 0;
  bmp->accessCount = 0;
  bmp->flags &= ~ZK_FLAG_ALLOCATED;
}

void FillGrayRamp(ZARN_RGBQUAD* table, std::uint32_t entries) {
  for (std::uint32_t i = 0; i < entries; ++i) {
    // A single entry gets 0. With 256 entries the level equals the index; with 2 entries the
    // levels are 0 and 255.
    const auto level = static_cast<std::uint8_t>(entries > 1 ? i * 255 / (entries - 1) : 0);
    table[i] = ZARN_RGBQUAD{level, level, level, 0};
  }
}

void ClearRowPadding(std::uint8_t* pixels, std::uint64_t bytesPerLine, std::int64_t rows,
                     std::int32_t bpp, std::int64_t columns) {
  const std::uint64_t data = RowDataBytes(bpp, columns);
  // Nothing is done when rows have no padding, for example 8 bpp with 1004 columns.
  if (data >= bytesPerLine) return;
  for (std::int64_t r = 0; r < rows; ++r)
    std::memset(pixels + static_cast<std::uint64_t>(r) * bytesPerLine + data, 0, bytesPerLine - data);
}

std::vector<std::uint8_t> DeepGrayLevels(const struct_ZARN_Bitmap& bmp, std::int32_t bits,
                                         bool isSigned) {
  const std::uint32_t entries = 1u << bits;
  std::vector<std::uint8_t> levels(entries);
  if (bmp.displayLut && bmp.displayLutCount) {
    const std::uint32_t last = bmp.displayLutCount - 1;
    for (std::uint32_t i = 0; i < entries; ++i) {
      // Indexes past the end of the LUT use its last entry.
      const ZARN_RGBQUAD& q = bmp.displayLut[i < last ? i : last];
      levels[i] = Luminance(q.red, q.green, q.blue);
    }
    return levels;
  }
  // Signed values are offset so that the most negative maps to level 0. For 12 bits, index 0x800
  // gives 0x1000 & 0xFFF = 0.
  const std::uint32_t offset = isSigned ? entries / 2 : 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t v = (i + offset) & (entries - 1);
    // At 8 bits or more, the top 8 bits become the level (4095 >> 4 = 255 at 12 bits). Narrower
    // values are scaled to 0..255.
    levels[i] = static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v * 255 / (entries - 1));
  }
  return levels;
}

}  // namespace zd::kernel
