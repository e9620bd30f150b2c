// kernel/imgproc/values.cc: reading and rewriting the values of a bitmap,
// and the range of its values.
#include "kernel/imgproc/values.h"

#include <algorithm>

namespace zd::kernel::imgproc {

std::int32_t CheckDeepGray(const struct_ZARN_Bitmap* bmp, GrayLayout* layout) {
  const std::int32_t rc = CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  const std::int32_t bpp = bmp->bitsPerPixel;
  if ((bpp != 12 && bpp != 16) || bmp->colorOrder != ZK_ORDER_GRAY) return ZK_ERROR_BITS_PER_PIXEL;
  // lowBit and highBit of -1 stand for the whole cell: a 12-bit bitmap with both at -1 gives
  // lowBit 0 and bits 12.
  const std::int32_t low = bmp->lowBit == -1 ? 0 : bmp->lowBit;
  const std::int32_t high = bmp->highBit == -1 ? bpp - 1 : bmp->highBit;
  // A field must lie inside the 16-bit cell and not run backwards; anything else is refused before
  // layout is written.
  if (low < 0 || high > 15 || low > high) return ZK_ERROR_BAD_PARAMETER;
  layout->lowBit = low;
  layout->bits = high - low + 1;
  layout->isSigned = (bmp->flags & ZK_FLAG_SIGNED) != 0;
  return ZK_SUCCESS;
}

// One flag per possible index, up to 65536 of them, set by every cell whatever its row.
std::vector<std::uint8_t> UsedIndexes(const struct_ZARN_Bitmap& bmp, const GrayLayout& layout) {
  std::vector<std::uint8_t> used(layout.Entries(), 0);
  ForEachRow(bmp, [&](const std::uint16_t* cells, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) used[layout.IndexOf(cells[i])] = 1;
  });
  return used;
}

void ValueRange(const struct_ZARN_Bitmap& bmp, const GrayLayout& layout, std::int32_t* min,
                std::int32_t* max) {
  // Flipping the sign bit orders two's complement indexes as unsigned ones.
  const std::uint32_t flip = layout.isSigned ? 1u << (layout.bits - 1) : 0u;
  const std::uint32_t mask = layout.Mask();
  const std::int32_t low = layout.lowBit;
  // Fixed-length blocks let the compiler keep lanes of minima and maxima.
  constexpr std::size_t kBlock = 16;
  // Each lane k collects the minimum and maximum of positions i + k across full blocks.
  std::uint16_t lo[kBlock], hi[kBlock];
  std::fill(lo, lo + kBlock, UINT16_MAX);
  std::fill(hi, hi + kBlock, 0);
  const auto m = static_cast<std::uint16_t>(mask);
  const auto f = static_cast<std::uint16_t>(flip);
  ForEachRow(bmp, [&](const std::uint16_t* cells, std::size_t n) {
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
      for (std::size_t k = 0; k < kBlock; ++k) {
        // Example for 12 signed bits, flip 0x800: -2048 (0x800) becomes 0, -1 (0xFFF) becomes
        // 0x7FF, 2047 (0x7FF) becomes 0xFFF, so unsigned comparison keeps value order.
        const auto v = static_cast<std::uint16_t>(((cells[i + k] >> low) & m) ^ f);
        lo[k] = std::min(lo[k], v);
        hi[k] = std::max(hi[k], v);
      }
    }
    // Cells past the last full block go to lane 0.
    for (; i < n; ++i) {
      const auto v = static_cast<std::uint16_t>(((cells[i] >> low) & m) ^ f);
      lo[0] = std::min(lo[0], v);
      hi[0] = std::max(hi[0], v);
    }
  });
  // Folding the lanes gives the extremes in flipped form; flipping back restores the index before
  // ValueOf.
  const std::uint32_t least = *std::min_element(lo, lo + kBlock);
  const std::uint32_t most = *std::max_element(hi, hi + kBlock);
  *min = layout.ValueOf(least ^ flip);
  *max = layout.ValueOf(most ^ flip);
}

// keep preserves bits outside the value field such as overlays; table must have Entries() entries,
// each already shifted to lowBit.
void MapCells(const struct_ZARN_Bitmap& bmp, const GrayLayout& layout, const std::uint16_t* table,
              std::uint16_t keep) {
  const std::uint32_t mask = layout.Mask();
  const std::int32_t low = layout.lowBit;
  ForEachRow(bmp, [&](std::uint16_t* cells, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      cells[i] = static_cast<std::uint16_t>((cells[i] & keep) | table[(cells[i] >> low) & mask]);
  });
}

std::int32_t CheckLut(const std::uint16_t* lut, const DICOMLUTDESCRIPTOR* descriptor) {
  if (!lut || !descriptor) return ZK_ERROR_BAD_PARAMETER;
  if (descriptor->structSize != sizeof(DICOMLUTDESCRIPTOR)) return ZK_ERROR_STRUCT_SIZE;
  // Entries may reach 65536 and bits per entry run from 8 to 16; zero entries are refused.
  if (descriptor->entries == 0 || descriptor->entries > 65536 || descriptor->bitsPerEntry < 8 ||
      descriptor->bitsPerEntry > 16)
    return ZK_ERROR_BAD_PARAMETER;
  return ZK_SUCCESS;
}

namespace {

// lo starts at UINT32_MAX and hi at 0, so the first Add sets both.
struct Range {
  std::uint32_t lo = UINT32_MAX;
  std::uint32_t hi = 0;
  void Add(std::uint32_t v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

// Palette indexes of a 1- or 8-bit bitmap.
Range IndexRange(const struct_ZARN_Bitmap& bmp) {
  Range range;
  const std::int32_t rows = StoredRows(bmp);
  const std::int32_t columns = StoredColumns(bmp);
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = RowPointer(bmp, r);
    // ReadPixel yields the palette index, so this is a range of indexes, not of colours.
    for (std::int32_t c = 0; c < columns; ++c) range.Add(ReadPixel(row, bmp.bitsPerPixel, c));
  }
  return range;
}

// Blue, green and red bytes of a 24- or 32-bit bitmap (never the unused one).
Range ColourRange(const struct_ZARN_Bitmap& bmp) {
  Range range;
  const std::int32_t rows = StoredRows(bmp);
  const auto columns = static_cast<std::size_t>(StoredColumns(bmp));
  // Three or four bytes per pixel; only the first three are read, so the fourth byte of a 32-bit
  // pixel never counts.
  const std::size_t step = bmp.bitsPerPixel / 8;
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = RowPointer(bmp, r);
    for (std::size_t c = 0; c < columns; ++c)
      for (std::size_t k = 0; k < 3; ++k) range.Add(row[step * c + k]);
  }
  return range;
}

}  // namespace
}  // namespace zd::kernel::imgproc

namespace zi = zd::kernel::imgproc;

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_GetMinMaxVal(const struct_ZARN_Bitmap* bmp,
                                                          int32_t* min, int32_t* max) {
  if (!min || !max) return ZK_ERROR_BAD_PARAMETER;
  const std::int32_t rc = zd::kernel::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  // Palette and colour depths answer from raw bytes; every other depth must pass CheckDeepGray,
  // which refuses those that are not 12 or 16 bits.
  switch (bmp->bitsPerPixel) {
    case 1:
    case 8: {
      const zi::Range range = zi::IndexRange(*bmp);
      *min = static_cast<std::int32_t>(range.lo);
      *max = static_cast<std::int32_t>(range.hi);
      return ZK_SUCCESS;
    }
    case 24:
    case 32: {
      const zi::Range range = zi::ColourRange(*bmp);
      *min = static_cast<std::int32_t>(range.lo);
      *max = static_cast<std::int32_t>(range.hi);
      return ZK_SUCCESS;
    }
    default:
      break;
  }
  zi::GrayLayout layout;
  const std::int32_t gray = zi::CheckDeepGray(bmp, &layout);
  if (gray != ZK_SUCCESS) return gray;
  zi::ValueRange(*bmp, layout, min, max);
  return ZK_SUCCESS;
}
