// kernel/bitmap.cc: bitmap records, their pixel memory and row transfers.
#include <algorithm>
#include <cstring>

#include "kernel/bitmap_layout.h"
#include "kernel/memory.h"

namespace zk = zd::kernel;

namespace zd::kernel::detail {
namespace {

// Validates the allocation request against a record already reset to empty
// and fills its geometry; no memory is taken yet.
std::int32_t PrepareGeometry(struct_ZARN_Bitmap* bmp, std::int32_t family, std::int32_t order,
                             const ZARN_RGBQUAD* palette, std::int32_t perspective) {
  // PrepareGeometry runs after ResetRecord has stored width, height and bpp, so these checks read
  // the record rather than the arguments. On any failure the caller resets the record again.
  if (!IsMemoryFamily(family)) return ZK_ERROR_BAD_PARAMETER;
  if (bmp->width <= 0 || bmp->height <= 0) return ZK_ERROR_BAD_PARAMETER;
  // The colour order must be the one bpp implies: 24 or 32 bpp needs ZK_ORDER_BGR, 12 or 16 needs
  // ZK_ORDER_GRAY, and 1 or 8 needs ZK_ORDER_PALETTE.
  if (!IsSupportedBpp(bmp->bitsPerPixel) || order != OrderForBpp(bmp->bitsPerPixel))
    return ZK_ERROR_BITS_PER_PIXEL;
  if (!IsValidPerspective(perspective)) return ZK_ERROR_BAD_PARAMETER;
  // A caller palette is accepted only for 1 and 8 bpp, the only depths with palette entries.
  if (palette && PaletteEntries(bmp->bitsPerPixel) == 0) return ZK_ERROR_BAD_PARAMETER;
  // The perspective is set before the row size is computed because transposed views swap the
  // stored axes. A 100x40 bitmap viewed ZK_VIEW_LEFT_TOP stores 100 rows of 40 columns.
  bmp->viewPerspective = perspective;
  const std::uint64_t line = PaddedRowBytes(bmp->bitsPerPixel, StoredColumns(*bmp));
  // The row size must fit the int32 bytesPerLine field. The product is taken in 64 bits so it
  // cannot wrap before it is compared with kMaxBlockSize. For 8 bpp and 1001 stored columns, the
  // line is (8008+31)/32*4 = 1004 bytes.
  if (line > INT32_MAX || line * static_cast<std::uint64_t>(StoredRows(*bmp)) > kMaxBlockSize)
    return ZK_ERROR_BAD_PARAMETER;
  bmp->bytesPerLine = static_cast<std::int32_t>(line);
  return ZK_SUCCESS;
}

// Copies caller rows given either with the kernel's padding or packed.
std::int32_t CopyInitialData(struct_ZARN_Bitmap* bmp, const void* data, std::uint32_t dataSize) {
  const auto rows = static_cast<std::uint64_t>(StoredRows(*bmp));
  const auto line = static_cast<std::uint64_t>(bmp->bytesPerLine);
  const std::uint64_t packed = RowDataBytes(bmp->bitsPerPixel, StoredColumns(*bmp));
  const auto* source = static_cast<const std::uint8_t*>(data);
  // Data already padded to the kernel's stride is copied in one block. For 8 bpp, 1001 columns and
  // 3 rows, that is 3012 bytes. When packed and padded sizes are equal, this branch takes the
  // data.
  if (dataSize == line * rows) {
    std::memcpy(bmp->pixels, source, dataSize);
  } else if (dataSize == packed * rows) {
    for (std::uint64_t r = 0; r < rows; ++r)
      std::memcpy(bmp->pixels + r * line, source + r * packed, packed);
  } else {
    return ZK_ERROR_BAD_PARAMETER;
  }
  return ZK_SUCCESS;
}

std::int32_t CheckRowTransfer(const struct_ZARN_Bitmap* bmp, const void* buffer, std::int32_t row) {
  const std::int32_t rc = CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  if (bmp->accessCount <= 0) return ZK_ERROR_NOT_ACCESSED;
  // The row limit counts stored rows, so in a transposed view it is the width.
  if (row < 0 || row >= StoredRows(*bmp)) return ZK_ERROR_ROW_RANGE;
  if (!buffer) return ZK_ERROR_BAD_PARAMETER;
  return ZK_SUCCESS;
}

}  // namespace
}  // namespace zd::kernel::detail

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelInitBitmap(struct_ZARN_Bitmap* bmp,
                                                              uint32_t size, int32_t width,
                                                              int32_t height, int32_t bpp) {
  // With a null record or a wrong size, nothing is written.
  if (!bmp) return ZK_ERROR_BAD_PARAMETER;
  if (size != zk::kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  // Negative sizes still leave an empty, valid record behind.
  if (width < 0 || height < 0) {
    zk::ResetRecord(bmp, 0, 0, 0);
    return ZK_ERROR_BAD_PARAMETER;
  }
  // A bpp of 0 is accepted and leaves bytesPerLine at 0 in the reset record.
  if (bpp != 0 && !zk::IsSupportedBpp(bpp)) {
    zk::ResetRecord(bmp, 0, 0, 0);
    return ZK_ERROR_BITS_PER_PIXEL;
  }
  // The record gets geometry but no pixel memory and no ZK_FLAG_ALLOCATED, so access and row calls
  // on it fail.
  zk::ResetRecord(bmp, width, height, bpp);
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI
Z_KernelAllocBitmap(struct_ZARN_Bitmap* bmp, uint32_t size, int32_t memoryKind, int32_t width,
                    int32_t height, int32_t bpp, int32_t colorOrder, const ZARN_RGBQUAD* palette,
                    int32_t viewPerspective, const void* data, uint32_t dataSize) {
  if (!bmp) return ZK_ERROR_BAD_PARAMETER;
  if (size != zk::kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  // The record is treated as uninitialised: pointers it held are overwritten without being freed.
  zk::ResetRecord(bmp, width, height, bpp);
  std::int32_t rc =
      zk::detail::PrepareGeometry(bmp, memoryKind, colorOrder, palette, viewPerspective);
  if (rc != ZK_SUCCESS) {
    zk::ResetRecord(bmp, 0, 0, 0);
    return rc;
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(bmp->bytesPerLine) * zk::StoredRows(*bmp);
  bmp->pixels = static_cast<std::uint8_t*>(zk::Allocate(memoryKind, 1, bytes));
  // The family is recorded before the failure check so that ReleaseMemory frees the pixels from
  // the family they came from.
  bmp->memoryFamily = memoryKind;
  const std::uint32_t entries = zk::PaletteEntries(bpp);
  // Palette depths always get a table here, even without a caller palette. colorCount is set
  // before the allocation result is known.
  if (entries) {
    bmp->colorTable =
        static_cast<ZARN_RGBQUAD*>(zk::Allocate(zk::kTableFamily, entries, sizeof(ZARN_RGBQUAD)));
    bmp->colorCount = entries;
  }
  // Both allocations are tried before one check. ReleaseMemory then frees whichever of them
  // succeeded.
  rc = !bmp->pixels || (entries && !bmp->colorTable) ? ZK_ERROR_NO_MEMORY : ZK_SUCCESS;
  if (rc == ZK_SUCCESS) {
    // The whole block is zeroed so that row padding is zero even after a packed copy.
    std::memset(bmp->pixels, 0, bytes);
    if (data) rc = zk::detail::CopyInitialData(bmp, data, dataSize);
  }
  if (rc != ZK_SUCCESS) {
    zk::ReleaseMemory(bmp);
    zk::ResetRecord(bmp, 0, 0, 0);
    return rc;
  }
  // A missing palette becomes a gray ramp; for 1 bpp that is black and white.
  if (entries) {
    if (palette)
      std::memcpy(bmp->colorTable, palette, entries * sizeof(ZARN_RGBQUAD));
    else
      zk::FillGrayRamp(bmp->colorTable, entries);
  }
  // The flag is set last, so a record that failed partway never passes CheckAllocated.
  bmp->flags |= ZK_FLAG_ALLOCATED;
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelFreeBitmap(struct_ZARN_Bitmap* bmp) {
  // Only the size field is checked, so records that were never allocated are accepted too.
  const std::int32_t rc = zk::CheckRecord(bmp);
  if (rc != ZK_SUCCESS) return rc;
  zk::ReleaseMemory(bmp);
  // Width, height and bpp survive, but the perspective returns to top-left and bytesPerLine is
  // recomputed from the width.
  zk::ResetRecord(bmp, bmp->width, bmp->height, bmp->bitsPerPixel);
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelAccessBitmap(struct_ZARN_Bitmap* bmp) {
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  ++bmp->accessCount;
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelReleaseBitmap(struct_ZARN_Bitmap* bmp) {
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  // The count never goes below zero; releasing more often than accessing is refused.
  if (bmp->accessCount <= 0) return ZK_ERROR_NOT_ACCESSED;
  --bmp->accessCount;
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelGetRow(struct_ZARN_Bitmap* bmp, void* buffer,
                                                          int32_t row, uint32_t bytes) {
  const std::int32_t rc = zk::detail::CheckRowTransfer(bmp, buffer, row);
  if (rc != ZK_SUCCESS) return rc;
  // The copy is capped at bytesPerLine, padding included. A shorter buffer receives a prefix of
  // the row, and the byte count is returned.
  const std::uint32_t moved = std::min(bytes, static_cast<std::uint32_t>(bmp->bytesPerLine));
  std::memcpy(buffer, zk::RowPointer(*bmp, row), moved);
  return static_cast<int32_t>(moved);
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelPutRow(struct_ZARN_Bitmap* bmp,
                                                          const void* buffer, int32_t row,
                                                          uint32_t bytes) {
  const std::int32_t rc = zk::detail::CheckRowTransfer(bmp, buffer, row);
  if (rc != ZK_SUCCESS) return rc;
  const std::uint32_t moved = std::min(bytes, static_cast<std::uint32_t>(bmp->bytesPerLine));
  // When bytes reaches bytesPerLine, the row padding is overwritten with caller bytes as well.
  std::memcpy(zk::RowPointer(*bmp, row), buffer, moved);
  return static_cast<int32_t>(moved);
}
