// kernel/grayscale.h: reading a gray LUT as a window, shared by the gray
// classification and the value-mapping functions.
//
// A display LUT is indexed by the cell's unsigned bits; for signed bitmaps
// the negative values sit in its upper half, so a window is only a straight
// ramp once the entries are put in value order.
#ifndef ZDICOM_KERNEL_GRAYSCALE_H
#define ZDICOM_KERNEL_GRAYSCALE_H

#include <zdicom/kernel.h>

#include <cstdint>
#include <vector>

namespace zd::kernel {

// Every entry has red = green = blue.
bool AllGray(const ZARN_RGBQUAD* table, std::uint32_t count);

// A table's red levels in value order, and the value of the first one.
struct GrayLevels {
  std::vector<std::uint8_t> levels;
  std::int32_t firstValue = 0;
};
// With `isSigned` an even-sized table is read as two's complement indexes
// (index i >= count / 2 is value i - count), else index i is value i.
GrayLevels LevelsInValueOrder(const ZARN_RGBQUAD* table, std::uint32_t count, bool isSigned);

// ZK_GRAY_NORMAL (rising or flat), ZK_GRAY_INVERTED (falling) when the
// levels are monotonic and their ramp between the flat ends stays within
// rounding of a straight line (1 + max(1, slope) levels), else ZK_GRAY_LUT.
std::int32_t ClassifyGrayLevels(const std::uint8_t* levels, std::uint32_t count);

}  // namespace zd::kernel

#endif
