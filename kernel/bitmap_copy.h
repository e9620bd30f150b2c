// kernel/bitmap_copy.h: deep copies of bitmaps, optionally re-laid upright.
#ifndef ZDICOM_KERNEL_BITMAP_COPY_H
#define ZDICOM_KERNEL_BITMAP_COPY_H

#include <zdicom/kernel.h>

#include <cstdint>

namespace zd::kernel {

// Copies an allocated `src` into `dst` (treated as uninitialised). With
// `top_left`, the copy has view perspective 1 and displayed pixel (x, y) at
// stored row y, column x. On failure `dst` is not written.
std::int32_t CopyBitmap(struct_ZARN_Bitmap* dst, const struct_ZARN_Bitmap& src, bool top_left);

}  // namespace zd::kernel

#endif
