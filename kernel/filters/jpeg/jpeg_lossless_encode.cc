// kernel/filters/jpeg/jpeg_lossless_encode.cc: JPEG lossless encoding
// (ITU T.81 Annex H, process 14, Huffman).
//
// Two passes over the frame: the first computes every difference and the
// statistics of its category per component, the second codes them with the
// optimal tables (T.81 K.2). Components share one interleaved scan.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kernel/filters/jpeg/jpeg_bit_writer.h"
#include "kernel/filters/jpeg/jpeg_encode.h"

namespace zd::codec {
namespace {

using detail::HuffmanCode;
using detail::JpegBitWriter;

// T.81 Table H.1 with the arithmetic shifts our decoder and the IJG code use.
inline int32_t Predict(int selection, int32_t ra, int32_t rb, int32_t rc) {
  switch (selection) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    default: return (ra + rb) >> 1;
  }
}

// The magnitude category of a difference taken modulo 2^16 (T.81 H.1.2.2):
// -32768 is category 16 with no extra bits.
inline int Category(int32_t diff) {
  const uint32_t m = static_cast<uint32_t>(diff < 0 ? -diff : diff);
  return m == 0 ? 0 : 32 - __builtin_clz(m);
}

}  // namespace

CodecStatus EncodeJpegLossless(std::span<const uint8_t> in, const FrameLayout& layout, int predictor,
                               int pointTransform, std::vector<uint8_t>* out) {
  if (out == nullptr) return CodecStatus::kMismatch;
  const int n = layout.samplesPerPixel;
  const int precision = std::max<int>(2, layout.bitsStored);
  // Packed bits and 32-bit cells have no lossless JPEG form: refused as
  // unsupported, as every other encoder refuses them.
  if (layout.bitsAllocated != 8 && layout.bitsAllocated != 16) return CodecStatus::kUnsupported;
  if (layout.rows == 0 || layout.columns == 0 || layout.rows > 65535 || layout.columns > 65535 || n < 1 ||
      n > 4 || layout.bitsStored < 1 ||
      precision > layout.bitsAllocated || predictor < 1 || predictor > 7 || pointTransform < 0 ||
      pointTransform >= precision || in.size() != NativeFrameBytes(layout))
    return CodecStatus::kMismatch;

  const uint32_t rows = layout.rows, columns = layout.columns;
  const size_t pixels = size_t{rows} * columns;
  const bool wide = layout.bitsAllocated == 16;
  const uint32_t mask = (1u << layout.bitsStored) - 1;
  std::vector<int32_t> diffs;
  std::vector<int32_t> lines;
  try {
    diffs.resize(pixels * n);
    lines.resize(size_t{2} * n * columns);
    out->clear();
    out->reserve(in.size() / 2 + 1024);
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }
  // The sample of component c at (x, y), shifted by the point transform.
  const size_t step = layout.planar ? 1 : n;
  auto rowOf = [&](int c, uint32_t y) {
    return layout.planar ? c * pixels + size_t{y} * columns : size_t{y} * columns * n + c;
  };
  uint32_t frequency[4][256] = {};
  const int32_t initial = 1 << (precision - pointTransform - 1);
  int32_t* prev = lines.data();
  int32_t* cur = prev + static_cast<size_t>(n) * columns;
  int32_t* d = diffs.data();
  for (uint32_t y = 0; y < rows; ++y) {
    for (int c = 0; c < n; ++c) {
      int32_t* line = cur + static_cast<size_t>(c) * columns;
      size_t i = rowOf(c, y);
      if (wide) {
        const uint8_t* p = in.data() + 2 * i;
        for (uint32_t x = 0; x < columns; ++x, p += 2 * step)
          line[x] = static_cast<int32_t>(((p[0] | (p[1] << 8)) & mask) >> pointTransform);
      } else {
        const uint8_t* p = in.data() + i;
        for (uint32_t x = 0; x < columns; ++x, p += step)
          line[x] = static_cast<int32_t>((*p & mask) >> pointTransform);
      }
    }
    for (uint32_t x = 0; x < columns; ++x) {
      for (int c = 0; c < n; ++c) {
        const int32_t* line = cur + static_cast<size_t>(c) * columns;
        const int32_t* above = prev + static_cast<size_t>(c) * columns;
        int32_t predicted;
        if (y == 0)
          predicted = x == 0 ? initial : line[x - 1];
        else if (x == 0)
          predicted = above[0];
        else
          predicted = Predict(predictor, line[x - 1], above[x], above[x - 1]);
        // Modulo 2^16, as a signed 16-bit difference (T.81 H.1.2.1).
        const int32_t diff = static_cast<int16_t>(static_cast<uint16_t>(line[x] - predicted));
        *d++ = diff;
        ++frequency[c][Category(diff)];
      }
    }
    std::swap(prev, cur);
  }

  // A table per component, or one shared by all when that codes smaller
  // (small colour frames, where the tables themselves weigh).
  std::unique_ptr<HuffmanCode[]> codes(new (std::nothrow) HuffmanCode[n + 1]);
  if (!codes) return CodecStatus::kNoMemory;
  uint32_t shared[256] = {};
  uint64_t separateBits = 0, sharedBits = 0;
  for (int c = 0; c < n; ++c) {
    detail::BuildOptimalCode(frequency[c], &codes[c]);
    separateBits += 8 * (17 + 4 + codes[c].symbolCount);
    for (int s = 0; s <= 16; ++s) {
      separateBits += uint64_t{frequency[c][s]} * codes[c].length[s];
      shared[s] += frequency[c][s];
    }
  }
  int tableOf[4] = {0, 1, 2, 3};
  if (n > 1) {
    detail::BuildOptimalCode(shared, &codes[n]);
    sharedBits = 8 * (17 + 4 + codes[n].symbolCount);
    for (int s = 0; s <= 16; ++s) sharedBits += uint64_t{shared[s]} * codes[n].length[s];
    if (sharedBits < separateBits) {
      codes[0] = codes[n];
      for (int c = 0; c < n; ++c) tableOf[c] = 0;
    }
  }
  const int tables = tableOf[n - 1] + 1;

  try {
    JpegBitWriter w(out);
    w.Marker(0xD8);
    w.Marker(0xC3);  // SOF3: lossless, Huffman
    w.Word(8 + 3 * n);
    w.Byte(precision);
    w.Word(rows);
    w.Word(columns);
    w.Byte(n);
    for (int c = 0; c < n; ++c) {
      w.Byte(c + 1);
      w.Byte(0x11);
      w.Byte(0);
    }
    for (int t = 0; t < tables; ++t) {
      w.Marker(0xC4);
      w.Word(2 + 1 + 16 + codes[t].symbolCount);
      w.Byte(t);  // class 0 (DC / lossless), table t
      for (int k = 0; k < 16; ++k) w.Byte(codes[t].counts[k]);
      for (int k = 0; k < codes[t].symbolCount; ++k) w.Byte(codes[t].symbols[k]);
    }
    w.Marker(0xDA);
    w.Word(6 + 2 * n);
    w.Byte(n);
    for (int c = 0; c < n; ++c) {
      w.Byte(c + 1);
      w.Byte(tableOf[c] << 4);
    }
    w.Byte(predictor);
    w.Byte(0);
    w.Byte(pointTransform);
    d = diffs.data();
    for (size_t p = 0; p < pixels; ++p) {
      for (int c = 0; c < n; ++c) {
        const int32_t diff = *d++;
        const int ssss = Category(diff);
        const HuffmanCode& h = codes[tableOf[c]];
        w.Bits(h.code[ssss], h.length[ssss]);
        if (ssss != 0 && ssss != 16) w.Bits(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), ssss);
      }
    }
    w.Align();
    w.Marker(0xD9);
  } catch (const std::bad_alloc&) {
    out->clear();
    return CodecStatus::kNoMemory;
  }
  return CodecStatus::kOk;
}

}  // namespace zd::codec
