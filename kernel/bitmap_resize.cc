// kernel/bitmap_resize.cc: resizing a bitmap in place.
//
// Resizing works on the stored rows: the perspectives only flip or transpose
// the image, and sampling at pixel centres commutes with both, so a
// transposed bitmap is resized with its stored width and height swapped.
// Resampling is separable: each output row is first a weighted sum of source
// rows (vertical taps), then of the summed columns (horizontal taps). Every
// tap list sums to exactly 1 in fixed point, so constant images stay
// constant and the same size is the identity.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/bitmap_layout.h"
#include "kernel/grayscale.h"
#include "kernel/imgproc/values.h"
#include "kernel/memory.h"

namespace zk = zd::kernel;

namespace zd::kernel::detail {
namespace {

constexpr std::int32_t kWeightBits = 14;
constexpr std::int32_t kOne = 1 << kWeightBits;

// For each output position, the source positions and weights (summing to kOne).
struct Taps {
  std::vector<std::int32_t> first;  // output i uses entries first[i] .. first[i + 1) - 1
  std::vector<std::int32_t> index;
  std::vector<std::int32_t> weight;
};

// Area average when shrinking (each source pixel weighs by how much of the
// output pixel it covers), bilinear between pixel centres when enlarging,
// one tap of weight one when the size stays.
Taps BuildTaps(std::int32_t from, std::int32_t to) {
  Taps taps;
  taps.first.reserve(static_cast<std::size_t>(to) + 1);
  const auto src = static_cast<std::int64_t>(from);
  const auto dst = static_cast<std::int64_t>(to);
  for (std::int64_t i = 0; i < dst; ++i) {
    taps.first.push_back(static_cast<std::int32_t>(taps.index.size()));
    const std::size_t begin = taps.index.size();
    if (src == dst) {
      taps.index.push_back(static_cast<std::int32_t>(i));
      taps.weight.push_back(kOne);
    } else if (dst < src) {
      // Output i covers [i * src, (i + 1) * src) in units of 1 / dst source
      // pixels; source j covers [j * dst, (j + 1) * dst).
      const std::int64_t start = i * src, end = (i + 1) * src;
      for (std::int64_t j = start / dst; j * dst < end; ++j) {
        const std::int64_t overlap = std::min(end, (j + 1) * dst) - std::max(start, j * dst);
        taps.index.push_back(static_cast<std::int32_t>(j));
        taps.weight.push_back(static_cast<std::int32_t>((overlap * kOne + src / 2) / src));
      }
    } else {
      // Centre of output i in source pixels: ((2i + 1) * src - dst) / (2 * dst).
      const std::int64_t num = (2 * i + 1) * src - dst, den = 2 * dst;
      std::int64_t j = num < 0 ? 0 : num / den;
      std::int64_t frac = num < 0 ? 0 : (num % den * kOne + den / 2) / den;
      if (j >= src - 1) {
        j = src - 1;
        frac = 0;
      }
      taps.index.push_back(static_cast<std::int32_t>(j));
      taps.weight.push_back(static_cast<std::int32_t>(kOne - frac));
      if (frac) {
        taps.index.push_back(static_cast<std::int32_t>(j + 1));
        taps.weight.push_back(static_cast<std::int32_t>(frac));
      }
    }
    // Rounding leftovers go to the heaviest tap so the sum is exactly one.
    std::int32_t sum = 0;
    std::size_t heaviest = begin;
    for (std::size_t t = begin; t < taps.weight.size(); ++t) {
      sum += taps.weight[t];
      if (taps.weight[t] > taps.weight[heaviest]) heaviest = t;
    }
    taps.weight[heaviest] += kOne - sum;
  }
  taps.first.push_back(static_cast<std::int32_t>(taps.index.size()));
  return taps;
}

// The source position nearest to each output pixel's centre.
std::vector<std::int32_t> NearestPositions(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> at(static_cast<std::size_t>(to));
  for (std::int64_t i = 0; i < to; ++i)
    at[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((2 * i + 1) * from / (2 * static_cast<std::int64_t>(to)));
  return at;
}

struct Geometry {
  std::int32_t srcColumns, srcRows, dstColumns, dstRows;
  std::int32_t dstLine;
};

void ResizeNearest(const struct_ZARN_Bitmap& bmp, const Geometry& g, std::uint8_t* pixels) {
  const std::vector<std::int32_t> xs = NearestPositions(g.srcColumns, g.dstColumns);
  const std::vector<std::int32_t> ys = NearestPositions(g.srcRows, g.dstRows);
  const std::int32_t bpp = bmp.bitsPerPixel;
  const auto n = static_cast<std::size_t>(g.dstColumns);
  const auto line = static_cast<std::size_t>(g.dstLine);
  for (std::size_t y = 0; y < ys.size(); ++y) {
    std::uint8_t* out = pixels + y * line;
    if (y > 0 && ys[y] == ys[y - 1]) {
      std::memcpy(out, out - line, line);
      continue;
    }
    const std::uint8_t* in = RowPointer(bmp, ys[y]);
    switch (bpp) {
      case 1:
        std::memset(out, 0, (n + 7) / 8);
        for (std::size_t x = 0; x < n; ++x) {
          const auto c = static_cast<std::uint32_t>(xs[x]);
          if ((in[c >> 3] >> (7 - (c & 7))) & 1u) out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
        break;
      case 8:
        for (std::size_t x = 0; x < n; ++x) out[x] = in[xs[x]];
        break;
      case 12:
      case 16: {
        const auto* cells = reinterpret_cast<const std::uint16_t*>(in);
        auto* dst = reinterpret_cast<std::uint16_t*>(out);
        for (std::size_t x = 0; x < n; ++x) dst[x] = cells[xs[x]];
        break;
      }
      case 24:
        for (std::size_t x = 0; x < n; ++x) {
          const std::uint8_t* p = in + 3 * static_cast<std::size_t>(xs[x]);
          out[3 * x] = p[0];
          out[3 * x + 1] = p[1];
          out[3 * x + 2] = p[2];
        }
        break;
      default: {
        const auto* words = reinterpret_cast<const std::uint32_t*>(in);
        auto* dst = reinterpret_cast<std::uint32_t*>(out);
        for (std::size_t x = 0; x < n; ++x) dst[x] = words[xs[x]];
        break;
      }
    }
  }
}

// Samples of one stored row: bytes (8-bit gray, or 3 or 4 colour channels)
// or the signed or unsigned values of deep gray cells.
struct Samples {
  bool deep;
  std::int32_t channels;  // per pixel
  std::int32_t lowBit;
  std::int32_t mask;
  std::int32_t sign;  // 2^(bits-1) for signed values, else 0
  std::int32_t least, most;
};

// One output row from the vertical sums of its source columns; CH samples
// a pixel, all taps of a pixel applied to every channel at once.
template <int CH, bool kDeep>
void ResampleAcross(const Taps& across, const std::int32_t* column, std::int32_t columns,
                    const Samples& s, std::uint8_t* out) {
  constexpr std::int64_t kHalf = std::int64_t{1} << (2 * kWeightBits - 1);
  auto* cells = reinterpret_cast<std::uint16_t*>(out);
  for (std::int32_t x = 0; x < columns; ++x) {
    std::int64_t sum[CH];
    for (int c = 0; c < CH; ++c) sum[c] = kHalf;
    for (std::int32_t t = across.first[x]; t < across.first[x + 1]; ++t) {
      const std::int64_t w = across.weight[t];
      const std::int32_t* p = column + static_cast<std::ptrdiff_t>(across.index[t]) * CH;
      for (int c = 0; c < CH; ++c) sum[c] += w * p[c];
    }
    for (int c = 0; c < CH; ++c) {
      const auto v = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(sum[c] >> (2 * kWeightBits), s.least, s.most));
      if constexpr (kDeep)
        cells[x] = static_cast<std::uint16_t>((v & s.mask) << s.lowBit);
      else
        out[x * CH + c] = static_cast<std::uint8_t>(v);
    }
  }
}

void ResizeResampled(const struct_ZARN_Bitmap& bmp, const Geometry& g, const Samples& s,
                     std::uint8_t* pixels) {
  const Taps across = BuildTaps(g.srcColumns, g.dstColumns);
  const Taps down = BuildTaps(g.srcRows, g.dstRows);
  const auto width = static_cast<std::size_t>(g.srcColumns) * static_cast<std::size_t>(s.channels);
  std::vector<std::int32_t> column(width);  // vertical sums, kOne scale
  for (std::int32_t y = 0; y < g.dstRows; ++y) {
    std::fill(column.begin(), column.end(), 0);
    for (std::int32_t t = down.first[y]; t < down.first[y + 1]; ++t) {
      const std::int32_t w = down.weight[t];
      const std::uint8_t* in = RowPointer(bmp, down.index[t]);
      if (s.deep) {
        const auto* cells = reinterpret_cast<const std::uint16_t*>(in);
        for (std::size_t x = 0; x < width; ++x)
          column[x] += w * ((((cells[x] >> s.lowBit) & s.mask) ^ s.sign) - s.sign);
      } else {
        for (std::size_t x = 0; x < width; ++x) column[x] += w * in[x];
      }
    }
    std::uint8_t* out = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(g.dstLine);
    if (s.deep)
      ResampleAcross<1, true>(across, column.data(), g.dstColumns, s, out);
    else if (s.channels == 1)
      ResampleAcross<1, false>(across, column.data(), g.dstColumns, s, out);
    else if (s.channels == 3)
      ResampleAcross<3, false>(across, column.data(), g.dstColumns, s, out);
    else
      ResampleAcross<4, false>(across, column.data(), g.dstColumns, s, out);
  }
}

std::int32_t Resize(struct_ZARN_Bitmap* bmp, std::int32_t width, std::int32_t height,
                    bool resample) {
  const std::int32_t bpp = bmp->bitsPerPixel;
  Samples samples{false, bpp / 8, 0, 0, 0, 0, 255};
  if (bpp == 1 || (bpp == 8 && !AllGray(bmp->colorTable, bmp->colorCount ? std::min(bmp->colorCount, 256u) : 256u)))
    resample = false;
  if (resample && (bpp == 12 || bpp == 16)) {
    imgproc::GrayLayout layout;
    const std::int32_t rc = imgproc::CheckDeepGray(bmp, &layout);
    if (rc != ZK_SUCCESS) return rc;
    samples = Samples{true, 1, layout.lowBit, static_cast<std::int32_t>(layout.Mask()),
                      layout.isSigned ? 1 << (layout.bits - 1) : 0, layout.MinValue(),
                      layout.MaxValue()};
  }
  if (width == bmp->width && height == bmp->height) return ZK_SUCCESS;

  const bool transposed = IsTransposed(bmp->viewPerspective);
  Geometry g;
  g.srcColumns = StoredColumns(*bmp);
  g.srcRows = StoredRows(*bmp);
  g.dstColumns = transposed ? height : width;
  g.dstRows = transposed ? width : height;
  const std::uint64_t line = PaddedRowBytes(bpp, g.dstColumns);
  const std::uint64_t bytes = line * static_cast<std::uint64_t>(g.dstRows);
  if (line > INT32_MAX || bytes > kMaxBlockSize) return ZK_ERROR_NO_MEMORY;
  g.dstLine = static_cast<std::int32_t>(line);

  auto* pixels = static_cast<std::uint8_t*>(Allocate(bmp->memoryFamily, 1, bytes));
  if (!pixels) return ZK_ERROR_NO_MEMORY;
  // Both paths write every pixel byte (1-bit rows are cleared as they go).
  ClearRowPadding(pixels, line, g.dstRows, bpp, g.dstColumns);
  try {
    if (resample)
      ResizeResampled(*bmp, g, samples, pixels);
    else
      ResizeNearest(*bmp, g, pixels);
  } catch (const std::bad_alloc&) {
    Free(bmp->memoryFamily, pixels);
    return ZK_ERROR_NO_MEMORY;
  }
  Free(bmp->memoryFamily, bmp->pixels);
  bmp->pixels = pixels;
  bmp->width = width;
  bmp->height = height;
  bmp->bytesPerLine = g.dstLine;
  return ZK_SUCCESS;
}

}  // namespace
}  // namespace zd::kernel::detail

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelResize(struct_ZARN_Bitmap* bmp, uint32_t size,
                                                          int32_t width, int32_t height,
                                                          uint32_t flags) {
  if (!bmp) return ZK_ERROR_BAD_PARAMETER;
  if (size != zk::kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  const std::int32_t rc = zk::CheckAllocated(bmp);
  if (rc != ZK_SUCCESS) return rc;
  if (width < 1 || width > 65535 || height < 1 || height > 65535 ||
      (flags & ~ZK_RESIZE_RESAMPLE) != 0)
    return ZK_ERROR_BAD_PARAMETER;
  return zk::detail::Resize(bmp, width, height, (flags & ZK_RESIZE_RESAMPLE) != 0);
}
