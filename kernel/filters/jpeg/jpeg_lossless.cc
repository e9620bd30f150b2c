// kernel/filters/jpeg/jpeg_lossless.cc: JPEG lossless decoding (ITU T.81 Annex H).
#include "kernel/filters/jpeg/jpeg_lossless.h"

#include <algorithm>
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

// T.81 Table H.1; Ra left, Rb above, Rc above left. The shifts are arithmetic,
// as in the IJG lossless code every DICOM peer decodes with.
template <int kSelection>
inline int32_t Predict(int32_t ra, int32_t rb, int32_t rc) {
  // Each selection is its own instantiation, so DecodeLine's inner loop has no switch on the
  // predictor.
  if constexpr (kSelection == 1) return ra;
  if constexpr (kSelection == 2) return rb;
  if constexpr (kSelection == 3) return rc;
  if constexpr (kSelection == 4) return ra + rb - rc;
  // Example: Ra 100, Rb 90, Rc 95 gives 100 + (-5 >> 1) = 100 - 3 = 97 with the arithmetic shift.
  if constexpr (kSelection == 5) return ra + ((rb - rc) >> 1);
  if constexpr (kSelection == 6) return rb + ((ra - rc) >> 1);
  return (ra + rb) >> 1;
}

inline bool DecodeDifference(BitReader& bits, const HuffmanTable& table, int32_t& diff) {
  return bits.DecodeDifference(table, diff);
}

// Where decoded rows go in the caller's frame: sample width, planar configuration and the scan's
// point transform.
struct Output {
  uint8_t* data;
  uint32_t rows;
  uint32_t columns;
  int samples;
  bool wide;
  bool planar;
  int pointTransform;

  void WriteRow(int component, uint32_t y, const int32_t* values) const {
    const size_t pixels = size_t{rows} * columns;
    // Planar puts each component's plane after the previous one; interleaved puts a pixel's
    // samples side by side. Example: 3 columns and 3 samples interleaved, component 1 of row 1
    // starts at cell 10 and steps by 3.
    const size_t first = planar ? component * pixels + size_t{y} * columns
                                : (size_t{y} * columns) * samples + component;
    const size_t step = planar ? 1 : samples;
    if (wide) {
      uint8_t* p = data + 2 * first;
      for (uint32_t x = 0; x < columns; ++x, p += 2 * step) {
        // The shift restores the point transform's dropped low bits as zeros; the mask keeps the
        // cell to 16 bits, written little endian.
        const uint32_t v = (static_cast<uint32_t>(values[x]) << pointTransform) & 0xFFFF;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
      }
    } else {
      uint8_t* p = data + first;
      for (uint32_t x = 0; x < columns; ++x, p += step)
        *p = static_cast<uint8_t>(static_cast<uint32_t>(values[x]) << pointTransform);
    }
  }
};

// One line of a one-component scan. `first` marks the first line of the scan
// or of a restart interval, predicted from the left only (T.81 H.1.2.1).
template <int kSelection>
bool DecodeLine(BitReader& bits, const HuffmanTable& table, const int32_t* prev, int32_t* cur,
                uint32_t columns, bool first, int32_t initial) {
  int32_t diff;
  if (!DecodeDifference(bits, table, diff)) return false;
  // A later line's first column is predicted from the sample above, the first line's from
  // `initial`; every value is kept modulo 2^16.
  cur[0] = ((first ? initial : prev[0]) + diff) & 0xFFFF;
  if (first) {
    for (uint32_t x = 1; x < columns; ++x) {
      if (!DecodeDifference(bits, table, diff)) return false;
      cur[x] = (cur[x - 1] + diff) & 0xFFFF;
    }
  } else {
    for (uint32_t x = 1; x < columns; ++x) {
      if (!DecodeDifference(bits, table, diff)) return false;
      cur[x] = (Predict<kSelection>(cur[x - 1], prev[x], prev[x - 1]) + diff) & 0xFFFF;
    }
  }
  return true;
}

using LineDecoder = bool (*)(BitReader&, const HuffmanTable&, const int32_t*, int32_t*, uint32_t, bool,
                             int32_t);
// Indexed by selection value; entry 0 is never called, since DecodeScan rejects a selection below
// 1 first.
constexpr LineDecoder kLineDecoders[8] = {nullptr,           DecodeLine<1>, DecodeLine<2>,
                                          DecodeLine<3>,     DecodeLine<4>, DecodeLine<5>,
                                          DecodeLine<6>,     DecodeLine<7>};

int32_t PredictAny(int selection, int32_t ra, int32_t rb, int32_t rc) {
  switch (selection) {
    case 1: return Predict<1>(ra, rb, rc);
    case 2: return Predict<2>(ra, rb, rc);
    case 3: return Predict<3>(ra, rb, rc);
    case 4: return Predict<4>(ra, rb, rc);
    case 5: return Predict<5>(ra, rb, rc);
    case 6: return Predict<6>(ra, rb, rc);
    default: return Predict<7>(ra, rb, rc);
  }
}

// One line of an interleaved scan: each MCU is one sample of every component.
bool DecodeInterleavedLine(BitReader& bits, const HuffmanTable* const* tables, int count,
                           int32_t* const* prev, int32_t* const* cur, uint32_t columns, bool first,
                           int32_t initial, int selection) {
  // Components go in scan order within each column, the order their differences are coded, each
  // with its own table and pair of lines.
  for (uint32_t x = 0; x < columns; ++x) {
    for (int c = 0; c < count; ++c) {
      int32_t diff;
      if (!DecodeDifference(bits, *tables[c], diff)) return false;
      int32_t predicted;
      // The same prediction rules as DecodeLine, chosen per sample through PredictAny.
      if (x == 0)
        predicted = first ? initial : prev[c][0];
      else if (first)
        predicted = cur[c][x - 1];
      else
        predicted = PredictAny(selection, cur[c][x - 1], prev[c][x], prev[c][x - 1]);
      cur[c][x] = (predicted + diff) & 0xFFFF;
    }
  }
  return true;
}

CodecStatus DecodeScan(const uint8_t* in, size_t size, size_t& pos, const JpegState& state,
                       const JpegScan& scan, const Output& output, bool decoded[4]) {
  const detail::JpegFrame& frame = state.frame;
  // Ss is the predictor selection and Al the point transform, which must leave at least one bit so
  // `initial` below has a non-negative shift.
  if (scan.ss < 1 || scan.ss > 7 || scan.al >= frame.precision) return CodecStatus::kMalformed;
  int hMax = 1, vMax = 1;
  for (int c = 0; c < frame.componentCount; ++c) {
    hMax = std::max<int>(hMax, frame.components[c].h);
    vMax = std::max<int>(vMax, frame.components[c].v);
  }
  const HuffmanTable* tables[4];
  for (int i = 0; i < scan.componentCount; ++i) {
    const detail::JpegComponent& comp = frame.components[scan.components[i].index];
    // Subsampled components would not fill the caller's frame; interleaved
    // MCUs of more than one sample per component are not met in DICOM.
    if (comp.h != hMax || comp.v != vMax) return CodecStatus::kUnsupported;
    if (scan.componentCount > 1 && (comp.h != 1 || comp.v != 1)) return CodecStatus::kUnsupported;
    // A component decoded by an earlier scan of this frame makes the stream malformed.
    if (decoded[scan.components[i].index]) return CodecStatus::kMalformed;
    // Lossless differences use the table named by the DC selector.
    tables[i] = &state.dc[scan.components[i].dcTable];
    if (!tables[i]->defined) return CodecStatus::kMalformed;
  }
  const uint32_t columns = output.columns;
  const uint32_t rows = output.rows;
  // Restart intervals count MCUs; we take whole lines, as the IJG code does.
  uint32_t linesPerInterval = 0;
  if (state.restartInterval != 0) {
    // Example: 512 columns and an interval of 1024 MCUs restart every 2 lines; an interval of 700
    // gives kUnsupported.
    if (state.restartInterval % columns != 0) return CodecStatus::kUnsupported;
    linesPerInterval = state.restartInterval / columns;
  }
  const int count = scan.componentCount;
  std::vector<int32_t> lines;
  try {
    // Two lines per component, previous and current, swapped after each line instead of copied.
    lines.resize(size_t{2} * count * columns);
  } catch (const std::bad_alloc&) {
    return CodecStatus::kNoMemory;
  }
  int32_t* prev[4];
  int32_t* cur[4];
  for (int c = 0; c < count; ++c) {
    prev[c] = lines.data() + size_t(2 * c) * columns;
    cur[c] = prev[c] + columns;
  }
  // The first sample's prediction, 2^(P - Pt - 1): 2048 for 12-bit precision with no point
  // transform.
  const int32_t initial = 1 << (frame.precision - scan.al - 1);
  BitReader bits(in, size, pos);
  const LineDecoder decodeLine = kLineDecoders[scan.ss];
  int nextRestart = 0;
  uint32_t linesInInterval = 0;
  for (uint32_t y = 0; y < rows; ++y) {
    bool first = y == 0;
    // At each interval boundary the reader must find RST0..RST7 in turn, and prediction starts
    // over as on a first line.
    if (linesPerInterval != 0 && linesInInterval == linesPerInterval) {
      if (!bits.Restart(nextRestart)) return CodecStatus::kMalformed;
      nextRestart = (nextRestart + 1) & 7;
      linesInInterval = 0;
      first = true;
    }
    ++linesInInterval;
    bool ok;
    if (count == 1)
      ok = decodeLine(bits, *tables[0], prev[0], cur[0], columns, first, initial);
    else
      ok = DecodeInterleavedLine(bits, tables, count, prev, cur, columns, first, initial, scan.ss);
    // Overrun goes before the decode result: a failure in zero bits fed past the data is a cut
    // stream, not damage. The line in progress is not written; earlier lines already are.
    if (bits.Overrun()) return bits.StoppedAtEnd() ? CodecStatus::kTruncated : CodecStatus::kMalformed;
    if (!ok) return CodecStatus::kMalformed;
    for (int c = 0; c < count; ++c) {
      output.WriteRow(scan.components[c].index, y, cur[c]);
      std::swap(prev[c], cur[c]);
    }
  }
  // Marked only after every row, so a failed scan leaves its components unmarked.
  for (int c = 0; c < count; ++c) decoded[scan.components[c].index] = true;
  // The next segment read starts at the marker that ended the entropy data.
  pos = bits.EndPosition();
  return CodecStatus::kOk;
}

}  // namespace

// Reads segments until EOI or a failure, checks the frame against the layout at its first scan and
// decodes each scan into `out`; a frame of another process gives kUnsupported.
CodecStatus DecodeJpegLossless(std::span<const uint8_t> in, const FrameLayout& layout,
                               std::span<uint8_t> out) {
  if (const CodecStatus prepared = detail::PrepareOutput(layout, out); prepared != CodecStatus::kOk) return prepared;
  const uint8_t* data = in.data();
  const size_t size = in.size();
  CodecStatus status = detail::ReadStart(data, size);
  if (status != CodecStatus::kOk) return status;

  // The tables are large: keep them off the stack.
  std::unique_ptr<JpegState> state(new (std::nothrow) JpegState);
  if (!state) return CodecStatus::kNoMemory;
  size_t pos = 2;
  int marker = 0;
  bool decoded[4] = {};
  bool frameChecked = false;
  while (true) {
    status = detail::ReadSegments(data, size, pos, *state, marker);
    if (status != CodecStatus::kOk) break;
    if (marker == 0xD9) break;
    // A DNL segment gives the line count, which must equal the layout's rows.
    if (marker == 0xDC) {
      status = detail::ReadLineCount(data, size, pos, *state);
      if (status != CodecStatus::kOk) return status;
      if (state->frame.lines != layout.rows) return CodecStatus::kMismatch;
      continue;
    }
    if (marker != 0xDA) return CodecStatus::kMalformed;  // a second frame header
    const detail::JpegFrame& frame = state->frame;
    if (frame.process < 0) return CodecStatus::kMalformed;
    // Only process value 3 is decoded here; 7, 11, 15 and the DCT processes give kUnsupported.
    if (frame.process != 3) return CodecStatus::kUnsupported;
    if (!frameChecked) {
      if (frame.precision < 2 || frame.precision > 16) return CodecStatus::kMalformed;
      if (frame.samplesPerLine != layout.columns || (frame.lines != 0 && frame.lines != layout.rows) ||
          frame.componentCount != layout.samplesPerPixel || frame.precision > layout.bitsAllocated)
        return CodecStatus::kMismatch;
      frameChecked = true;
    }
    JpegScan scan;
    status = detail::ReadScanHeader(data, size, pos, *state, scan);
    if (status != CodecStatus::kOk) return status;
    // Built per scan because the point transform is that scan's Al.
    const Output output{out.data(),        layout.rows,   layout.columns, layout.samplesPerPixel,
                        layout.bitsAllocated == 16, layout.planar, scan.al};
    status = DecodeScan(data, size, pos, *state, scan, output, decoded);
    if (status != CodecStatus::kOk) return status;
  }
  // No scan was reached: a frame header of another process still reports kUnsupported; otherwise
  // the read's failure, or kMalformed for a clean end.
  if (!frameChecked) {
    if (state->frame.process >= 0 && state->frame.process != 3) return CodecStatus::kUnsupported;
    return status == CodecStatus::kOk ? CodecStatus::kMalformed : status;
  }
  // A stream that ends without EOI after its last scan is decoded all the same, as peers do.
  for (int c = 0; c < layout.samplesPerPixel; ++c)
    if (!decoded[c]) return status == CodecStatus::kOk ? CodecStatus::kMalformed : CodecStatus::kTruncated;
  // A component left undecoded has already given kMalformed at a clean end and kTruncated
  // otherwise; once all are decoded, a read that stopped on a cut stream still counts as success.
  return status == CodecStatus::kTruncated || status == CodecStatus::kOk ? CodecStatus::kOk : status;
}

}  // namespace zd::codec
