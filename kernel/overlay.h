// kernel/overlay.h: the overlay slots of bitmap records, for the units that
// free and copy records.
#ifndef ZDICOM_KERNEL_OVERLAY_H
#define ZDICOM_KERNEL_OVERLAY_H

#include <zdicom/kernel.h>

#include <cstdint>

namespace zd::kernel {

// Frees every filled slot and empties it.
void ReleaseOverlays(struct_ZARN_Bitmap* bmp);

// Gives `dst` its own copies of `src`'s planes (dst's slot pointers are
// overwritten, not freed). False when memory runs out; dst then holds none.
bool CopyOverlays(struct_ZARN_Bitmap* dst, const struct_ZARN_Bitmap& src);

}  // namespace zd::kernel

#endif
