// kernel/bitmap_layout.h: geometry and pixel access shared by the bitmap units.
//
// Stored rows are padded to 4 bytes; 12-bit pixels use 16-bit cells; view
// perspectives 5 to 8 store the image transposed (a stored row is a column
// of the displayed image).
#ifndef ZDICOM_KERNEL_BITMAP_LAYOUT_H
#define ZDICOM_KERNEL_BITMAP_LAYOUT_H

#include <zdicom/kernel.h>

#include <cstdint>
#include <vector>

namespace zd::kernel {

inline constexpr std::uint32_t kBitmapRecordSize = sizeof(struct_ZARN_Bitmap);
// Palettes and display LUTs come from the second family.
inline constexpr std::int32_t kTableFamily = ZK_MEMORY_FAMILY_2;
inline constexpr std::uint32_t kMaxDisplayLutEntries = 65536;

bool IsSupportedBpp(std::int32_t bpp);
bool IsValidPerspective(std::int32_t perspective);
bool IsTransposed(std::int32_t perspective);
// The colour order a bitmap of this depth must have.
std::int32_t OrderForBpp(std::int32_t bpp);
// Bits one pixel occupies in memory (12-bit data lives in 16-bit cells).
std::int32_t CellBits(std::int32_t bpp);
// 2^bpp for palette depths, 0 for the others.
std::uint32_t PaletteEntries(std::int32_t bpp);

// Stored geometry from the displayed width/height and the perspective.
std::int32_t StoredRows(const struct_ZARN_Bitmap& bmp);
std::int32_t StoredColumns(const struct_ZARN_Bitmap& bmp);

// Bytes of pixel data in a stored row of `columns` pixels, without padding.
std::uint64_t RowDataBytes(std::int32_t bpp, std::int64_t columns);
// Padded row length; may exceed 32 bits, callers check.
std::uint64_t PaddedRowBytes(std::int32_t bpp, std::int64_t columns);

// ZK_SUCCESS, or the code for a null record or a wrong structSize.
std::int32_t CheckRecord(const struct_ZARN_Bitmap* bmp);
// The record's geometry, palette and LUT fit the blocks it points at, so a
// caller who edited width, height or depth cannot make us overrun them.
bool FitsItsMemory(const struct_ZARN_Bitmap& bmp);
// CheckRecord, pixel memory present (ZK_ERROR_NOT_ALLOCATED) and a record
// that fits its memory (ZK_ERROR_BAD_PARAMETER).
std::int32_t CheckAllocated(const struct_ZARN_Bitmap* bmp);

std::uint8_t* RowPointer(const struct_ZARN_Bitmap& bmp, std::int32_t row);
// One pixel as an integer: the palette index, the 16-bit cell, or the
// 24/32-bit little-endian word of the colour bytes.
std::uint32_t ReadPixel(const std::uint8_t* row, std::int32_t bpp, std::int32_t column);
void WritePixel(std::uint8_t* row, std::int32_t bpp, std::int32_t column, std::uint32_t value);

// The stored position of displayed pixel (x, y) of a bitmap with this view
// perspective and displayed size.
struct StoredPosition {
  std::int32_t row;
  std::int32_t column;
};
StoredPosition StoredPositionOf(std::int32_t perspective, std::int32_t width, std::int32_t height,
                                std::int32_t x, std::int32_t y);

// An empty record (no memory, low/high bit -1, perspective 1).
void ResetRecord(struct_ZARN_Bitmap* bmp, std::int32_t width, std::int32_t height,
                 std::int32_t bpp);
// Returns pixel memory, palette and display LUT to their families.
void ReleaseMemory(struct_ZARN_Bitmap* bmp);

// A gray ramp of `entries` colours from black to white.
void FillGrayRamp(ZARN_RGBQUAD* table, std::uint32_t entries);

// Zeroes the padding after the pixel data of every row of a new block whose
// pixels are all written anyway, sparing a pass over the whole block.
void ClearRowPadding(std::uint8_t* pixels, std::uint64_t bytesPerLine, std::int64_t rows,
                     std::int32_t bpp, std::int64_t columns);

// 0.299 R + 0.587 G + 0.114 B in 16.16 fixed point; the weights sum to
// 65536, so white stays 255 and every gray stays itself.
inline std::uint8_t Luminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return static_cast<std::uint8_t>((19595u * red + 38470u * green + 7471u * blue + 32768u) >> 16);
}

// The 8-bit level a deep gray bitmap shows for each of the 2^bits indexes
// of its cells (bits lowBit..highBit, unsigned): the luminance of its display
// LUT entry when it has a LUT (the last entry for indexes past its end), else
// the top 8 significant bits, signed values offset so that the most negative
// is black. Fewer than 8 bits are stretched over 0..255.
std::vector<std::uint8_t> DeepGrayLevels(const struct_ZARN_Bitmap& bmp, std::int32_t bits,
                                         bool isSigned);

}  // namespace zd::kernel

#endif
