// kernel/filters/jpeg/jpeg_markers.cc: marker segment parsing (ITU T.81 B.2).
#include "kernel/filters/jpeg/jpeg_markers.h"

#include <cstring>

namespace zd::codec::detail {
namespace {

// Segment lengths and header fields are big-endian 16-bit words; the bytes 0x01 0x02 load as 258.
inline uint32_t Load16Be(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// A DHT body may hold several tables back to back, each a class/destination byte, 16 counts of
// codes per length 1 to 16, then the symbols; each replaces whatever the same slot of state.dc or
// state.ac held before, so a later segment overrides an earlier one.
CodecStatus ReadHuffmanTables(const uint8_t* p, size_t length, JpegState& state) {
  size_t i = 0;
  while (i < length) {
    // 17 is the class/destination byte plus the 16 counts; fewer bytes left means a cut table.
    if (length - i < 17) return CodecStatus::kMalformed;
    const int tc = p[i] >> 4;
    const int th = p[i] & 0x0F;
    if (tc > 1 || th > 3) return CodecStatus::kMalformed;
    int total = 0;
    for (int k = 0; k < 16; ++k) total += p[i + 1 + k];
    // A table has at most 256 symbols, and total is checked against the bytes left so the symbol
    // list never reads past the segment; counts summing to 12 need 29 bytes from i.
    if (total > 256 || length - i - 17 < static_cast<size_t>(total)) return CodecStatus::kMalformed;
    // Class 0 holds the DC tables, which lossless scans also code with; class 1 the AC tables.
    HuffmanTable& table = tc == 0 ? state.dc[th] : state.ac[th];
    if (!BuildHuffmanTable(p + i + 1, p + i + 17, total, table)) return CodecStatus::kMalformed;
    // Moves to the next table of the segment; the checks above keep i within length, so the loop
    // ends exactly at the segment's end.
    i += 17 + static_cast<size_t>(total);
  }
  return CodecStatus::kOk;
}

// T.81 Figure A.6: the zig-zag order of the 64 coefficients.
constexpr uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A DQT body holds one or more tables, each a precision/destination byte and 64 entries, 8-bit
// when Pq is 0 and 16-bit big-endian when 1, coded in zig-zag order and kept in natural order.
CodecStatus ReadQuantTables(const uint8_t* p, size_t length, JpegState& state) {
  size_t i = 0;
  while (i < length) {
    const int pq = p[i] >> 4;
    const int tq = p[i] & 0x0F;
    if (pq > 1 || tq > 3) return CodecStatus::kMalformed;
    // Pq 0 needs 1 + 64 = 65 bytes, Pq 1 needs 1 + 128 = 129.
    const size_t need = 1 + 64 * static_cast<size_t>(pq + 1);
    if (length - i < need) return CodecStatus::kMalformed;
    for (int k = 0; k < 64; ++k) {
      const uint16_t q = pq ? static_cast<uint16_t>(Load16Be(p + i + 1 + 2 * k)) : p[i + 1 + k];
      // kZigZag gives the natural row-major position of the k-th coded value; k 2 goes to index 8.
      state.quant[tq][kZigZag[k]] = q;
    }
    state.quantDefined[tq] = true;
    i += need;
  }
  return CodecStatus::kOk;
}

// Fills state.frame from an SOFn body: precision, lines, samples per line, component count, then 3
// bytes per component; once process is set, ReadSegments hands any later SOFn back to its caller
// instead of parsing it.
CodecStatus ReadFrameHeader(int marker, const uint8_t* p, size_t length, JpegState& state) {
  const int process = marker - 0xC0;
  // SOF5-7 are hierarchical, SOF9-15 arithmetic coded; SOF2 progressive.
  if (process == 2 || process > 3) return CodecStatus::kUnsupported;
  // The 6 fixed bytes come before the component list.
  if (length < 6) return CodecStatus::kMalformed;
  JpegFrame& f = state.frame;
  f.process = process;
  f.precision = p[0];
  // A line count of 0 is allowed here; ReadLineCount fills it from a DNL later.
  f.lines = Load16Be(p + 1);
  f.samplesPerLine = Load16Be(p + 3);
  f.componentCount = p[5];
  // The length is checked against the count before the loop reads any component.
  if (f.componentCount < 1 || length < 6 + 3 * static_cast<size_t>(f.componentCount))
    return CodecStatus::kMalformed;
  // JpegFrame has room for 4 components, so more are refused as unsupported rather than malformed.
  if (f.componentCount > 4) return CodecStatus::kUnsupported;
  if (f.samplesPerLine == 0) return CodecStatus::kMalformed;
  for (int c = 0; c < f.componentCount; ++c) {
    JpegComponent& comp = f.components[c];
    comp.id = p[6 + 3 * c];
    // High nibble is the horizontal sampling factor, low nibble the vertical, each 1 to 4.
    comp.h = p[7 + 3 * c] >> 4;
    comp.v = p[7 + 3 * c] & 0x0F;
    comp.tq = p[8 + 3 * c];
    if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4 || comp.tq > 3) return CodecStatus::kMalformed;
    // Ids must be unique because ReadScanHeader finds frame components by id.
    for (int d = 0; d < c; ++d)
      if (f.components[d].id == comp.id) return CodecStatus::kMalformed;
  }
  return CodecStatus::kOk;
}

}  // namespace

// The size check comes first, so a wrong-sized buffer gives kMismatch even when the bit depth is
// also refused.
CodecStatus PrepareOutput(const FrameLayout& layout, std::span<uint8_t> out) {
  if (out.size() != NativeFrameBytes(layout)) return CodecStatus::kMismatch;
  if (layout.bitsAllocated != 8 && layout.bitsAllocated != 16) return CodecStatus::kUnsupported;
  if (layout.rows == 0 || layout.columns == 0 || layout.samplesPerPixel < 1 || layout.samplesPerPixel > 4) {
    return CodecStatus::kMismatch;
  }
  std::memset(out.data(), 0, out.size());
  return CodecStatus::kOk;
}

CodecStatus ReadStart(const uint8_t* in, size_t size) {
  if (size < 2) return CodecStatus::kTruncated;
  // The SOI must be the first two bytes; no fill byte may precede it.
  if (in[0] != 0xFF || in[1] != 0xD8) return CodecStatus::kMalformed;
  return CodecStatus::kOk;
}

// On kOk pos is left at the 0xFF of the returned marker; each consumed segment advances it by 2 +
// length. Tables accumulate in state across calls, so calling again after a scan takes in any
// table changes before the next one.
CodecStatus ReadSegments(const uint8_t* in, size_t size, size_t& pos, JpegState& state, int& marker) {
  while (true) {
    // Fill bytes (0xFF) may precede a marker (T.81 B.1.1.2); anything else
    // between segments is tolerated as peers do, up to the next marker.
    while (pos < size && in[pos] != 0xFF) ++pos;
    while (pos + 1 < size && in[pos + 1] == 0xFF) ++pos;
    // Reaching the end with no complete marker, including a lone trailing 0xFF, counts as
    // truncated.
    if (pos + 1 >= size) return CodecStatus::kTruncated;
    const int m = in[pos + 1];
    // These markers have no length field: a stuffed 0x00, RST0-7, TEM and a repeated SOI; only
    // their 2 bytes are skipped.
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0x01 || m == 0xD8) {
      pos += 2;  // stray RSTn, TEM, SOI: no segment
      continue;
    }
    // DHT (C4), JPG (C8) and DAC (CC) share the C0-CF range but are not frame headers.
    const bool isFrame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    // The first frame header is parsed here; any later one is handed back once process is no
    // longer -1.
    if (m == 0xDA || m == 0xD9 || m == 0xDC || (isFrame && state.frame.process >= 0)) {
      marker = m;
      return CodecStatus::kOk;
    }
    // The marker and its 2-byte length must be present.
    if (pos + 4 > size) return CodecStatus::kTruncated;
    const size_t length = Load16Be(in + pos + 2);
    if (length < 2) return CodecStatus::kMalformed;
    // The length counts itself but not the marker, so the segment spans 2 + length bytes from pos;
    // a DRI of length 4 has a 2-byte body.
    if (size - pos - 2 < length) return CodecStatus::kTruncated;
    const uint8_t* body = in + pos + 4;
    const size_t bodyLength = length - 2;
    CodecStatus status = CodecStatus::kOk;
    if (isFrame) {
      status = ReadFrameHeader(m, body, bodyLength, state);
    } else if (m == 0xC4) {
      status = ReadHuffmanTables(body, bodyLength, state);
    } else if (m == 0xDB) {
      status = ReadQuantTables(body, bodyLength, state);
    } else if (m == 0xDD) {
      // DRI gives the number of MCUs between restart markers; 0 turns restarts off.
      if (bodyLength < 2) return CodecStatus::kMalformed;
      state.restartInterval = Load16Be(body);
    } else if (m == 0xCC) {
      return CodecStatus::kUnsupported;  // arithmetic conditioning: arithmetic coding
    } else if (m == 0xE0 && bodyLength >= 5 && std::memcmp(body, "JFIF\0", 5) == 0) {
      state.jfif = true;
    } else if (m == 0xEE && bodyLength >= 12 && std::memcmp(body, "Adobe", 5) == 0) {
      state.adobe = true;
      // The transform byte is at offset 11 of the APP14 body, after "Adobe", the version and two
      // flag words.
      state.adobeTransform = body[11];
    }
    // Other APPn, COM, DHP, EXP and JPG extensions carry nothing these decoders use.
    if (status != CodecStatus::kOk) return status;
    // A failing reader returns above before this, so pos then still points at the failed segment's
    // marker.
    pos += 2 + length;
  }
}

// pos must point at the SOS marker itself; the length word follows it.
CodecStatus ReadScanHeader(const uint8_t* in, size_t size, size_t& pos, const JpegState& state,
                           JpegScan& scan) {
  if (size - pos < 4) return CodecStatus::kTruncated;
  const size_t length = Load16Be(in + pos + 2);
  if (size - pos - 2 < length) return CodecStatus::kTruncated;
  const uint8_t* p = in + pos + 4;
  if (length < 3) return CodecStatus::kMalformed;
  scan = JpegScan{};
  scan.componentCount = p[0];
  // 2 length bytes, 1 count byte, 2 bytes per component and 3 trailing bytes give 6 + 2 * Ns; one
  // component needs length 8.
  if (scan.componentCount < 1 || scan.componentCount > 4 ||
      length != 6 + 2 * static_cast<size_t>(scan.componentCount))
    return CodecStatus::kMalformed;
  for (int i = 0; i < scan.componentCount; ++i) {
    const int id = p[1 + 2 * i];
    int index = -1;
    // A frame header must already be read: with componentCount 0 every id fails to match.
    for (int c = 0; c < state.frame.componentCount; ++c)
      if (state.frame.components[c].id == id) index = c;
    if (index < 0) return CodecStatus::kMalformed;
    // Naming the same frame component twice in one scan is malformed.
    for (int j = 0; j < i; ++j)
      if (scan.components[j].index == index) return CodecStatus::kMalformed;
    scan.components[i].index = index;
    scan.components[i].dcTable = p[2 + 2 * i] >> 4;
    scan.components[i].acTable = p[2 + 2 * i] & 0x0F;
    if (scan.components[i].dcTable > 3 || scan.components[i].acTable > 3) return CodecStatus::kMalformed;
  }
  const uint8_t* tail = p + 1 + 2 * scan.componentCount;
  scan.ss = tail[0];
  scan.se = tail[1];
  scan.ah = tail[2] >> 4;
  scan.al = tail[2] & 0x0F;
  // pos now points at the first byte of entropy-coded data.
  pos += 2 + length;
  return CodecStatus::kOk;
}

CodecStatus ReadLineCount(const uint8_t* in, size_t size, size_t& pos, JpegState& state) {
  // A DNL is exactly 6 bytes: marker, length 4 and the 16-bit line count.
  if (size - pos < 6) return CodecStatus::kTruncated;
  if (Load16Be(in + pos + 2) != 4) return CodecStatus::kMalformed;
  const uint32_t lines = Load16Be(in + pos + 4);
  // The DNL supplies the count the frame header left as 0, so 0 lines here is malformed.
  if (lines == 0) return CodecStatus::kMalformed;
  state.frame.lines = lines;
  pos += 6;
  return CodecStatus::kOk;
}

}  // namespace zd::codec::detail
