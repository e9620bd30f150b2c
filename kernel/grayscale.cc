// kernel/grayscale.cc: whether a bitmap shows gray, and how.
//
// The insertion path writes MONOCHROME2, MONOCHROME1 or a VOI LUT from this
// answer, so a LUT that is only a window (flat, linear ramp, flat) must read
// as plain or inverted gray, and only a curved LUT as ZK_GRAY_LUT.
#include <algorithm>
#include <cmath>

#include "kernel/bitmap_layout.h"

namespace zk = zd::kernel;

namespace zd::kernel::detail {
namespace {

bool IsGrayEntry(const ZARN_RGBQUAD& q) {
  return q.red == q.green && q.green == q.blue;
}

bool AllGray(const ZARN_RGBQUAD* table, std::uint32_t count) {
  return std::all_of(table, table + count, IsGrayEntry);
}

// Classifies a gray LUT. The ramp between the flat ends may deviate from the
// straight line through its ends by rounding (one level) plus one index of
// uncertainty where the ramp leaves each flat end.
std::int32_t ClassifyGrayLut(const ZARN_RGBQUAD* lut, std::uint32_t count) {
  if (count < 2) return ZK_GRAY_NORMAL;
  const int first = lut[0].red;
  const int last = lut[count - 1].red;
  if (first == last) {
    const bool flat =
        std::all_of(lut, lut + count, [&](const ZARN_RGBQUAD& q) { return q.red == first; });
    return flat ? ZK_GRAY_NORMAL : ZK_GRAY_LUT;
  }
  const bool rising = last > first;
  for (std::uint32_t i = 1; i < count; ++i) {
    if (rising ? lut[i].red < lut[i - 1].red : lut[i].red > lut[i - 1].red) return ZK_GRAY_LUT;
  }
  std::uint32_t a = 0;
  while (lut[a + 1].red == first) ++a;
  std::uint32_t b = count - 1;
  while (lut[b - 1].red == last) --b;
  const double slope = static_cast<double>(last - first) / (b - a);
  const double tolerance = 1.0 + std::max(1.0, std::fabs(slope));
  for (std::uint32_t i = a; i <= b; ++i) {
    const double expected = first + slope * (i - a);
    if (std::fabs(lut[i].red - expected) > tolerance) return ZK_GRAY_LUT;
  }
  return rising ? ZK_GRAY_NORMAL : ZK_GRAY_INVERTED;
}

}  // namespace
}  // namespace zd::kernel::detail

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelIsGrayscale(const struct_ZARN_Bitmap* bmp) {
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  std::int32_t kind = ZK_GRAY_NORMAL;
  switch (bmp->bitsPerPixel) {
    case 24:
    case 32:
      return ZK_GRAY_NONE;
    case 1:
    case 8: {
      const ZARN_RGBQUAD* table = bmp->colorTable;
      const std::uint32_t used = bmp->colorCount;
      if (!table || used == 0) break;
      if (!zk::detail::AllGray(table, used)) return ZK_GRAY_NONE;
      if (table[used - 1].red < table[0].red) kind = ZK_GRAY_INVERTED;
      break;
    }
    default:
      break;
  }
  if (bmp->displayLut && bmp->displayLutCount) {
    if (!zk::detail::AllGray(bmp->displayLut, bmp->displayLutCount)) return ZK_GRAY_NONE;
    kind = zk::detail::ClassifyGrayLut(bmp->displayLut, bmp->displayLutCount);
  }
  return kind;
}
