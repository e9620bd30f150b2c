// kernel/palette_quantize.cc: the optimised palette and the nearest-colour
// search behind the colour-resolution conversion.
#include "kernel/palette_quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace zd::kernel {
namespace detail {
namespace {

// The top 5 bits of each 8-bit channel select a cell, so there are 32 * 32 * 32 = 32768 cells.
constexpr std::int32_t kSide = 32;  // histogram cells per channel (5 bits)

// Blue is the most significant part: cell (1, 2, 3) is (1 * 32 + 2) * 32 + 3 = 1091.
inline std::uint32_t CellIndex(std::int32_t b, std::int32_t g, std::int32_t r) {
  return static_cast<std::uint32_t>((b * kSide + g) * kSide + r);
}

// Colour sums over a set of pixels.
struct Stats {
  double count = 0;
  double sum[3] = {0, 0, 0};
  // squares is the sum of b^2 + g^2 + r^2. With count and sum it makes every field additive, so
  // Add and Minus combine sets exactly.
  double squares = 0;

  void Add(const Stats& o) {
    count += o.count;
    for (int c = 0; c < 3; ++c) sum[c] += o.sum[c];
    squares += o.squares;
  }
  Stats Minus(const Stats& o) const {
    Stats s = *this;
    s.count -= o.count;
    for (int c = 0; c < 3; ++c) s.sum[c] -= o.sum[c];
    s.squares -= o.squares;
    return s;
  }
  // Sum of squared distances of the pixels from their mean.
  double Error() const {
    // The error is sum |x|^2 - |sum x|^2 / n: pixels (0,0,0) and (2,0,0) give 4 - 4 / 2 = 2. An
    // empty set gives 0 and avoids a division by zero.
    if (count <= 0) return 0;
    return squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / count;
  }
};

}  // namespace
}  // namespace detail

// limit_ is never below kMaxPaletteColors. The table size is the smallest power of two that is at
// least 4 * limit_ and at least 1024: a limit of 256 gives 1024 slots, a limit of 1000 gives 4096.
ColorCounter::ColorCounter(std::uint32_t exactLimit)
    : cells_(static_cast<std::size_t>(detail::kSide * detail::kSide * detail::kSide)),
      limit_(std::max(exactLimit, kMaxPaletteColors)) {
  // At most a quarter of the slots in use keeps probe runs short.
  std::uint32_t bits = 10;
  while ((1u << bits) < 4ull * limit_) ++bits;
  slots_.assign(std::size_t{1} << bits, kEmpty);
  counts_.assign(slots_.size(), 0);
  // The multiplicative hash keeps the top `bits` bits of a 32-bit product, which is an index below
  // slots_.size().
  hashShift_ = 32 - static_cast<std::int32_t>(bits);
}

// Every pixel goes into the histogram; the exact table is updated only until it overflows.
void ColorCounter::Add(const std::uint8_t* bgr, std::size_t pixels) {
  // kEmpty is above any 24-bit key, so the first pixel never matches the cached previous colour.
  std::uint32_t last = kEmpty;
  std::size_t lastSlot = 0;
  const auto mask = static_cast<std::uint32_t>(slots_.size() - 1);
  for (std::size_t i = 0; i < pixels; ++i, bgr += 3) {
    const std::uint32_t b = bgr[0], g = bgr[1], r = bgr[2];
    Cell& cell = cells_[detail::CellIndex(static_cast<std::int32_t>(b >> 3),
                                          static_cast<std::int32_t>(g >> 3),
                                          static_cast<std::int32_t>(r >> 3))];
    ++cell.count;
    cell.sum[0] += b;
    cell.sum[1] += g;
    cell.sum[2] += r;
    cell.squares += b * b + g * g + r * r;
    if (!exact_) continue;
    const std::uint32_t key = b | g << 8 | r << 16;
    if (key == last) {
      ++counts_[lastSlot];
      continue;
    }
    // Linear probing always ends, because at most limit_ keys are stored, a quarter of the slots
    // or fewer.
    std::uint32_t slot = (key * 2654435761u) >> hashShift_;
    while (slots_[slot] != kEmpty && slots_[slot] != key) slot = (slot + 1) & mask;
    if (slots_[slot] == kEmpty) {
      // A colour beyond limit_ distinct ones ends exact counting for good. That pixel still counts
      // in its histogram cell, which Palette then uses.
      if (distinct_ == limit_) {
        exact_ = false;
        continue;
      }
      slots_[slot] = key;
      ++distinct_;
    }
    ++counts_[slot];
    last = key;
    lastSlot = slot;
  }
}

std::uint32_t ColorCounter::OccupiedCells() const {
  return static_cast<std::uint32_t>(
      std::count_if(cells_.begin(), cells_.end(), [](const Cell& c) { return c.count != 0; }));
}

namespace detail {
namespace {

// A weighted colour for the median cut: one exact colour or one histogram cell.
struct Point {
  // Holds the weight and colour sums of the pixels behind the point. mean is the sort key for the
  // cut and the position in k-means.
  Stats stats;
  double mean[3];
};

// Variance-based median cut over points, then k-means passes.
std::vector<ZARN_RGBQUAD> CutAndRefine(std::vector<Point> points, std::uint32_t maxColors) {
  // A slice [begin, end) of points with its sums and error. The ranges always partition points,
  // because a split only moves end.
  struct Range {
    std::size_t begin, end;
    Stats stats;
    double error;
  };
  auto total = [&](std::size_t begin, std::size_t end) {
    Stats s;
    for (std::size_t i = begin; i < end; ++i) s.Add(points[i].stats);
    return s;
  };
  auto byAxis = [&](std::size_t begin, std::size_t end, int axis) {
    std::sort(points.begin() + static_cast<std::ptrdiff_t>(begin),
              points.begin() + static_cast<std::ptrdiff_t>(end),
              [axis](const Point& a, const Point& b) { return a.mean[axis] < b.mean[axis]; });
  };
  std::vector<Range> ranges;
  {
    const Stats all = total(0, points.size());
    ranges.push_back(Range{0, points.size(), all, all.Error()});
  }
  // Only ranges with more than one point and nonzero error get split, so fewer than maxColors
  // colours can result.
  while (ranges.size() < maxColors) {
    Range* worst = nullptr;
    for (Range& range : ranges)
      if (range.end - range.begin > 1 && range.error > 0 && (!worst || range.error > worst->error))
        worst = &range;
    if (!worst) break;
    // The cut, over every axis, that leaves the least squared error.
    int bestAxis = 0;
    std::size_t bestCut = worst->begin + 1;
    double bestError = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
      byAxis(worst->begin, worst->end, axis);
      Stats left;
      // Prefix sums along the sorted slice give the left half, and Minus gives the right. For one
      // channel with means 10, 20, 90: cutting after 10 costs 0 + 2450, cutting after 20 costs 50
      // + 0, so the second cut wins.
      for (std::size_t cut = worst->begin + 1; cut < worst->end; ++cut) {
        left.Add(points[cut - 1].stats);
        const double error = left.Error() + worst->stats.Minus(left).Error();
        if (error < bestError) {
          bestError = error;
          bestAxis = axis;
          bestCut = cut;
        }
      }
    }
    // The axis loop left the slice sorted by the last axis. It is re-sorted by the chosen axis
    // before the cut, and low is summed in that order.
    byAxis(worst->begin, worst->end, bestAxis);
    const Stats low = total(worst->begin, bestCut);
    const Stats high = worst->stats.Minus(low);
    // worst points into ranges, so it is updated before push_back, which may reallocate the
    // vector.
    const Range upper{bestCut, worst->end, high, high.Error()};
    worst->end = bestCut;
    worst->stats = low;
    worst->error = low.Error();
    ranges.push_back(upper);
  }

  // Each range's mean, then k-means passes: every point goes to its nearest
  // colour, and each colour moves to the mean of its points.
  std::vector<std::array<double, 3>> colors;
  for (const Range& range : ranges) {
    std::array<double, 3> mean{};
    for (int c = 0; c < 3; ++c) mean[c] = range.stats.sum[c] / range.stats.count;
    colors.push_back(mean);
  }
  constexpr int kPasses = 3;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::vector<Stats> sums(colors.size());
    for (const Point& point : points) {
      std::size_t best = 0;
      double bestDistance = std::numeric_limits<double>::infinity();
      for (std::size_t k = 0; k < colors.size(); ++k) {
        const double d0 = point.mean[0] - colors[k][0], d1 = point.mean[1] - colors[k][1],
                     d2 = point.mean[2] - colors[k][2];
        const double d = d0 * d0 + d1 * d1 + d2 * d2;
        if (d < bestDistance) {
          bestDistance = d;
          best = k;
        }
      }
      sums[best].Add(point.stats);
    }
    for (std::size_t k = 0; k < colors.size(); ++k)
      if (sums[k].count > 0)
        for (int c = 0; c < 3; ++c) colors[k][c] = sums[k].sum[c] / sums[k].count;
  }
  std::vector<ZARN_RGBQUAD> palette;
  for (const auto& color : colors) {
    std::uint8_t q[3];
    for (int c = 0; c < 3; ++c)
      q[c] = static_cast<std::uint8_t>(std::clamp(std::lround(color[c]), 0L, 255L));
    palette.push_back(ZARN_RGBQUAD{q[0], q[1], q[2], 0});
  }
  return palette;
}

}  // namespace
}  // namespace detail

// maxColors is clamped to 1..256. When all exact colours are known and there are few enough, they
// are returned sorted by packed key, which orders them by red, then green, then blue.
std::vector<ZARN_RGBQUAD> ColorCounter::Palette(std::uint32_t maxColors) const {
  maxColors = std::clamp<std::uint32_t>(maxColors, 1, kMaxPaletteColors);
  std::vector<detail::Point> points;
  if (exact_) {
    std::vector<std::uint32_t> keys;
    for (std::uint32_t key : slots_)
      if (key != kEmpty) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    if (keys.empty()) return {ZARN_RGBQUAD{0, 0, 0, 0}};
    if (keys.size() <= maxColors) {
      std::vector<ZARN_RGBQUAD> palette;
      for (std::uint32_t key : keys)
        palette.push_back(ZARN_RGBQUAD{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                       static_cast<std::uint8_t>(key >> 16), 0});
      return palette;
    }
    const auto mask = static_cast<std::uint32_t>(slots_.size() - 1);
    for (std::uint32_t key : keys) {
      // The probe is repeated to read the key's count. The key came from slots_, so the probe
      // finds it.
      std::uint32_t slot = (key * 2654435761u) >> hashShift_;
      while (slots_[slot] != key) slot = (slot + 1) & mask;
      const double n = counts_[slot];
      detail::Point p;
      double squares = 0;
      for (int c = 0; c < 3; ++c) {
        p.mean[c] = static_cast<double>(key >> (8 * c) & 255);
        p.stats.sum[c] = p.mean[c] * n;
        squares += p.mean[c] * p.mean[c];
      }
      // The point stands for n pixels of one colour. Its sums are n times the colour and its
      // squares are n times the squared length, so its own error is zero.
      p.stats.count = n;
      p.stats.squares = squares * n;
      points.push_back(p);
    }
  } else {
    // Histogram path: one point per occupied cell, at the true mean of its pixels.
    for (const Cell& cell : cells_) {
      if (!cell.count) continue;
      detail::Point p;
      p.stats.count = static_cast<double>(cell.count);
      for (int c = 0; c < 3; ++c) {
        p.stats.sum[c] = static_cast<double>(cell.sum[c]);
        p.mean[c] = p.stats.sum[c] / p.stats.count;
      }
      p.stats.squares = static_cast<double>(cell.squares);
      points.push_back(p);
    }
    if (points.empty()) return {ZARN_RGBQUAD{0, 0, 0, 0}};
  }
  return detail::CutAndRefine(std::move(points), maxColors);
}

// All 32768 cell lists start with count 0, meaning not yet filled. colors_ keeps each entry as int
// blue, green, red.
PaletteMapper::PaletteMapper(const ZARN_RGBQUAD* palette, std::uint32_t count)
    : cells_(1u << 15, CellList{0, 0}), least_(count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    colors_.push_back(palette[i].blue);
    colors_.push_back(palette[i].green);
    colors_.push_back(palette[i].red);
  }
}

// bound is the least farthest squared distance of any entry to the box. Some entry lies within
// bound of every colour in the box, so an entry whose nearest distance exceeds bound never wins.
// Entries at exactly bound are kept for the lowest-index tie rule.
void PaletteMapper::Prune(const std::int32_t lo[3], std::int32_t side) {
  // An entry can be nearest to a colour of the box only if its least
  // distance to the box is within the smallest greatest distance.
  const auto entries = static_cast<std::uint32_t>(colors_.size() / 3);
  std::int32_t bound = std::numeric_limits<std::int32_t>::max();
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::int32_t* c = colors_.data() + 3 * i;
    std::int32_t near = 0, far = 0;
    for (int k = 0; k < 3; ++k) {
      const std::int32_t v = c[k];
      const std::int32_t hi = lo[k] + side - 1;
      // Per channel, this is the distance from v to the interval lo..hi (0 inside it) and to its
      // farther end. For box 0..7 and v = 20, these are 13 and 20.
      const std::int32_t d = v < lo[k] ? lo[k] - v : v > hi ? v - hi : 0;
      const std::int32_t f = std::max(v - lo[k], hi - v);
      near += d * d;
      far += f * f;
    }
    least_[i] = near;
    bound = std::min(bound, far);
  }
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (least_[i] > bound) continue;
    // Each candidate is four ints in ascending index order: blue, green, red, index.
    pool_.insert(pool_.end(), colors_.begin() + 3 * i, colors_.begin() + 3 * i + 3);
    pool_.push_back(static_cast<std::int32_t>(i));
  }
}

// The cell decodes as Nearest packed it: 1091 gives blue 1, green 34 & 31 = 2, red 3, so the box
// starts at 8, 16, 24. With a non-empty palette the entry with the least far distance always
// passes, so a filled cell is never filled again.
PaletteMapper::CellList PaletteMapper::Fill(std::uint32_t cell) {
  const std::int32_t lo[3] = {static_cast<std::int32_t>(cell >> 10) << 3,
                              static_cast<std::int32_t>(cell >> 5 & 31) << 3,
                              static_cast<std::int32_t>(cell & 31) << 3};
  CellList& list = cells_[cell];
  list.start = static_cast<std::uint32_t>(pool_.size() / 4);
  Prune(lo, 8);
  list.count = static_cast<std::uint32_t>(pool_.size() / 4 - list.start);
  return list;
}

void PaletteMapper::MapRow(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* out) {
  // No 24-bit key equals this value, so the first pixel always searches.
  std::uint32_t last = 0xFFFFFFFFu;
  std::uint8_t index = 0;
  for (std::size_t x = 0; x < pixels; ++x, bgr += 3) {
    const std::uint32_t key = bgr[0] | bgr[1] << 8 | static_cast<std::uint32_t>(bgr[2]) << 16;
    if (key != last) {
      index = Nearest(bgr[0], bgr[1], bgr[2]);
      last = key;
    }
    out[x] = index;
  }
}

void PaletteMapper::DitherRow(const std::uint8_t* bgr, std::size_t pixels, std::uint8_t* out) {
  // One pixel of margin on each side keeps the diagonal writes at the row ends in bounds.
  const std::size_t span = 3 * (pixels + 2);
  // The buffers are zeroed only when the length changes; otherwise current carries the error
  // pushed down by the previous row.
  if (errors_[0].size() != span) {
    errors_[0].assign(span, 0);
    errors_[1].assign(span, 0);
  }
  std::int32_t* current = errors_[0].data();
  std::int32_t* next = errors_[1].data();
  // After the last swap, next holds the row before last, so it must be cleared.
  std::fill(next, next + span, 0);
  const std::ptrdiff_t dir = reverse_ ? -1 : 1;
  const auto n = static_cast<std::ptrdiff_t>(pixels);
  for (std::ptrdiff_t k = 0; k < n; ++k) {
    const std::ptrdiff_t x = reverse_ ? n - 1 - k : k;
    const std::uint8_t* in = bgr + 3 * x;
    std::int32_t* here = current + 3 * (x + 1);
    std::int32_t want[3];
    // Errors are stored times 16, so the weights 7, 3, 5 and 1 need no division. (e + 8) >> 4
    // rounds: 24 gives 2 and -24 gives -1. The clamp keeps Nearest's cell index in range.
    for (int c = 0; c < 3; ++c) want[c] = std::clamp(in[c] + ((here[c] + 8) >> 4), 0, 255);
    const std::uint8_t index = Nearest(want[0], want[1], want[2]);
    out[x] = index;
    const std::int32_t* chosen = colors_.data() + 3 * index;
    std::int32_t* ahead = here + 3 * dir;
    std::int32_t* below = next + 3 * (x + 1);
    for (int c = 0; c < 3; ++c) {
      const std::int32_t error = want[c] - chosen[c];
      ahead[c] += 7 * error;
      below[c - 3 * dir] += 3 * error;
      below[c] += 5 * error;
      below[c + 3 * dir] += error;
    }
  }
  std::swap(errors_[0], errors_[1]);
  reverse_ = !reverse_;
}

}  // namespace zd::kernel
