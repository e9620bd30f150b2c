// kernel/imgproc/modality.cc: the modality transforms (rescale or LUT) that
// turn stored values into output units, rewriting the pixels.
//
// With ZK_MODALITY_UPDATE the results take the layout they need (low bit 0,
// signed when any result is negative, the smallest high bit that holds them)
// and the record describes them; without it they are clamped into the
// bitmap's present layout, so the record stays true either way.
#include <zdicom/imgproc.h>

#include <algorithm>
#include <cmath>

#include "kernel/imgproc/values.h"

namespace zd::kernel::imgproc {
namespace {

// Bits that hold every value of lo..hi, as two's complement when signed.
std::int32_t BitsFor(std::int64_t lo, std::int64_t hi, bool isSigned) {
  std::int32_t n = 1;
  while (n < 16 &&
         (isSigned ? lo < -(std::int64_t{1} << (n - 1)) || hi >= (std::int64_t{1} << (n - 1))
                   : hi >= (std::int64_t{1} << n)))
    ++n;
  return n;
}

// Stores one result per table index into the cells; lo..hi is the range of
// the pixels' results. `lutBits` is the entry width of a modality LUT, 0 for
// a rescale.
std::int32_t StoreResults(struct_ZARN_Bitmap* bmp, const GrayLayout& from,
                          const std::vector<std::int64_t>& results, std::int64_t lo,
                          std::int64_t hi, std::uint32_t flags, std::int32_t lutBits) {
  const bool update = flags & ZK_MODALITY_UPDATE;
  GrayLayout to = from;
  auto keep = static_cast<std::uint16_t>(~(from.Mask() << from.lowBit));
  if (update) {
    to.lowBit = 0;
    keep = 0;
    if (lutBits) {
      to.isSigned = false;
      to.bits = lutBits;
    } else {
      // A 16-bit cell holds 0..65535, or -32768..32767 once a result is negative.
      to.isSigned = lo < 0;
      const std::int64_t floor = to.isSigned ? -32768 : 0;
      const std::int64_t ceiling = to.isSigned ? 32767 : 65535;
      to.bits = std::max(from.bits, BitsFor(std::clamp(lo, floor, ceiling),
                                            std::clamp(hi, floor, ceiling), to.isSigned));
    }
    if (flags & ZK_MODALITY_EXTENDED) to.bits = 16;
  }
  auto clamp = [&](std::int64_t r) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, to.MinValue(), to.MaxValue()));
  };
  std::vector<std::uint16_t> table(from.Entries());
  for (std::uint32_t i = 0; i < from.Entries(); ++i)
    table[i] = static_cast<std::uint16_t>(to.IndexOfValue(clamp(results[i])) << to.lowBit);
  MapCells(*bmp, from, table.data(), keep);
  if (!update) return ZK_SUCCESS;
  bmp->lowBit = bmp->displayLowBit = 0;
  bmp->highBit = bmp->displayHighBit = to.bits - 1;
  bmp->flags = to.isSigned ? bmp->flags | ZK_FLAG_SIGNED : bmp->flags & ~ZK_FLAG_SIGNED;
  bmp->minValue = clamp(lo);  // clamping keeps the order
  bmp->maxValue = clamp(hi);
  // A display LUT maps the old values; it would show the new ones wrongly.
  return Z_KernelSetDisplayLUT(bmp, nullptr, 0);
}

}  // namespace
}  // namespace zd::kernel::imgproc

namespace zi = zd::kernel::imgproc;

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_ApplyLinearModalityLUT(struct_ZARN_Bitmap* bmp,
                                                                    double intercept, double slope,
                                                                    uint32_t flags) {
  zi::GrayLayout layout;
  const std::int32_t rc = zi::CheckDeepGray(bmp, &layout);
  if (rc != ZK_SUCCESS) return rc;
  if (!std::isfinite(intercept) || !std::isfinite(slope)) return ZK_ERROR_BAD_PARAMETER;
  std::vector<std::int64_t> results(layout.Entries());
  for (std::uint32_t i = 0; i < layout.Entries(); ++i) {
    const double r = layout.ValueOf(i) * slope + intercept;
    results[i] = std::llround(std::clamp(r, -1e9, 1e9));
  }
  // The rescale keeps or reverses the order, so the pixels' results range
  // between those of their smallest and largest value.
  std::int32_t min = 0, max = 0;
  zi::ValueRange(*bmp, layout, &min, &max);
  const std::int64_t a = results[layout.IndexOfValue(min)];
  const std::int64_t b = results[layout.IndexOfValue(max)];
  return zi::StoreResults(bmp, layout, results, std::min(a, b), std::max(a, b), flags, 0);
}

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_ApplyModalityLUT(struct_ZARN_Bitmap* bmp,
                                                              const uint16_t* lut,
                                                              const DICOMLUTDESCRIPTOR* descriptor,
                                                              uint32_t flags) {
  std::int32_t rc = zi::CheckLut(lut, descriptor);
  if (rc != ZK_SUCCESS) return rc;
  zi::GrayLayout layout;
  rc = zi::CheckDeepGray(bmp, &layout);
  if (rc != ZK_SUCCESS) return rc;
  const auto bits = static_cast<std::int32_t>(descriptor->bitsPerEntry);
  const std::int64_t top = (std::int64_t{1} << bits) - 1;
  std::vector<std::int64_t> results(layout.Entries());
  for (std::uint32_t i = 0; i < layout.Entries(); ++i)
    results[i] = std::min<std::int64_t>(zi::LutEntry(lut, *descriptor, layout.ValueOf(i)), top);
  const std::vector<std::uint8_t> used = zi::UsedIndexes(*bmp, layout);
  std::int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (std::uint32_t i = 0; i < layout.Entries(); ++i) {
    if (!used[i]) continue;
    lo = std::min(lo, results[i]);
    hi = std::max(hi, results[i]);
  }
  return zi::StoreResults(bmp, layout, results, lo, hi, flags, bits);
}
