// kernel/imgproc/voi.cc: VOI transforms (a linear window or a VOI LUT) as
// the gray levels a bitmap shows; the pixels stay as they are.
//
// Deep gray bitmaps get a display LUT with one entry per possible cell
// value; 8-bit gray ones, whose values are palette indexes, a new palette.
#include <zdicom/imgproc.h>

#include <algorithm>
#include <cmath>

#include "kernel/grayscale.h"
#include "kernel/imgproc/values.h"

namespace zd::kernel::imgproc {
namespace {

// Gives the bitmap level(v) (0..255) for each of its values v.
template <typename Level>
std::int32_t ShowLevels(struct_ZARN_Bitmap* bmp, std::uint32_t flags, Level level) {
  std::int32_t rc = CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  const bool invert = flags & ZK_VOI_INVERT;
  auto gray = [&](std::int32_t v) {
    const auto l = static_cast<std::uint8_t>(invert ? 255 - level(v) : level(v));
    return ZARN_RGBQUAD{l, l, l, 0};
  };
  if (bmp->bitsPerPixel == 8 && bmp->colorOrder == ZK_ORDER_PALETTE) {
    // A colour palette is not a gray scale to window; it stays.
    if (bmp->colorTable && !AllGray(bmp->colorTable, bmp->colorCount))
      return ZK_ERROR_BITS_PER_PIXEL;
    ZARN_RGBQUAD palette[256];
    for (std::int32_t v = 0; v < 256; ++v) palette[v] = gray(v);
    return Z_KernelSetColorTable(bmp, palette, 256);
  }
  GrayLayout layout;
  rc = CheckDeepGray(bmp, &layout);
  if (rc != ZK_SUCCESS) return rc;
  std::vector<ZARN_RGBQUAD> lut(layout.Entries());
  for (std::uint32_t i = 0; i < layout.Entries(); ++i) lut[i] = gray(layout.ValueOf(i));
  return Z_KernelSetDisplayLUT(bmp, lut.data(), layout.Entries());
}

}  // namespace
}  // namespace zd::kernel::imgproc

namespace zi = zd::kernel::imgproc;

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_ApplyLinearVOILUT(struct_ZARN_Bitmap* bmp,
                                                               double center, double width,
                                                               uint32_t flags) {
  if (!std::isfinite(center) || !std::isfinite(width) || width < 1) return ZK_ERROR_BAD_PARAMETER;
  // PS3.3 C.11.2.1.2.1: below the window black, above it white, a straight
  // ramp between; width 1 is a step at center - 0.5.
  const double low = center - 0.5 - (width - 1) / 2;
  const double high = center - 0.5 + (width - 1) / 2;
  return zi::ShowLevels(bmp, flags, [&](std::int32_t v) {
    if (v <= low) return 0;
    if (v > high) return 255;
    return static_cast<int>(std::floor(((v - (center - 0.5)) / (width - 1) + 0.5) * 255 + 0.5));
  });
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_ApplyVOILUT(struct_ZARN_Bitmap* bmp,
                                                         const uint16_t* lut,
                                                         const DICOMLUTDESCRIPTOR* descriptor,
                                                         uint32_t flags) {
  const std::int32_t rc = zi::CheckLut(lut, descriptor);
  if (rc != ZK_SUCCESS) return rc;
  const std::uint32_t top = (1u << descriptor->bitsPerEntry) - 1;
  return zi::ShowLevels(bmp, flags, [&](std::int32_t v) {
    const std::uint32_t entry = std::min<std::uint32_t>(zi::LutEntry(lut, *descriptor, v), top);
    return static_cast<int>((entry * 255 + top / 2) / top);
  });
}
