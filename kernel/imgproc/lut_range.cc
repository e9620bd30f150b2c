// kernel/imgproc/lut_range.cc: reading a bitmap's display LUT or gray
// palette back, for writing it to a data set as a window or a VOI LUT.
#include <zdicom/imgproc.h>

#include "kernel/grayscale.h"
#include "kernel/imgproc/values.h"

namespace zd::kernel::imgproc {
namespace {

// The window of PS3.3 C.11.2.1.2.1 whose levels these are (rising, in value
// order from firstValue). Levels strictly between 0 and 255 lie on the ramp
// L(x) = ((x - (c - 0.5)) / (w - 1) + 0.5) * 255 within rounding; a least
// squares line through them gives c and w. Narrow windows leave one ramp
// point (taken as width 2) or none (a step, width 1).
void FitWindow(const GrayLevels& gray, double* center, double* width) {
  double n = 0, sx = 0, sy = 0;
  for (std::size_t i = 0; i < gray.levels.size(); ++i) {
    const int y = gray.levels[i];
    if (y == 0 || y == 255) continue;
    n += 1;
    sx += static_cast<double>(gray.firstValue) + static_cast<double>(i);
    sy += y;
  }
  if (n == 0) {
    std::size_t lastBlack = 0;
    while (gray.levels[lastBlack + 1] == 0) ++lastBlack;
    *width = 1;
    *center = static_cast<double>(gray.firstValue) + static_cast<double>(lastBlack) + 1;
    return;
  }
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < gray.levels.size(); ++i) {
    const int y = gray.levels[i];
    if (y == 0 || y == 255) continue;
    const double dx = static_cast<double>(gray.firstValue) + static_cast<double>(i) - mx;
    sxx += dx * dx;
    sxy += dx * (y - my);
  }
  const double slope = n >= 2 && sxy > 0 ? sxy / sxx : 255.0;
  *width = 1 + 255.0 / slope;
  *center = mx + (127.5 - my) / slope + 0.5;
}

}  // namespace
}  // namespace zd::kernel::imgproc

namespace zk = zd::kernel;
namespace zi = zd::kernel::imgproc;

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_GetLinearVOILUT(const struct_ZARN_Bitmap* bmp,
                                                             double* center, double* width) {
  if (!center || !width) return ZK_ERROR_BAD_PARAMETER;
  std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  const ZARN_RGBQUAD* table;
  std::uint32_t count;
  bool isSigned = false;
  if (bmp->bitsPerPixel == 8 && bmp->colorOrder == ZK_ORDER_PALETTE) {
    table = bmp->colorTable;
    count = bmp->colorCount;
  } else {
    zi::GrayLayout layout;
    rc = zi::CheckDeepGray(bmp, &layout);
    if (rc != ZK_SUCCESS) return rc;
    table = bmp->displayLut;
    count = bmp->displayLutCount;
    isSigned = layout.isSigned;
  }
  if (!table || count < 2 || !zk::AllGray(table, count)) return ZK_ERROR_FORMAT;
  zk::GrayLevels gray = zk::LevelsInValueOrder(table, count, isSigned);
  const std::int32_t kind = zk::ClassifyGrayLevels(gray.levels.data(), count);
  // A flat table shows no ramp to take a window from.
  if (kind == ZK_GRAY_LUT || gray.levels.front() == gray.levels.back()) return ZK_ERROR_FORMAT;
  if (kind == ZK_GRAY_INVERTED)
    for (std::uint8_t& level : gray.levels) level = static_cast<std::uint8_t>(255 - level);
  zi::FitWindow(gray, center, width);
  return ZK_SUCCESS;
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_CountLUTColors(const struct_ZARN_Bitmap* bmp,
                                                            uint32_t flags, int32_t* first) {
  if (!first) return ZK_ERROR_BAD_PARAMETER;
  const bool asSigned = flags & ZK_COUNT_SIGNED;
  if (asSigned && (flags & ZK_COUNT_UNSIGNED)) return ZK_ERROR_BAD_PARAMETER;
  zi::GrayLayout layout;
  const std::int32_t rc = zi::CheckDeepGray(bmp, &layout);
  if (rc != ZK_SUCCESS) return rc;
  if (!bmp->displayLut || bmp->displayLutCount == 0) return ZK_ERROR_FORMAT;
  // Neither flag: order the values as the bitmap stores them.
  const bool byValue = asSigned || (!(flags & ZK_COUNT_UNSIGNED) && layout.isSigned);
  const zk::GrayLevels gray =
      zk::LevelsInValueOrder(bmp->displayLut, bmp->displayLutCount, byValue);
  // The red levels are what a VOI LUT written from this range carries.
  const std::vector<std::uint8_t>& levels = gray.levels;
  std::size_t start = 0;
  while (start + 1 < levels.size() && levels[start + 1] == levels.front()) ++start;
  std::size_t end = levels.size() - 1;
  while (end > 0 && levels[end - 1] == levels.back()) --end;
  if (start >= end) {  // flat: one entry shows every value
    *first = gray.firstValue;
    return 1;
  }
  *first = gray.firstValue + static_cast<std::int32_t>(start);
  return static_cast<std::int32_t>(end - start + 1);
}
