// kernel/filters/jpeg/jpeg_dct.cc: sequential DCT decoding (ITU T.81 Annex F).
#include "kernel/filters/jpeg/jpeg_dct.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kernel/filters/jpeg/jpeg_huffman.h"
#include "kernel/filters/jpeg/jpeg_markers.h"

namespace zd::codec {
namespace {

using detail::BitReader;
using detail::HuffmanTable;
using detail::JpegScan;
using detail::JpegState;

// T.81 Figure A.6, with spare entries so a run past 63 lands harmlessly in 64.
constexpr uint8_t kNatural[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};

// cos((2x + 1) u pi / 16) scaled by C(u)/2 (T.81 A.3.3), times sqrt(8) so
// the DC weight is exactly 1: the two passes' 1/8 is then applied once, and
// a flat block lands on the exact halves the IJG code rounds up.
struct IdctTable {
  // Indexed c[sample position][frequency]; one table serves both passes, since the column pass and
  // the row pass are the same 8-point sum over frequencies.
  float c[8][8];
  IdctTable() {
    const double pi = 3.14159265358979323846;
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u)
        c[x][u] = u == 0 ? 1.0f : static_cast<float>(std::sqrt(2.0) * std::cos((2 * x + 1) * u * pi / 16));
  }
};
// Built once at static initialisation and only read afterwards, so concurrent decodes can share
// it.
const IdctTable kIdct;

// Inverse DCT of one block into samples, level-shifted and clamped to the precision.
void InverseDct(const int32_t* coef, uint16_t* dst, size_t stride, int32_t center, int32_t maxValue) {
  // Result of the column pass, row-major: tmp[8 * y + u] holds column u's 1-D inverse at row y,
  // which the row pass then reads as one contiguous row.
  float tmp[64];
  for (int u = 0; u < 8; ++u) {  // columns: over v for each row y
    const int32_t* col = coef + u;
    // A column whose AC terms are all zero inverts to its DC value in every row, because c[y][0]
    // is 1 for every y. Quantised blocks often have many such columns, so this skips eight 8-term
    // sums.
    bool zero = true;
    for (int v = 1; v < 8; ++v) zero = zero && col[8 * v] == 0;
    if (zero) {
      const float dc = static_cast<float>(col[0]);
      for (int y = 0; y < 8; ++y) tmp[8 * y + u] = dc;
      continue;
    }
    for (int y = 0; y < 8; ++y) {
      float s = 0;
      // Sums column u's coefficients, stored in natural order at col[8 * v], against the basis for
      // output row y.
      for (int v = 0; v < 8; ++v) s += kIdct.c[y][v] * static_cast<float>(col[8 * v]);
      tmp[8 * y + u] = s;
    }
  }
  for (int y = 0; y < 8; ++y) {
    const float* row = tmp + 8 * y;
    for (int x = 0; x < 8; ++x) {
      float s = 0;
      // Both passes carry the sqrt(8) factor, so s is 8 times the T.81 value and the 0.125 removes
      // it. Example: a block with only a dequantised DC of 4 gives s = 4 at every position, 4 *
      // 0.125 = 0.5, and floor(1.0) = 1, so every sample is center + 1 (129 at 8 bits).
      for (int u = 0; u < 8; ++u) s += kIdct.c[x][u] * row[u];
      // Halves round up, as the IJG integer IDCT every peer runs rounds them.
      int32_t v = static_cast<int32_t>(std::floor(s * 0.125f + 0.5f)) + center;
      // Ringing and quantisation error can push a sample outside the precision's range, so it is
      // clamped to 0..maxValue; stride places the 8x8 block inside a wider plane.
      dst[y * stride + x] = static_cast<uint16_t>(std::clamp(v, 0, maxValue));
    }
  }
}

// One component's samples, sized to whole MCUs of its blocks, so blocks past the image edge still
// have room; only the first width x height samples reach the output.
struct Plane {
  std::vector<uint16_t> samples;
  size_t stride = 0;   // blocks across * 8
  // Rounded up per A.1.1. Example: 100 columns, hMax 2, h 1 gives (100 + 1) / 2 = 50.
  uint32_t width = 0;  // samples of the component in the image (T.81 A.1.1)
  uint32_t height = 0;
  // These can be fewer than the MCU grid gives. Example: a luma width of 100 has 13 blocks across
  // alone, but 7 MCUs of h 2 hold 14.
  uint32_t blocksAcross = 0;  // of a one-component scan
  uint32_t blocksDown = 0;
};

// Per-frame geometry is set once, at the first scan, and planes collects every scan's blocks.
// state is shared with the segment reader, so tables defined between scans apply to the next scan.
struct Decoder {
  const uint8_t* data;
  size_t size;
  JpegState& state;
  Plane planes[4];
  int hMax = 1, vMax = 1;
  uint32_t mcusAcross = 0, mcusDown = 0;
  // 8-bit defaults; both are reset from the frame's precision before the first scan (12 bits: 2048
  // and 4095).
  int32_t center = 128, maxValue = 255;

  // Decodes one block per T.81 F.2.2: the DC difference is added to the component's running
  // predictor, and AC run/size symbols fill coef in natural order, already dequantised. Returns
  // false when a code cannot be decoded.
  bool DecodeBlock(BitReader& bits, const HuffmanTable& dc, const HuffmanTable& ac, const uint16_t* quant,
                   int32_t& predictor, int32_t* coef) {
    // coef needs 65 entries; all are cleared so coefficients the stream skips stay zero.
    std::memset(coef, 0, 65 * sizeof(int32_t));
    int32_t diff;
    if (!bits.DecodeDifference(dc, diff)) return false;
    predictor += diff;
    coef[0] = predictor * quant[0];
    for (int k = 1; k < 64;) {
      bits.Fill();
      const int rs = bits.Decode(ac);
      if (rs < 0) return false;
      const int r = rs >> 4;
      const int s = rs & 15;
      // With size 0, run 15 is ZRL, sixteen zeros; any other run ends the block as EOB.
      if (s == 0) {
        if (r != 15) break;
        k += 16;
        continue;
      }
      k += r;
      // A bad run can carry k past 63 (at most 78 here); the spare kNatural entries map it to 64,
      // so the value's bits are still read but nothing is stored. Example: k 60 plus run 15 gives
      // 75, and kNatural[75] is 64.
      const int z = kNatural[std::min(k, 79)];
      const int32_t value = detail::Extend(bits.Get(s), s);
      if (z < 64) coef[z] = value * quant[z];
      ++k;
    }
    return true;
  }

  // pos comes in at the first entropy-coded byte and, on success, leaves at EndPosition(). Each
  // block is inverse-transformed straight into its plane as soon as it is decoded.
  CodecStatus DecodeScan(size_t& pos, const JpegScan& scan) {
    const HuffmanTable* dc[4];
    const HuffmanTable* ac[4];
    const uint16_t* quant[4];
    for (int i = 0; i < scan.componentCount; ++i) {
      const detail::JpegScanComponent& sc = scan.components[i];
      dc[i] = &state.dc[sc.dcTable];
      ac[i] = &state.ac[sc.acTable];
      const int tq = state.frame.components[sc.index].tq;
      // A scan that refers to an undefined DC, AC or quantisation table is rejected before any
      // data is read.
      if (!dc[i]->defined || !ac[i]->defined || !state.quantDefined[tq]) return CodecStatus::kMalformed;
      quant[i] = state.quant[tq];
    }
    // One component alone: its own blocks in raster order (T.81 A.2.2);
    // several: MCUs of H x V blocks of each (A.2.3).
    uint32_t across, down;
    // A single-component scan walks its own block grid; several components walk the MCU grid, so
    // the same component can have different block counts in the two cases.
    if (scan.componentCount == 1) {
      across = planes[scan.components[0].index].blocksAcross;
      down = planes[scan.components[0].index].blocksDown;
    } else {
      across = mcusAcross;
      down = mcusDown;
    }
    // Widened to 64 bits so that the product of block or MCU counts cannot wrap.
    const uint64_t total = uint64_t{across} * down;
    BitReader bits(data, size, pos);
    // Every predictor starts at zero at the start of a scan and again after each restart marker.
    int32_t predictors[4] = {};
    alignas(16) int32_t coef[65];
    int nextRestart = 0;
    uint64_t inInterval = 0;
    for (uint64_t mcu = 0; mcu < total; ++mcu) {
      // Every restartInterval MCUs the reader must find the expected RST marker, whose number
      // cycles 0 to 7. Example: interval 4 expects RST0 before MCU 4, RST1 before MCU 8, and RST0
      // again after RST7.
      if (state.restartInterval != 0 && inInterval == state.restartInterval) {
        if (!bits.Restart(nextRestart)) return CodecStatus::kMalformed;
        nextRestart = (nextRestart + 1) & 7;
        inInterval = 0;
        std::fill(predictors, predictors + 4, 0);
      }
      ++inInterval;
      const uint32_t mx = static_cast<uint32_t>(mcu % across);
      const uint32_t my = static_cast<uint32_t>(mcu / across);
      for (int i = 0; i < scan.componentCount; ++i) {
        const int index = scan.components[i].index;
        Plane& plane = planes[index];
        const detail::JpegComponent& comp = state.frame.components[index];
        // A non-interleaved scan's unit is one block; an interleaved MCU holds h x v blocks of the
        // component, row by row.
        const int bh = scan.componentCount == 1 ? 1 : comp.h;
        const int bv = scan.componentCount == 1 ? 1 : comp.v;
        for (int by = 0; by < bv; ++by) {
          for (int bx = 0; bx < bh; ++bx) {
            if (!DecodeBlock(bits, *dc[i], *ac[i], quant[i], predictors[i], coef)) {
              // kTruncated only when the reader both ran past the data and stopped at its end; any
              // other failure is kMalformed.
              return bits.Overrun() && bits.StoppedAtEnd() ? CodecStatus::kTruncated : CodecStatus::kMalformed;
            }
            // Example: MCU column 3, h 2, second block: x = (3 * 2 + 1) * 8 = 56.
            const size_t x = (size_t{mx} * bh + bx) * 8;
            const size_t y = (size_t{my} * bv + by) * 8;
            InverseDct(coef, plane.samples.data() + y * plane.stride + x, plane.stride, center, maxValue);
          }
        }
      }
      // Checked after each MCU, so a stream that runs out mid-scan returns here with the blocks
      // already decoded kept in the planes.
      if (bits.Overrun()) return bits.StoppedAtEnd() ? CodecStatus::kTruncated : CodecStatus::kMalformed;
    }
    pos = bits.EndPosition();
    return CodecStatus::kOk;
  }
};

// The IJG triangle filter for chroma halved across ("h2v1") and both ways
// ("h2v2"): each output sample weighs its nearer input 3:1 against the next.
void UpsampleRowH2(const uint16_t* in, uint32_t width, uint16_t* out) {
  // One input sample yields two equal outputs.
  if (width == 1) {
    out[0] = out[1] = in[0];
    return;
  }
  out[0] = in[0];
  // Biases alternate, +2 for odd outputs and +1 for even ones. Example: input {100, 200} gives
  // 100, (300 + 200 + 2) >> 2 = 125, (600 + 100 + 1) >> 2 = 175, 200.
  out[1] = static_cast<uint16_t>((in[0] * 3 + in[1] + 2) >> 2);
  for (uint32_t c = 1; c + 1 < width; ++c) {
    out[2 * c] = static_cast<uint16_t>((in[c] * 3 + in[c - 1] + 1) >> 2);
    out[2 * c + 1] = static_cast<uint16_t>((in[c] * 3 + in[c + 1] + 2) >> 2);
  }
  const uint32_t c = width - 1;
  out[2 * c] = static_cast<uint16_t>((in[c] * 3 + in[c - 1] + 1) >> 2);
  out[2 * c + 1] = in[c];
}

// near is the vertically adjacent row; sum blends rows 3:1, the outputs blend columns 3:1, and the
// weights total 16 before the shift by 4. Example: width 1, in 100, near 60: sum is 360 and (1440
// + 8) >> 4 = 90.
void UpsampleRowH2V2(const uint16_t* in, const uint16_t* near, uint32_t width, uint16_t* out) {
  auto sum = [&](uint32_t c) { return int32_t{in[c]} * 3 + near[c]; };
  if (width == 1) {
    out[0] = out[1] = static_cast<uint16_t>((sum(0) * 4 + 8) >> 4);
    return;
  }
  // last starts equal to cur, so the left edge repeats its own sample.
  int32_t last = sum(0), cur = sum(0), next = sum(1);
  out[0] = static_cast<uint16_t>((cur * 4 + 8) >> 4);
  out[1] = static_cast<uint16_t>((cur * 3 + next + 7) >> 4);
  for (uint32_t c = 1; c < width; ++c) {
    last = cur;
    cur = next;
    // Past the right edge next repeats cur.
    next = c + 1 < width ? sum(c + 1) : cur;
    out[2 * c] = static_cast<uint16_t>((cur * 3 + last + 8) >> 4);
    out[2 * c + 1] = c + 1 < width ? static_cast<uint16_t>((cur * 3 + next + 7) >> 4)
                                   : static_cast<uint16_t>((cur * 4 + 7) >> 4);
  }
}

}  // namespace

// Reads segments until each scan, decodes the scans into planes, and after the loop writes every
// plane to out, upsampled and arranged by layout.planar. Once the frame is set up, output is
// written even when a later scan failed.
CodecStatus DecodeJpegDct(std::span<const uint8_t> in, const FrameLayout& layout, std::span<uint8_t> out,
                          JpegColour* colour) {
  if (const CodecStatus prepared = detail::PrepareOutput(layout, out); prepared != CodecStatus::kOk) return prepared;
  const uint8_t* data = in.data();
  const size_t size = in.size();
  CodecStatus status = detail::ReadStart(data, size);
  if (status != CodecStatus::kOk) return status;
  // JpegState is allocated without exceptions; failure gives kNoMemory.
  std::unique_ptr<JpegState> state(new (std::nothrow) JpegState);
  if (!state) return CodecStatus::kNoMemory;
  Decoder decoder{data, size, *state, {}};
  // Reading resumes after the stream's first two bytes, which ReadStart has examined.
  size_t pos = 2;
  int marker = 0;
  // Records which components some scan reached, so a frame that never codes a component is not
  // reported as kOk.
  bool decoded[4] = {};
  bool frameReady = false;
  bool anyScan = false;
  CodecStatus scanStatus = CodecStatus::kOk;  // of the last scan decoded
  const detail::JpegFrame& frame = state->frame;
  while (true) {
    status = detail::ReadSegments(data, size, pos, *state, marker);
    if (status != CodecStatus::kOk) break;
    if (marker == 0xD9) break;
    // A DNL segment gives the line count; it must equal layout.rows.
    if (marker == 0xDC) {
      status = detail::ReadLineCount(data, size, pos, *state);
      if (status != CodecStatus::kOk) return status;
      if (frame.lines != layout.rows) return CodecStatus::kMismatch;
      continue;
    }
    if (marker != 0xDA) return CodecStatus::kMalformed;
    if (frame.process < 0) return CodecStatus::kMalformed;
    if (frame.process == 3) return CodecStatus::kUnsupported;
    // Geometry and planes are set up only once, at the first scan; later scans decode into the
    // same planes.
    if (!frameReady) {
      if (frame.precision != 8 && frame.precision != 12) return CodecStatus::kMalformed;
      if (frame.process == 0 && frame.precision != 8) return CodecStatus::kMalformed;
      // A frame line count of 0 is accepted because a DNL segment may supply it later.
      if (frame.samplesPerLine != layout.columns || (frame.lines != 0 && frame.lines != layout.rows) ||
          frame.componentCount != layout.samplesPerPixel || frame.precision > layout.bitsAllocated)
        return CodecStatus::kMismatch;
      Decoder& d = decoder;
      d.center = 1 << (frame.precision - 1);
      d.maxValue = (1 << frame.precision) - 1;
      for (int c = 0; c < frame.componentCount; ++c) {
        d.hMax = std::max<int>(d.hMax, frame.components[c].h);
        d.vMax = std::max<int>(d.vMax, frame.components[c].v);
      }
      for (int c = 0; c < frame.componentCount; ++c) {
        // Ratios that are not whole numbers, such as h 3 against hMax 2, are refused.
        if (d.hMax % frame.components[c].h != 0 || d.vMax % frame.components[c].v != 0)
          return CodecStatus::kUnsupported;
      }
      const uint32_t rows = layout.rows;
      // Example: 100 columns with hMax 2 give (100 + 15) / 16 = 7 MCUs across.
      d.mcusAcross = (layout.columns + 8 * d.hMax - 1) / (8 * d.hMax);
      d.mcusDown = (rows + 8 * d.vMax - 1) / (8 * d.vMax);
      for (int c = 0; c < frame.componentCount; ++c) {
        Plane& p = d.planes[c];
        const detail::JpegComponent& comp = frame.components[c];
        p.width = static_cast<uint32_t>((uint64_t{layout.columns} * comp.h + d.hMax - 1) / d.hMax);
        p.height = static_cast<uint32_t>((uint64_t{rows} * comp.v + d.vMax - 1) / d.vMax);
        p.blocksAcross = (p.width + 7) / 8;
        p.blocksDown = (p.height + 7) / 8;
        p.stride = size_t{d.mcusAcross} * comp.h * 8;
        try {
          // Zero-filled, so the parts of a component no scan reaches come out as 0.
          p.samples.assign(p.stride * d.mcusDown * comp.v * 8, 0);
        } catch (const std::bad_alloc&) {
          return CodecStatus::kNoMemory;
        }
      }
      frameReady = true;
    }
    JpegScan scan;
    status = detail::ReadScanHeader(data, size, pos, *state, scan);
    if (status != CodecStatus::kOk) return status;
    // Ss, Se, Ah and Al mean nothing to a sequential scan; some encoders
    // write Se 0, and the IJG code decodes such scans with a warning.
    for (int i = 0; i < scan.componentCount; ++i)
      if (scan.componentCount > 1 && frame.components[scan.components[i].index].h *
                                             frame.components[scan.components[i].index].v > 10)
        return CodecStatus::kMalformed;  // T.81 B.2.3: at most 10 blocks in an MCU
    anyScan = true;
    scanStatus = decoder.DecodeScan(pos, scan);
    // Components are marked even when their scan fails, so the later check does not also report
    // them as missing.
    for (int i = 0; i < scan.componentCount; ++i) decoded[scan.components[i].index] = true;
    if (scanStatus != CodecStatus::kOk) break;
  }
  // No scan was reached: a clean read gives kMalformed, otherwise the reader's own status is
  // returned.
  if (!frameReady) {
    if (frame.process == 3) return CodecStatus::kUnsupported;
    return status == CodecStatus::kOk ? CodecStatus::kMalformed : status;
  }
  // Segments after the scans that cannot be read end the frame; what the
  // scans gave still goes out. Running out of data after the last scan is
  // only a missing EOI, which peers accept.
  if (!anyScan && status != CodecStatus::kOk) return status;
  // Planes to the output, upsampled to the frame's size.
  const bool wide = layout.bitsAllocated == 16;
  const size_t pixels = size_t{layout.rows} * layout.columns;
  // Twice the widest plane row plus spare room, enough for both upsampled and replicated rows.
  std::vector<uint16_t> line(size_t{decoder.mcusAcross} * decoder.hMax * 8 * 2 + 16);
  for (int c = 0; c < frame.componentCount; ++c) {
    const Plane& p = decoder.planes[c];
    // Example: 4:2:0 chroma has fx = fy = 2; full-resolution components have 1 and are copied
    // unchanged.
    const int fx = decoder.hMax / frame.components[c].h;
    const int fy = decoder.vMax / frame.components[c].v;
    for (uint32_t y = 0; y < layout.rows; ++y) {
      const uint32_t sy = y / fy;
      const uint16_t* row = p.samples.data() + sy * p.stride;
      const uint16_t* src = row;
      if (fx == 2 && fy == 2) {
        // Output rows 2r and 2r+1 blend row r with the row above and below, edges repeated.
        const uint32_t nearRow = (y & 1) ? std::min(sy + 1, p.height - 1) : (sy == 0 ? 0 : sy - 1);
        UpsampleRowH2V2(row, p.samples.data() + nearRow * p.stride, p.width, line.data());
        src = line.data();
      } else if (fx == 2 && fy == 1) {
        UpsampleRowH2(row, p.width, line.data());
        src = line.data();
      } else if (fx != 1) {
        // Other whole ratios repeat each sample fx times across; rows repeat through sy.
        for (uint32_t x = 0; x < layout.columns; ++x) line[x] = row[x / fx];
        src = line.data();
      }
      // Example: interleaved RGB, 10 columns, y 1, component 2 starts at 1 * 10 * 3 + 2 = 32.
      const size_t first = layout.planar ? c * pixels + size_t{y} * layout.columns
                                         : size_t{y} * layout.columns * layout.samplesPerPixel + c;
      const size_t step = layout.planar ? 1 : layout.samplesPerPixel;
      if (wide) {
        // 16-bit cells are written little endian, low byte first.
        uint8_t* o = out.data() + 2 * first;
        for (uint32_t x = 0; x < layout.columns; ++x, o += 2 * step) {
          o[0] = static_cast<uint8_t>(src[x]);
          o[1] = static_cast<uint8_t>(src[x] >> 8);
        }
      } else {
        uint8_t* o = out.data() + first;
        for (uint32_t x = 0; x < layout.columns; ++x, o += step) *o = static_cast<uint8_t>(src[x]);
      }
    }
  }
  // Filled even when a status other than kOk follows, since the planes were still written.
  if (colour) {
    colour->components = frame.componentCount;
    const bool idsRgb = frame.componentCount == 3 && frame.components[0].id == 'R' &&
                        frame.components[1].id == 'G' && frame.components[2].id == 'B';
    colour->rgb = frame.componentCount == 3 &&
                  ((state->adobe && state->adobeTransform == 0) || (!state->adobe && !state->jfif && idsRgb));
  }
  // A failed scan's status comes first; then a component no scan covered; a kTruncated from
  // reading segments after the scans ends as kOk.
  if (scanStatus != CodecStatus::kOk) return scanStatus;
  for (int c = 0; c < frame.componentCount; ++c)
    if (!decoded[c]) return status == CodecStatus::kOk ? CodecStatus::kMalformed : CodecStatus::kTruncated;
  return status == CodecStatus::kTruncated ? CodecStatus::kOk : status;
}

}  // namespace zd::codec
