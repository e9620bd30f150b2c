// kernel/palette.cc: colour tables and display LUTs of bitmaps.
//
// Both live in the second memory family, whatever family holds the pixels:
// callers free an old palette with that family's free before setting a new one.
#include <cstring>

#include "kernel/bitmap_layout.h"
#include "kernel/memory.h"

namespace zk = zd::kernel;

// Copies count quads into a new table sized for every entry of the bitmap's depth and zero-fills
// the rest, so readers indexing up to PaletteEntries never meet unset entries. A depth with no
// palette gives zero entries and is refused, as are a null source and a count of zero or above the
// entry count.
ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSetColorTable(struct_ZARN_Bitmap* bmp,
                                                                 const ZARN_RGBQUAD* quads,
                                                                 uint32_t count) {
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  const std::uint32_t entries = zk::PaletteEntries(bmp->bitsPerPixel);
  if (entries == 0 || !quads || count == 0 || count > entries) return ZK_ERROR_BAD_PARAMETER;
  auto* table =
      static_cast<ZARN_RGBQUAD*>(zk::Allocate(zk::kTableFamily, entries, sizeof(ZARN_RGBQUAD)));
  if (!table) return ZK_ERROR_NO_MEMORY;
  std::memcpy(table, quads, count * sizeof(ZARN_RGBQUAD));
  std::memset(table + count, 0, (entries - count) * sizeof(ZARN_RGBQUAD));
  // The old table is freed only after the new one is in hand, so an allocation failure leaves the
  // bitmap's table as it was.
  zk::Free(zk::kTableFamily, bmp->colorTable);
  bmp->colorTable = table;
  bmp->colorCount = count;
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelGetColors(const struct_ZARN_Bitmap* bmp,
                                                             uint32_t first, uint32_t count,
                                                             ZARN_RGBQUAD* out) {
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  const std::uint32_t entries = bmp->colorTable ? zk::PaletteEntries(bmp->bitsPerPixel) : 0;
  // first is checked before the subtraction, so entries - first cannot wrap. With 256 entries,
  // first 250 and count 10, the check 10 > 6 refuses the call. A bitmap without a table has
  // entries 0.
  if (!out || first > entries || count > entries - first) return ZK_ERROR_BAD_PARAMETER;
  std::memcpy(out, bmp->colorTable + first, count * sizeof(ZARN_RGBQUAD));
  return static_cast<int32_t>(count);
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSetDisplayLUT(struct_ZARN_Bitmap* bmp,
                                                                 const ZARN_RGBQUAD* lut,
                                                                 uint32_t count) {
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  // The pointer and the count must be given together or both be absent. A null pointer with count
  // 0 clears the LUT.
  if ((lut == nullptr) != (count == 0) || count > zk::kMaxDisplayLutEntries)
    return ZK_ERROR_BAD_PARAMETER;
  ZARN_RGBQUAD* copy = nullptr;
  if (count) {
    copy = static_cast<ZARN_RGBQUAD*>(zk::Allocate(zk::kTableFamily, count, sizeof(ZARN_RGBQUAD)));
    if (!copy) return ZK_ERROR_NO_MEMORY;
    std::memcpy(copy, lut, count * sizeof(ZARN_RGBQUAD));
  }
  zk::Free(zk::kTableFamily, bmp->displayLut);
  bmp->displayLut = copy;
  bmp->displayLutCount = count;
  return ZK_SUCCESS;
}
