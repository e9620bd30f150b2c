// kernel/bitmap_copy.cc: deep copies of bitmaps, optionally re-laid upright.
//
// The encoder always works on a copy and only understands top-left rows, so
// a bitmap of another perspective is copied through here first.
#include "kernel/bitmap_copy.h"

#include <cstring>

#include "kernel/bitmap_layout.h"
#include "kernel/memory.h"
#include "kernel/overlay.h"

namespace zd::kernel {
namespace detail {
namespace {

template <typename T>
T* Duplicate(const T* source, std::uint32_t count) {
  // Returns null when the table allocation fails; the caller tests each result.
  auto* copy = static_cast<T*>(Allocate(kTableFamily, count, sizeof(T)));
  if (copy) std::memcpy(copy, source, static_cast<std::size_t>(count) * sizeof(T));
  return copy;
}

// Walks displayed coordinates, writes destination stored row y in top-left order, and reads each
// pixel from its stored position in src. For ZK_VIEW_BOTTOM_LEFT with height 4, displayed row 0
// comes from stored row 3.
void Relayout(const struct_ZARN_Bitmap& src, struct_ZARN_Bitmap& dst) {
  const std::int32_t bpp = src.bitsPerPixel;
  for (std::int32_t y = 0; y < src.height; ++y) {
    std::uint8_t* out = RowPointer(dst, y);
    for (std::int32_t x = 0; x < src.width; ++x) {
      const StoredPosition at = StoredPositionOf(src.viewPerspective, src.width, src.height, x, y);
      WritePixel(out, bpp, x, ReadPixel(RowPointer(src, at.row), bpp, at.column));
    }
  }
}

}  // namespace
}  // namespace detail

std::int32_t CopyBitmap(struct_ZARN_Bitmap* dst, const struct_ZARN_Bitmap& src, bool top_left) {
  // Only pixels and the fit against real block sizes are checked here; the caller checks
  // ZK_FLAG_ALLOCATED.
  if (!src.pixels || !FitsItsMemory(src)) return ZK_ERROR_BAD_PARAMETER;
  // The shallow copy keeps every scalar field. The pointers are cleared so that the failure path's
  // ReleaseMemory frees only blocks made here.
  struct_ZARN_Bitmap copy = src;
  copy.pixels = nullptr;
  copy.colorTable = nullptr;
  copy.displayLut = nullptr;
  copy.accessCount = 0;
  // Overlay planes are not copied here; Z_KernelCopyBitmap adds them through CopyOverlays.
  for (void*& plane : copy.overlayPlanes) plane = nullptr;
  const bool relayout = top_left && src.viewPerspective != ZK_VIEW_TOP_LEFT;
  if (relayout) {
    copy.viewPerspective = ZK_VIEW_TOP_LEFT;
    // An upright copy stores width columns, so its stride is recomputed from src.width and may
    // differ from the source stride.
    const std::uint64_t line = PaddedRowBytes(src.bitsPerPixel, src.width);
    if (line > INT32_MAX || line * static_cast<std::uint64_t>(src.height) > kMaxBlockSize)
      return ZK_ERROR_BAD_PARAMETER;
    copy.bytesPerLine = static_cast<std::int32_t>(line);
  }
  // StoredRows(copy) is the height once the perspective is top-left, so a transposed source may
  // need a differently shaped block.
  const std::uint64_t bytes = static_cast<std::uint64_t>(copy.bytesPerLine) * StoredRows(copy);
  copy.pixels = static_cast<std::uint8_t*>(Allocate(src.memoryFamily, 1, bytes));
  // The palette length comes from bpp, not from colorCount.
  if (src.colorTable)
    copy.colorTable = detail::Duplicate(src.colorTable, PaletteEntries(src.bitsPerPixel));
  if (src.displayLut) copy.displayLut = detail::Duplicate(src.displayLut, src.displayLutCount);
  if (!copy.pixels || (src.colorTable && !copy.colorTable) ||
      (src.displayLut && !copy.displayLut)) {
    // Only the local copy is released, so dst is untouched on failure.
    ReleaseMemory(&copy);
    return ZK_ERROR_NO_MEMORY;
  }
  if (relayout) {
    // Zeroing is needed because Relayout writes only pixel cells, and 1-bit pixels are set by
    // read-modify-write.
    std::memset(copy.pixels, 0, bytes);
    detail::Relayout(src, copy);
  } else {
    // The strides match here, so one copy moves the pixels and their padding.
    std::memcpy(copy.pixels, src.pixels, bytes);
  }
  *dst = copy;
  return ZK_SUCCESS;
}

}  // namespace zd::kernel

namespace zk = zd::kernel;

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelCopyBitmap(struct_ZARN_Bitmap* dst,
                                                              const struct_ZARN_Bitmap* src,
                                                              uint32_t size, uint32_t flags) {
  if (!dst) return ZK_ERROR_BAD_PARAMETER;
  if (size != zk::kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  std::int32_t rc = zk::CheckAllocated(src);
  // Copying onto itself, and any flag other than ZK_COPY_TOP_LEFT, is refused.
  if (rc == ZK_SUCCESS && (dst == src || (flags & ~ZK_COPY_TOP_LEFT) != 0))
    rc = ZK_ERROR_BAD_PARAMETER;
  if (rc == ZK_SUCCESS) rc = zk::CopyBitmap(dst, *src, (flags & ZK_COPY_TOP_LEFT) != 0);
  // Planes lie over the displayed image, so a re-laid copy keeps them as they are.
  if (rc == ZK_SUCCESS && !zk::CopyOverlays(dst, *src)) {
    zk::ReleaseMemory(dst);
    rc = ZK_ERROR_NO_MEMORY;
  }
  // Any failure leaves dst as an empty record. When dst is src, the source is left alone.
  if (rc != ZK_SUCCESS && dst != src) zk::ResetRecord(dst, 0, 0, 0);
  return rc;
}
