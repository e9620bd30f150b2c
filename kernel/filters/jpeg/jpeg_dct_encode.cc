// kernel/filters/jpeg/jpeg_dct_encode.cc: sequential DCT encoding, extended
// process (ITU T.81 SOF1) for 8- and 12-bit samples.
//
// The frame is cut into MCUs (edges replicated), each block transformed by a
// separable floating-point FDCT, quantised by the IJG-scaled T.81 Annex K
// tables and kept; the coefficients' statistics then give optimal Huffman
// tables (T.81 K.2), with which the kept blocks are coded.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "kernel/filters/jpeg/jpeg_bit_writer.h"
#include "kernel/filters/jpeg/jpeg_encode.h"

namespace zd::codec {
namespace {

using detail::HuffmanCode;
using detail::JpegBitWriter;

// Zig-zag position k -> natural index (T.81 Figure A.6).
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// T.81 Tables K.1 and K.2, natural order.
constexpr uint8_t kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The IJG quality scaling: 50 keeps the tables, 100 makes them all 1.
void ScaleTable(const uint8_t* base, int quality, int limit, uint16_t* table) {
  // Example: quality 10 gives 500, so 16 becomes (16 * 500 + 50) / 100 = 80; quality 75 gives 50,
  // so 16 becomes 8; quality 100 gives 0, and the clamp raises every entry to 1.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  for (int i = 0; i < 64; ++i) table[i] = static_cast<uint16_t>(std::clamp((base[i] * scale + 50) / 100, 1, limit));
}

// Bit length of the magnitude, the SSSS category of T.81 F.1.2.1: -5 gives 3, 1 gives 1, 0 gives
// 0.
inline int Category(int32_t v) {
  const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
  return m == 0 ? 0 : 32 - __builtin_clz(m);
}

// Row 0 uses sqrt(1/8), which is C(0)/2, so two passes give the T.81 FDCT with no extra scaling.
struct Basis {
  float m[8][8];  // m[u][x] = C(u)/2 cos((2x+1)u pi/16)
  Basis() {
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        m[u][x] = static_cast<float>((u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * std::numbers::pi / 16));
  }
};

// The 2-D FDCT of T.81 A.3.3 as two passes of the 8-point transform.
void Fdct(const float in[64], const Basis& b, float out[64]) {
  // Rows are transformed first into tmp, then columns; out is in natural order, out[v * 8 + u].
  float tmp[64];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      float s = 0;
      for (int x = 0; x < 8; ++x) s += b.m[u][x] * in[y * 8 + x];
      tmp[y * 8 + u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      float s = 0;
      for (int y = 0; y < 8; ++y) s += b.m[v][y] * tmp[y * 8 + u];
      out[v * 8 + u] = s;
    }
}

struct Component {
  int h = 1, v = 1;
  int table = 0;               // quantisation and Huffman table
  // Chroma width is halved after downsampling, while rows keep fullWidth as their stride.
  uint32_t width = 0, height = 0;  // plane, a whole number of MCUs
  std::vector<int32_t> plane;
};

}  // namespace

CodecStatus EncodeJpegDct(std::span<const uint8_t> in, const FrameLayout& layout, int quality,
                          JpegEncodeColour colour, std::vector<uint8_t>* out) {
  if (out == nullptr) return CodecStatus::kMismatch;
  const int n = colour == JpegEncodeColour::kGray ? 1 : 3;
  // Sizes above 65535 cannot be written, since SOF stores rows and columns in 16 bits.
  if (layout.rows == 0 || layout.columns == 0 || layout.rows > 65535 || layout.columns > 65535 ||
      layout.samplesPerPixel != n || quality < 1 || quality > 100 || layout.bitsStored < 1 ||
      layout.bitsStored > layout.bitsAllocated || in.size() != NativeFrameBytes(layout))
    return CodecStatus::kMismatch;
  int precision;
  if (layout.bitsAllocated == 8)
    precision = 8;
  else if (layout.bitsAllocated == 16 && layout.bitsStored <= 12)
    precision = 12;
  else
    return CodecStatus::kUnsupported;  // no DCT process codes more than 12 bits

  const uint32_t rows = layout.rows, columns = layout.columns;
  const size_t pixels = size_t{rows} * columns;
  const bool wide = layout.bitsAllocated == 16;
  // Drops bits above Bits Stored. Example: 10 bits give 0x3FF.
  const uint32_t mask = (1u << layout.bitsStored) - 1;
  const int32_t top = (1 << precision) - 1;
  const int32_t center = 1 << (precision - 1);
  const bool ycc = colour == JpegEncodeColour::kYbrFull || colour == JpegEncodeColour::kYbrFull422;
  const int hMax = colour == JpegEncodeColour::kYbrFull422 ? 2 : 1;
  // Example: 100 columns with hMax 2 give 7 MCUs and a fullWidth of 112; 50 rows give 7 MCUs down
  // and a fullHeight of 56.
  const uint32_t mcusX = (columns + 8 * hMax - 1) / (8 * hMax);
  const uint32_t mcusY = (rows + 7) / 8;
  const uint32_t fullWidth = mcusX * 8 * hMax, fullHeight = mcusY * 8;

  Component comps[3];
  uint16_t quant[2][64];
  ScaleTable(kLuminance, quality, precision == 8 ? 255 : 32767, quant[0]);
  ScaleTable(kChrominance, quality, precision == 8 ? 255 : 32767, quant[1]);
  // YCbCr gets a separate chrominance table; gray and RGB code every component with table 0.
  const int tables = ycc ? 2 : 1;
  std::vector<int16_t> coefficients;
  try {
    for (int c = 0; c < n; ++c) {
      comps[c].h = c == 0 ? hMax : 1;
      comps[c].table = ycc && c > 0 ? 1 : 0;
      comps[c].width = fullWidth;
      comps[c].height = fullHeight;
      comps[c].plane.resize(size_t{fullWidth} * fullHeight);
    }
    // Blocks per MCU are hMax for luma plus one per other component: 4 for 4:2:2, 3 for RGB, 1 for
    // gray.
    coefficients.resize(size_t{mcusX} * mcusY * (hMax + (n - 1)) * 64);
    out->clear();
    out->reserve(in.size() / 4 + 2048);
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }

  // Full-resolution planes, the image's last row and column repeated to the
  // MCU edge; colour converted to YCbCr where asked (JFIF).
  auto sampleAt = [&](int c, size_t index) -> int32_t {
    // Planar input keeps each component's pixels together; interleaved input keeps each pixel's n
    // samples together.
    const size_t i = layout.planar ? c * pixels + index : index * n + c;
    return static_cast<int32_t>((wide ? (in[2 * i] | (in[2 * i + 1] << 8)) : in[i]) & mask);
  };
  for (uint32_t y = 0; y < fullHeight; ++y) {
    // The min calls repeat the last row and column out to the MCU edge.
    const size_t row = size_t{std::min(y, rows - 1)} * columns;
    for (uint32_t x = 0; x < fullWidth; ++x) {
      const size_t index = row + std::min(x, columns - 1);
      const size_t o = size_t{y} * fullWidth + x;
      if (!ycc) {
        for (int c = 0; c < n; ++c) comps[c].plane[o] = sampleAt(c, index);
        continue;
      }
      // 16.16 fixed point, as the IJG converter rounds it.
      const int32_t r = sampleAt(0, index), g = sampleAt(1, index), b = sampleAt(2, index);
      // center << 16 moves the chroma to mid-range, and 32767 rounds just under a half. Example:
      // at 8 bits, neutral gray gives Cb = Cr = 128.
      const int32_t offset = (center << 16) + 32767;
      // The weights sum to 65536, so white 255 gives (255 * 65536 + 32768) >> 16 = 255.
      comps[0].plane[o] = std::min((19595 * r + 38470 * g + 7471 * b + 32768) >> 16, top);
      comps[1].plane[o] = std::clamp((-11059 * r - 21709 * g + 32768 * b + offset) >> 16, 0, top);
      comps[2].plane[o] = std::clamp((32768 * r - 27439 * g - 5329 * b + offset) >> 16, 0, top);
    }
  }
  if (hMax == 2) {
    // Chroma halved by averaging pairs, the rounding bias alternating as in
    // the IJG downsampler so that it does not drift.
    for (int c = 1; c < 3; ++c) {
      Component& comp = comps[c];
      const uint32_t half = fullWidth / 2;
      for (uint32_t y = 0; y < fullHeight; ++y) {
        int32_t* p = &comp.plane[size_t{y} * fullWidth];
        // In place: output x reads positions 2x and 2x + 1, which are never below x, so no pair is
        // overwritten before it is read. Example: pairs (10, 11) at x 0 and 1 give 10 and (21 + 1)
        // >> 1 = 11.
        for (uint32_t x = 0; x < half; ++x) p[x] = (p[2 * x] + p[2 * x + 1] + (x & 1)) >> 1;
      }
      comp.width = half;
    }
  }

  // Transform and quantise every block in coding order, gathering the
  // statistics of the DC differences and AC run/size symbols.
  const Basis basis;
  float reciprocal[2][64];
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 64; ++k) reciprocal[t][k] = 1.0f / quant[t][k];
  uint32_t dcFreq[2][256] = {}, acFreq[2][256] = {};
  // 1023 at 8 bits and 16383 at 12, keeping AC categories at 10 and 14 at most.
  const int32_t acLimit = (1 << (precision + 2)) - 1;
  int32_t lastDc[3] = {};
  int16_t* q = coefficients.data();
  float block[64], dct[64];
  // Coding order: MCUs in raster order, then components, then each component's blocks left to
  // right; the output loop walks q the same way.
  for (uint32_t my = 0; my < mcusY; ++my) {
    for (uint32_t mx = 0; mx < mcusX; ++mx) {
      for (int c = 0; c < n; ++c) {
        const Component& comp = comps[c];
        for (int bx = 0; bx < comp.h; ++bx, q += 64) {
          const uint32_t x0 = (mx * comp.h + bx) * 8, y0 = my * 8;
          for (int y = 0; y < 8; ++y) {
            const int32_t* src = &comp.plane[size_t{y0 + y} * fullWidth + x0];
            for (int x = 0; x < 8; ++x) block[y * 8 + x] = static_cast<float>(src[x] - center);
          }
          Fdct(block, basis, dct);
          for (int k = 0; k < 64; ++k) {
            const int z = kZigzag[k];
            const float scaled = dct[z] * reciprocal[comp.table][z];
            // Rounds halves away from zero: -2.5 becomes -3.
            const int32_t v = static_cast<int32_t>(scaled + (scaled < 0 ? -0.5f : 0.5f));
            q[k] = static_cast<int16_t>(std::clamp(v, -acLimit, acLimit));
          }
          ++dcFreq[comp.table][Category(q[0] - lastDc[c])];
          lastDc[c] = q[0];
          int run = 0;
          for (int k = 1; k < 64; ++k) {
            if (q[k] == 0) {
              ++run;
              continue;
            }
            // Each run of 16 zeros before a value costs one ZRL. Example: 20 zeros and then 3
            // count one 0xF0 and then 0x42; trailing zeros count only EOB.
            while (run > 15) {
              ++acFreq[comp.table][0xF0];
              run -= 16;
            }
            ++acFreq[comp.table][(run << 4) | Category(q[k])];
            run = 0;
          }
          // A block whose coefficient 63 is nonzero needs no EOB.
          if (run > 0) ++acFreq[comp.table][0x00];
        }
      }
    }
  }
  std::unique_ptr<HuffmanCode[]> codes(new (std::nothrow) HuffmanCode[4]);  // DC 0, AC 0, DC 1, AC 1
  if (!codes) return CodecStatus::kNoMemory;
  for (int t = 0; t < tables; ++t) {
    // A table nothing uses still needs a code to be a valid DHT.
    if (std::all_of(acFreq[t], acFreq[t] + 256, [](uint32_t f) { return f == 0; })) acFreq[t][0] = 1;
    detail::BuildOptimalCode(dcFreq[t], &codes[2 * t]);
    detail::BuildOptimalCode(acFreq[t], &codes[2 * t + 1]);
  }

  try {
    JpegBitWriter w(out);
    w.Marker(0xD8);
    if (colour == JpegEncodeColour::kRgb) {
      // Adobe APP14, transform 0: the components are RGB as they stand.
      static constexpr uint8_t kAdobe[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
      w.Marker(0xEE);
      w.Word(2 + sizeof(kAdobe));
      for (uint8_t b : kAdobe) w.Byte(b);
    } else {
      // JFIF 1.01, no density.
      static constexpr uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
      w.Marker(0xE0);
      w.Word(2 + sizeof(kJfif));
      for (uint8_t b : kJfif) w.Byte(b);
    }
    for (int t = 0; t < tables; ++t) {
      // Entries above 255, possible only at 12 bits, need the 16-bit DQT form, flagged by 0x10.
      const bool wideTable = std::any_of(quant[t], quant[t] + 64, [](uint16_t v) { return v > 255; });
      w.Marker(0xDB);
      w.Word(2 + 1 + (wideTable ? 128 : 64));
      w.Byte((wideTable ? 0x10 : 0) | t);
      for (int k = 0; k < 64; ++k) {
        // DQT entries are written in zig-zag order, high byte first when wide.
        if (wideTable) w.Byte(quant[t][kZigzag[k]] >> 8);
        w.Byte(quant[t][kZigzag[k]]);
      }
    }
    static constexpr uint8_t kRgbIds[3] = {'R', 'G', 'B'};
    w.Marker(0xC1);  // SOF1: extended sequential, Huffman
    w.Word(8 + 3 * n);
    w.Byte(precision);
    w.Word(rows);
    w.Word(columns);
    w.Byte(n);
    for (int c = 0; c < n; ++c) {
      // Components get 'R', 'G', 'B' for RGB, otherwise 1 to n.
      w.Byte(colour == JpegEncodeColour::kRgb ? kRgbIds[c] : c + 1);
      w.Byte((comps[c].h << 4) | comps[c].v);
      w.Byte(comps[c].table);
    }
    for (int t = 0; t < 2 * tables; ++t) {
      const HuffmanCode& h = codes[t];
      w.Marker(0xC4);
      w.Word(2 + 1 + 16 + h.symbolCount);
      // Even t are DC (class 0) and odd t are AC (class 1), with table id t >> 1. Example: t 3
      // gives 0x11.
      w.Byte(((t & 1) << 4) | (t >> 1));
      for (int k = 0; k < 16; ++k) w.Byte(h.counts[k]);
      for (int k = 0; k < h.symbolCount; ++k) w.Byte(h.symbols[k]);
    }
    w.Marker(0xDA);
    w.Word(6 + 2 * n);
    w.Byte(n);
    for (int c = 0; c < n; ++c) {
      w.Byte(colour == JpegEncodeColour::kRgb ? kRgbIds[c] : c + 1);
      w.Byte((comps[c].table << 4) | comps[c].table);
    }
    // Ss 0, Se 63 and Ah/Al 0, as a sequential scan needs.
    w.Byte(0);
    w.Byte(63);
    w.Byte(0);
    // Predictors start at zero, as at the start of the one scan; no restart intervals are written.
    int32_t pred[3] = {};
    q = coefficients.data();
    for (uint32_t m = 0; m < mcusX * mcusY; ++m) {
      for (int c = 0; c < n; ++c) {
        const HuffmanCode& dc = codes[2 * comps[c].table];
        const HuffmanCode& ac = codes[2 * comps[c].table + 1];
        for (int bx = 0; bx < comps[c].h; ++bx, q += 64) {
          const int32_t diff = q[0] - pred[c];
          pred[c] = q[0];
          int s = Category(diff);
          w.Bits(dc.code[s], dc.length[s]);
          // Negative values are written as value - 1, and Bits keeps the low s bits. Example: -3
          // in category 2 writes 00, and +3 writes 11.
          if (s != 0) w.Bits(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), s);
          int run = 0;
          for (int k = 1; k < 64; ++k) {
            const int32_t v = q[k];
            if (v == 0) {
              ++run;
              continue;
            }
            while (run > 15) {
              w.Bits(ac.code[0xF0], ac.length[0xF0]);
              run -= 16;
            }
            s = Category(v);
            const int symbol = (run << 4) | s;
            w.Bits(ac.code[symbol], ac.length[symbol]);
            w.Bits(static_cast<uint32_t>(v < 0 ? v - 1 : v), s);
            run = 0;
          }
          if (run > 0) w.Bits(ac.code[0], ac.length[0]);
        }
      }
    }
    // Align pads the last byte with 1 bits so that EOI starts on a byte boundary.
    w.Align();
    w.Marker(0xD9);
  } catch (const std::bad_alloc&) {
    // The partial stream is discarded, so kNoMemory never leaves half a JPEG in *out.
    out->clear();
    return CodecStatus::kNoMemory;
  }
  return CodecStatus::kOk;
}

}  // namespace zd::codec
