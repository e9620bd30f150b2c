// kernel/grayscale.cc: whether a bitmap shows gray, and how.
//
// The insertion path writes MONOCHROME2, MONOCHROME1 or a VOI LUT from this
// answer, so a LUT that is only a window (flat, linear ramp, flat) must read
// as plain or inverted gray, and only a curved LUT as ZK_GRAY_LUT.
#include "kernel/grayscale.h"

#include <algorithm>
#include <cmath>

#include "kernel/bitmap_layout.h"

namespace zk = zd::kernel;

namespace zd::kernel {

bool AllGray(const ZARN_RGBQUAD* table, std::uint32_t count) {
  return std::all_of(table, table + count,
                     [](const ZARN_RGBQUAD& q) { return q.red == q.green && q.green == q.blue; });
}

GrayLevels LevelsInValueOrder(const ZARN_RGBQUAD* table, std::uint32_t count, bool isSigned) {
  GrayLevels out;
  out.levels.resize(count);
  const std::uint32_t start = isSigned && count % 2 == 0 ? count / 2 : 0;
  for (std::uint32_t i = 0; i < count; ++i) out.levels[i] = table[(start + i) % count].red;
  out.firstValue = -static_cast<std::int32_t>(start);
  return out;
}

// The ramp between the flat ends may deviate from the straight line through
// its ends by rounding (one level) plus one index of uncertainty where the
// ramp leaves each flat end.
std::int32_t ClassifyGrayLevels(const std::uint8_t* levels, std::uint32_t count) {
  if (count < 2) return ZK_GRAY_NORMAL;
  const int first = levels[0];
  const int last = levels[count - 1];
  if (first == last) {
    const bool flat =
        std::all_of(levels, levels + count, [&](std::uint8_t v) { return v == first; });
    return flat ? ZK_GRAY_NORMAL : ZK_GRAY_LUT;
  }
  const bool rising = last > first;
  for (std::uint32_t i = 1; i < count; ++i) {
    if (rising ? levels[i] < levels[i - 1] : levels[i] > levels[i - 1]) return ZK_GRAY_LUT;
  }
  std::uint32_t a = 0;
  while (levels[a + 1] == first) ++a;
  std::uint32_t b = count - 1;
  while (levels[b - 1] == last) --b;
  const double slope = static_cast<double>(last - first) / (b - a);
  const double tolerance = 1.0 + std::max(1.0, std::fabs(slope));
  for (std::uint32_t i = a; i <= b; ++i) {
    const double expected = first + slope * (i - a);
    if (std::fabs(levels[i] - expected) > tolerance) return ZK_GRAY_LUT;
  }
  return rising ? ZK_GRAY_NORMAL : ZK_GRAY_INVERTED;
}

}  // namespace zd::kernel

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
      if (!zk::AllGray(table, used)) return ZK_GRAY_NONE;
      if (table[used - 1].red < table[0].red) kind = ZK_GRAY_INVERTED;
      break;
    }
    default:
      break;
  }
  if (bmp->displayLut && bmp->displayLutCount) {
    if (!zk::AllGray(bmp->displayLut, bmp->displayLutCount)) return ZK_GRAY_NONE;
    // A signed bitmap's window only ramps once its values are in order.
    const bool isSigned =
        (bmp->bitsPerPixel == 12 || bmp->bitsPerPixel == 16) && (bmp->flags & ZK_FLAG_SIGNED);
    const zk::GrayLevels gray =
        zk::LevelsInValueOrder(bmp->displayLut, bmp->displayLutCount, isSigned);
    kind = zk::ClassifyGrayLevels(gray.levels.data(), bmp->displayLutCount);
  }
  return kind;
}
