// kernel/bitmap_list.cc: lists of bitmaps that own their memory (multi-frame).
//
// Get hands out a shallow copy of the record; its memory stays the list's.
// Insert and set take over the caller's memory and empty the caller's record,
// so a caller that frees its record afterwards frees nothing twice.
#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "kernel/bitmap_layout.h"
#include "kernel/memory.h"

struct ZARN_BitmapListTag {
  std::vector<struct_ZARN_Bitmap> items;
};

namespace zk = zd::kernel;

namespace zd::kernel::detail {
namespace {

// A bitmap whose pixels another item (other than `except`) already holds
// would be freed twice.
bool SharesPixels(const ZARN_BitmapListTag& list, const struct_ZARN_Bitmap& bmp,
                  std::size_t except) {
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (i != except && list.items[i].pixels == bmp.pixels) return true;
  }
  return false;
}

// Moves the caller's bitmap into a list slot.
struct_ZARN_Bitmap TakeOver(struct_ZARN_Bitmap* bmp) {
  struct_ZARN_Bitmap owned = *bmp;
  owned.accessCount = 0;
  ResetRecord(bmp, bmp->width, bmp->height, bmp->bitsPerPixel);
  return owned;
}

}  // namespace
}  // namespace zd::kernel::detail

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListCreate(ZARN_BITMAPLIST* list) {
  if (!list) return ZK_ERROR_BAD_PARAMETER;
  *list = new (std::nothrow) ZARN_BitmapListTag;
  return *list ? ZK_SUCCESS : ZK_ERROR_NO_MEMORY;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListCount(ZARN_BITMAPLIST list,
                                                             uint32_t* count) {
  if (!list || !count) return ZK_ERROR_BAD_PARAMETER;
  *count = static_cast<uint32_t>(list->items.size());
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListGetItem(ZARN_BITMAPLIST list, uint32_t index,
                                                               struct_ZARN_Bitmap* out,
                                                               uint32_t size) {
  if (!list || !out) return ZK_ERROR_BAD_PARAMETER;
  if (size != zk::kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  if (index >= list->items.size()) return ZK_ERROR_INDEX;
  *out = list->items[index];
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListSetItem(ZARN_BITMAPLIST list, uint32_t index,
                                                               struct_ZARN_Bitmap* bmp) {
  if (!list) return ZK_ERROR_BAD_PARAMETER;
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  if (index >= list->items.size()) return ZK_ERROR_INDEX;
  if (zk::detail::SharesPixels(*list, *bmp, index)) return ZK_ERROR_BAD_PARAMETER;
  // The new record may be the old one fetched and edited: free only what it
  // no longer points at.
  struct_ZARN_Bitmap& old = list->items[index];
  if (old.pixels != bmp->pixels) zk::Free(old.memoryFamily, old.pixels);
  if (old.colorTable != bmp->colorTable) zk::Free(zk::kTableFamily, old.colorTable);
  if (old.displayLut != bmp->displayLut) zk::Free(zk::kTableFamily, old.displayLut);
  old = zk::detail::TakeOver(bmp);
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListInsertItem(ZARN_BITMAPLIST list,
                                                                  int32_t index,
                                                                  struct_ZARN_Bitmap* bmp) {
  if (!list) return ZK_ERROR_BAD_PARAMETER;
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  const std::size_t count = list->items.size();
  if (index < -1 || (index >= 0 && static_cast<std::size_t>(index) > count)) return ZK_ERROR_INDEX;
  if (zk::detail::SharesPixels(*list, *bmp, count)) return ZK_ERROR_BAD_PARAMETER;
  const std::size_t at = index == -1 ? count : static_cast<std::size_t>(index);
  try {
    list->items.reserve(count + 1);
  } catch (const std::exception&) {
    return ZK_ERROR_NO_MEMORY;
  }
  list->items.insert(list->items.begin() + static_cast<std::ptrdiff_t>(at),
                     zk::detail::TakeOver(bmp));
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelListDestroy(ZARN_BITMAPLIST list) {
  if (!list) return ZK_SUCCESS;
  for (struct_ZARN_Bitmap& item : list->items) zk::ReleaseMemory(&item);
  delete list;
  return ZK_SUCCESS;
}
