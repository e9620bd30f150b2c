// kernel/imgproc/values.h: the values of a bitmap's pixels, shared by the
// value-mapping functions.
//
// A deep gray cell holds its value in bits lowBit..highBit (two's complement
// when signed); the other bits may carry overlays and never count. Mapping
// functions build one table over the 2^bits possible values and run every
// cell through it.
#ifndef ZDICOM_KERNEL_IMGPROC_VALUES_H
#define ZDICOM_KERNEL_IMGPROC_VALUES_H

#include <zdicom/image.h>
#include <zdicom/kernel.h>

#include <cstdint>
#include <vector>

#include "kernel/bitmap_layout.h"

namespace zd::kernel::imgproc {

// Where the value sits in a deep gray cell.
struct GrayLayout {
  std::int32_t lowBit = 0;
  std::int32_t bits = 16;  // highBit - lowBit + 1
  bool isSigned = false;

  std::uint32_t Mask() const { return (1u << bits) - 1; }
  std::uint32_t Entries() const { return 1u << bits; }
  std::uint32_t IndexOf(std::uint16_t cell) const { return (cell >> lowBit) & Mask(); }
  // The value of a table index (the cell's unsigned bits lowBit..highBit).
  std::int32_t ValueOf(std::uint32_t index) const {
    const auto v = static_cast<std::int32_t>(index);
    return isSigned && (index >> (bits - 1)) ? v - static_cast<std::int32_t>(Entries()) : v;
  }
  // The index of value v, which must lie in MinValue()..MaxValue().
  std::uint32_t IndexOfValue(std::int32_t v) const {
    return static_cast<std::uint32_t>(v) & Mask();
  }
  std::int32_t MinValue() const { return isSigned ? -static_cast<std::int32_t>(Entries() / 2) : 0; }
  std::int32_t MaxValue() const {
    return static_cast<std::int32_t>(isSigned ? Entries() / 2 - 1 : Entries() - 1);
  }
};

// ZK_SUCCESS and the layout of an allocated 12/16-bit gray bitmap; else
// the record's error, ZK_ERROR_BITS_PER_PIXEL for other depths or orders, or
// ZK_ERROR_BAD_PARAMETER for lowBit/highBit that name no bits of the cell.
std::int32_t CheckDeepGray(const struct_ZARN_Bitmap* bmp, GrayLayout* layout);

// Calls f(cells, count) with the 16-bit cells of each stored row of a deep
// gray bitmap (row padding excluded). Pixel memory is aligned and rows are
// whole words, so a row is an array of cells.
template <typename F>
void ForEachRow(const struct_ZARN_Bitmap& bmp, F&& f) {
  const std::int32_t rows = StoredRows(bmp);
  const auto columns = static_cast<std::size_t>(StoredColumns(bmp));
  for (std::int32_t r = 0; r < rows; ++r)
    f(reinterpret_cast<std::uint16_t*>(RowPointer(bmp, r)), columns);
}

// Smallest and largest value of the cells of a deep gray bitmap.
void ValueRange(const struct_ZARN_Bitmap& bmp, const GrayLayout& layout, std::int32_t* min,
                std::int32_t* max);

// Every cell becomes (cell & keep) | table[its index].
void MapCells(const struct_ZARN_Bitmap& bmp, const GrayLayout& layout, const std::uint16_t* table,
              std::uint16_t keep);

// Which of the 2^bits table indexes occur in the bitmap.
std::vector<std::uint8_t> UsedIndexes(const struct_ZARN_Bitmap& bmp, const GrayLayout& layout);

// A LUT argument: null pointers, a wrong structSize, no entries, more than
// 65536 or bits per entry outside 8..16 are refused.
std::int32_t CheckLut(const std::uint16_t* lut, const DICOMLUTDESCRIPTOR* descriptor);
// lut[clamp(v - firstMapped, 0, entries - 1)].
inline std::uint16_t LutEntry(const std::uint16_t* lut, const DICOMLUTDESCRIPTOR& d,
                              std::int32_t v) {
  const std::int64_t i = static_cast<std::int64_t>(v) - d.firstMapped;
  if (i <= 0) return lut[0];
  if (i >= static_cast<std::int64_t>(d.entries)) return lut[d.entries - 1];
  return lut[i];
}

}  // namespace zd::kernel::imgproc

#endif
