// kernel/palette_quantize.h: choosing a palette for a colour image and
// mapping colours onto a palette.
//
//   ColorCounter counter;
//   counter.Add(bgrRow, width);                 // every row
//   std::vector<ZARN_RGBQUAD> palette = counter.Palette(256);
//   PaletteMapper mapper(palette.data(), palette.size());
//   mapper.DitherRow(bgrRow, width, indexes);   // every row, in order
//
// Rows are blue, green, red triplets. Allocation failures throw
// std::bad_alloc; the kernel's entry points turn that into a code.
#ifndef ZDICOM_KERNEL_PALETTE_QUANTIZE_H
#define ZDICOM_KERNEL_PALETTE_QUANTIZE_H

#include <zdicom/kernel.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zd::kernel {

inline constexpr std::uint32_t kMaxPaletteColors = 256;

// Counts an image's colours: exactly while there are at most `exactLimit`
// of them, and always in a histogram of 5 bits per channel that keeps each
// cell's colour sums, so the chosen colours are true means, not cell centres.
class ColorCounter {
 public:
  explicit ColorCounter(std::uint32_t exactLimit = kMaxPaletteColors);
  void Add(const std::uint8_t* bgr, std::size_t pixels);
  // Every distinct colour so far is counted (at most exactLimit of them).
  bool Exact() const { return exact_; }
  // Histogram cells holding at least one pixel.
  std::uint32_t OccupiedCells() const;
  // The image's own colours in ascending order when there are at most
  // maxColors (1..256) of them. Otherwise maxColors colours from a
  // variance-based median cut (the box with the largest squared error is
  // split where the two halves' squared error is least) over the exact
  // colours when they are known, else over the histogram cells, refined by
  // k-means passes. No pixels: one black entry.
  std::vector<ZARN_RGBQUAD> Palette(std::uint32_t maxColors) const;

 private:
  struct Cell {
    std::uint64_t count = 0;
    std::uint64_t sum[3] = {0, 0, 0};  // blue, green, red
    std::uint64_t squares = 0;         // sum of b^2 + g^2 + r^2
  };
  std::vector<Cell> cells_;
  // Open-addressed table of 24-bit colours and their pixel counts; kEmpty
  // marks a free slot.
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> counts_;
  std::int32_t hashShift_ = 0;
  std::uint32_t limit_ = 0;
  std::uint32_t distinct_ = 0;
  bool exact_ = true;
};

// The nearest palette entry (least squared RGB distance, lowest index on a
// tie) for any colour. Candidates are cached per cell of 5 bits per channel:
// every entry that can be nearest to some colour of the cell, so the search
// stays exact and touches a few entries only. The cell table (256 KiB) stays
// in cache, which matters more than a few more candidates per cell.
class PaletteMapper {
 public:
  PaletteMapper(const ZARN_RGBQUAD* palette, std::uint32_t count);
  // Inline: the dithering and mapping loops call it for every pixel.
  std::uint8_t Nearest(std::int32_t blue, std::int32_t green, std::int32_t red) {
    const auto cell = static_cast<std::uint32_t>((blue >> 3) << 10 | (green >> 3) << 5 | (red >> 3));
    CellList list = cells_[cell];
    if (list.count == 0) list = Fill(cell);
    // Branch-free: distance and index packed in one key, so the least key
    // is the nearest entry with the lowest index among equals.
    const std::int32_t* c = pool_.data() + 4 * static_cast<std::size_t>(list.start);
    std::int32_t best = INT32_MAX;
    for (std::uint32_t i = 0; i < list.count; ++i, c += 4) {
      const std::int32_t d0 = blue - c[0], d1 = green - c[1], d2 = red - c[2];
      best = std::min(best, (d0 * d0 + d1 * d1 + d2 * d2) << 8 | c[3]);
    }
    return static_cast<std::uint8_t>(best);
  }
  void MapRow(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* out);
  // Floyd-Steinberg error diffusion (7/16 ahead, 3/16, 5/16 and 1/16 to the
  // next row) in serpentine order: rows must come in order, each of the
  // same length as the first.
  void DitherRow(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* out);

 private:
  // Where a cell's candidates sit in pool_; count 0 until computed (every
  // cell has at least one).
  struct CellList {
    std::uint32_t start;
    std::uint32_t count;
  };
  CellList Fill(std::uint32_t cell);
  // Appends to pool_ the entries that can be nearest to some colour of the
  // box of `side` levels from `lo`.
  void Prune(const std::int32_t lo[3], std::int32_t side);

  std::vector<std::int32_t> colors_;  // blue, green, red per entry
  std::vector<CellList> cells_;
  // Candidate lists of the cells: blue, green, red and index of each.
  std::vector<std::int32_t> pool_;
  std::vector<std::int32_t> least_;  // scratch of Prune
  std::vector<std::int32_t> errors_[2];       // 16 x error, 3 per pixel, 1 pixel margin each side
  bool reverse_ = false;
};

}  // namespace zd::kernel

#endif
