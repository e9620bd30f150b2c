// imaging/rle_codec.cc: RLE Lossless (PS3.5 Annex G) decoding and encoding.
//
// Decoding runs in two passes: every segment is expanded into a byte plane
// of its own with memset/memcpy per run, then the planes are woven into the
// sample layout. A segment whose bytes land next to each other in the
// output (8-bit grey, 8-bit planar colour) is expanded in place.
#include "imaging/rle_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "dataset/byte_order.h"

namespace zd::codec {
namespace {

constexpr size_t kHeaderBytes = 64;
constexpr uint32_t kMaxSegments = 15;

// Expands one byte-run segment into dst; returns the bytes written. A run
// that passes the end of dst is cut there: the segment's remaining codes
// (often a pad byte) are not needed.
size_t ExpandSegment(const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength) {
  size_t in = 0;
  size_t out = 0;
  while (in < srcLength && out < dstLength) {
    const uint8_t code = src[in++];
    if (code < 128) {
      const size_t want = size_t{code} + 1;
      if (srcLength - in >= 128 && dstLength - out >= 128) {
        // Room on both sides: a fixed-size copy beats a variable one; the
        // bytes past the literal are overwritten by what follows.
        std::memcpy(dst + out, src + in, 128);
        out += want;
        in += want;
        continue;
      }
      const size_t n = std::min({want, srcLength - in, dstLength - out});
      std::memcpy(dst + out, src + in, n);
      out += n;
      in += want;  // past srcLength when the literal is cut short: the loop ends
    } else if (code > 128) {
      if (in >= srcLength) break;
      const size_t want = size_t{257} - code;
      if (dstLength - out >= 128) {
        std::memset(dst + out, src[in++], 128);
        out += want;
        continue;
      }
      const size_t n = std::min(want, dstLength - out);
      std::memset(dst + out, src[in++], n);
      out += n;
    }
    // 128 is a no-op.
  }
  return std::min(out, dstLength);
}

// dst[p * S + j] = planes[j][p] for p < count: weaving S byte planes.
template <size_t S>
void WeaveFixed(uint8_t* dst, const uint8_t* const* planes, size_t count) {
  std::array<const uint8_t*, S> src;
  for (size_t j = 0; j < S; ++j) src[j] = planes[j];
  for (size_t p = 0; p < count; ++p) {
    for (size_t j = 0; j < S; ++j) dst[p * S + j] = src[j][p];
  }
}

void Weave(uint8_t* dst, const uint8_t* const* planes, size_t stride, size_t count) {
  switch (stride) {
    case 1: std::memcpy(dst, planes[0], count); return;
    case 2: WeaveFixed<2>(dst, planes, count); return;
    case 3: WeaveFixed<3>(dst, planes, count); return;
    case 4: WeaveFixed<4>(dst, planes, count); return;
    case 6: WeaveFixed<6>(dst, planes, count); return;
    case 12: WeaveFixed<12>(dst, planes, count); return;
    default:
      for (size_t p = 0; p < count; ++p) {
        for (size_t j = 0; j < stride; ++j) dst[p * stride + j] = planes[j][p];
      }
  }
}

// dst[p * S + j] = planes[j][p] done a block of pixels at a time, so that
// the planes and the output stay in cache while they are woven.
void WeaveBlocked(uint8_t* dst, const uint8_t* const* planes, size_t stride, size_t count) {
  constexpr size_t kBlock = 4096;
  std::array<const uint8_t*, kMaxSegments> at;
  for (size_t p = 0; p < count; p += kBlock) {
    const size_t n = std::min(kBlock, count - p);
    for (size_t j = 0; j < stride; ++j) at[j] = planes[j] + p;
    Weave(dst + p * stride, at.data(), stride, n);
  }
}

// The segment holding byte `b` (0 = least significant) of sample `s`:
// segments run most significant byte first within each sample.
size_t SegmentOf(size_t s, size_t b, size_t bytes) { return s * bytes + (bytes - 1 - b); }

bool LayoutBytes(const FrameLayout& layout, size_t* bytes) {
  switch (layout.bitsAllocated) {
    case 8: *bytes = 1; return true;
    case 16: *bytes = 2; return true;
    case 32: *bytes = 4; return true;
    default: return false;
  }
}

}  // namespace

CodecStatus DecodeRle(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out) {
  // Every byte of `out` is written below on the decoding path; a refusal
  // before it leaves zeros.
  auto refuse = [&](CodecStatus status) {
    std::memset(out.data(), 0, out.size());
    return status;
  };
  size_t bytes = 0;
  if (!LayoutBytes(layout, &bytes)) return refuse(CodecStatus::kUnsupported);
  const uint64_t pixels64 = uint64_t{layout.rows} * layout.columns;
  if (pixels64 == 0 || layout.samplesPerPixel == 0 || out.size() != NativeFrameBytes(layout)) {
    return refuse(CodecStatus::kMismatch);
  }
  const size_t pixels = static_cast<size_t>(pixels64);
  const size_t spp = layout.samplesPerPixel;
  const size_t expected = spp * bytes;
  if (expected > kMaxSegments) return refuse(CodecStatus::kUnsupported);
  if (in.size() < kHeaderBytes) return refuse(CodecStatus::kTruncated);

  const uint32_t count = Load32LE(in.data());
  if (count == 0 || count > kMaxSegments) return refuse(CodecStatus::kMalformed);
  if (count != expected) return refuse(CodecStatus::kMismatch);
  std::array<size_t, kMaxSegments + 1> offset{};
  CodecStatus status = CodecStatus::kOk;
  for (uint32_t k = 0; k < count; ++k) {
    offset[k] = Load32LE(in.data() + 4 + 4 * k);
    // Offsets count from the header's start; a segment cannot start in the
    // header nor at or before the one it follows.
    if (offset[k] < kHeaderBytes || (k > 0 && offset[k] <= offset[k - 1])) return refuse(CodecStatus::kMalformed);
    if (offset[k] > in.size()) status = CodecStatus::kMalformed;
  }
  offset[count] = in.size();

  // Where each segment's bytes go: base and stride in `out`.
  const size_t stride = layout.planar ? bytes : expected;
  std::array<size_t, kMaxSegments> base{};
  for (size_t s = 0; s < spp; ++s) {
    for (size_t b = 0; b < bytes; ++b) {
      base[SegmentOf(s, b, bytes)] = layout.planar ? s * pixels * bytes + b : s * bytes + b;
    }
  }

  // The byte planes, kept per thread between calls: a fresh frame-sized
  // block each time costs more in page faults than the decoding itself.
  thread_local std::unique_ptr<uint8_t[]> planesBlock;
  thread_local size_t planesSize = 0;
  if (stride > 1 && planesSize < expected * pixels) {
    planesBlock.reset(new (std::nothrow) uint8_t[expected * pixels]);
    planesSize = planesBlock ? expected * pixels : 0;
    if (!planesBlock) return refuse(CodecStatus::kNoMemory);
  }
  uint8_t* scratch = planesBlock.get();
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* dst = stride > 1 ? scratch + k * pixels : out.data() + base[k];
    size_t written = 0;
    if (offset[k] < in.size()) {
      const size_t end = std::min(offset[k + 1], in.size());
      written = ExpandSegment(in.data() + offset[k], end - offset[k], dst, pixels);
    }
    if (written < pixels) {
      std::memset(dst + written, 0, pixels - written);
      if (status == CodecStatus::kOk) status = CodecStatus::kTruncated;
    }
  }
  if (stride == 1) return status;

  std::array<const uint8_t*, kMaxSegments> planes{};
  if (layout.planar) {
    // Each sample's plane weaves its own `bytes` segments.
    for (size_t s = 0; s < spp; ++s) {
      for (size_t b = 0; b < bytes; ++b) planes[b] = scratch + SegmentOf(s, b, bytes) * pixels;
      WeaveBlocked(out.data() + s * pixels * bytes, planes.data(), bytes, pixels);
    }
  } else {
    for (size_t s = 0; s < spp; ++s) {
      for (size_t b = 0; b < bytes; ++b) {
        planes[s * bytes + b] = scratch + SegmentOf(s, b, bytes) * pixels;
      }
    }
    WeaveBlocked(out.data(), planes.data(), expected, pixels);
  }
  return status;
}

namespace {

// PS3.5 G.3.1: one row of one segment as literal and replicate runs, the
// latter for three or more equal bytes, neither longer than 128.
void EncodeRow(const uint8_t* row, size_t length, std::vector<uint8_t>* out) {
  size_t i = 0;
  while (i < length) {
    size_t run = 1;
    while (i + run < length && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out->push_back(static_cast<uint8_t>(257 - run));
      out->push_back(row[i]);
      i += run;
      continue;
    }
    // A literal ends where a run of three starts, at the row's end or at 128.
    size_t end = i;
    while (end < length && end - i < 128) {
      if (end + 2 < length && row[end] == row[end + 1] && row[end] == row[end + 2]) break;
      ++end;
    }
    out->push_back(static_cast<uint8_t>(end - i - 1));
    out->insert(out->end(), row + i, row + end);
    i = end;
  }
}

}  // namespace

CodecStatus EncodeRle(std::span<const uint8_t> in, const FrameLayout& layout, std::vector<uint8_t>* out) {
  size_t bytes = 0;
  if (!LayoutBytes(layout, &bytes)) return CodecStatus::kUnsupported;
  const uint64_t pixels64 = uint64_t{layout.rows} * layout.columns;
  if (pixels64 == 0 || layout.samplesPerPixel == 0 || in.size() != NativeFrameBytes(layout)) {
    return CodecStatus::kMismatch;
  }
  const size_t spp = layout.samplesPerPixel;
  const size_t count = spp * bytes;
  if (count > kMaxSegments) return CodecStatus::kUnsupported;
  const size_t pixels = static_cast<size_t>(pixels64);
  const size_t columns = layout.columns;
  const size_t stride = layout.planar ? bytes : count;

  try {
    out->assign(kHeaderBytes, 0);
    // Worst case: a literal code per 128 bytes, per row, plus padding.
    out->reserve(kHeaderBytes + in.size() + in.size() / 128 + count * (layout.rows + 1));
    Store32LE(out->data(), static_cast<uint32_t>(count));
    std::vector<uint8_t> row(columns);
    for (size_t s = 0; s < spp; ++s) {
      for (size_t m = 0; m < bytes; ++m) {
        const size_t b = bytes - 1 - m;  // most significant byte first
        const size_t k = s * bytes + m;
        if (out->size() > UINT32_MAX) return CodecStatus::kUnsupported;
        Store32LE(out->data() + 4 + 4 * k, static_cast<uint32_t>(out->size()));
        const size_t first = layout.planar ? s * pixels * bytes + b : s * bytes + b;
        for (size_t y = 0; y < layout.rows; ++y) {
          const uint8_t* src = in.data() + first + y * columns * stride;
          for (size_t x = 0; x < columns; ++x) row[x] = src[x * stride];
          EncodeRow(row.data(), columns, out);
        }
        if (out->size() % 2) out->push_back(0);
      }
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return CodecStatus::kNoMemory;
  }
  if (out->size() > UINT32_MAX) {
    out->clear();
    return CodecStatus::kUnsupported;
  }
  return CodecStatus::kOk;
}

}  // namespace zd::codec
