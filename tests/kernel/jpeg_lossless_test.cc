// JPEG lossless decoding of streams built here: restart intervals, one scan
// per component, DNL, point transform, the 32768 difference, and the errors
// a damaged or foreign stream must give. The interop test checks real
// encoders' streams against DCMTK and GDCM.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/filters/codec.h"
#include "tests/kernel/jpeg_bit_writer.h"
#include "kernel/filters/jpeg/jpeg_lossless.h"

namespace zd::codec {
namespace {

// A process 14 encoder for the tests: one Huffman table giving every
// category 0..16 a 5-bit code (category k is code k).
class LosslessWriter : public zdtest::JpegBitWriter {
 public:
  // Settings that shape the stream. The defaults give 16-bit samples, predictor 1, no restart
  // interval, one interleaved scan, and the line count in SOF.
  struct Options {
    int precision = 16;
    int selection = 1;
    int pointTransform = 0;
    uint32_t restartInterval = 0;  // MCUs
    bool scanPerComponent = false;
    bool linesInDnl = false;
  };

  // Builds a complete stream in this order: SOI, one DHT, an optional DRI, SOF3, the scans, an
  // optional DNL, then EOI. Each plane holds one component row-major, so it has rows*columns
  // samples.
  static std::vector<uint8_t> Encode(const std::vector<std::vector<uint32_t>>& planes, uint32_t rows,
                                     uint32_t columns, const Options& o) {
    LosslessWriter w;
    w.Marker(0xD8);
    w.Marker(0xC4);
    // The DHT length is 36: 2 length bytes, 1 class/id byte, 16 code-length counts and 17 symbols.
    w.Word(2 + 17 + 17);
    // Table class 0, id 0. Every component in every scan header selects this table.
    w.bytes_.push_back(0x00);
    // There are seventeen codes of length 5 and none of any other length. Canonical Huffman
    // assignment therefore hands codes 0..16 in order to the symbols written next.
    for (int len = 1; len <= 16; ++len) w.bytes_.push_back(len == 5 ? 17 : 0);
    for (int s = 0; s <= 16; ++s) w.bytes_.push_back(static_cast<uint8_t>(s));
    // The DRI segment is written only for a nonzero interval. With an interval of 0 the scans
    // carry no RST markers.
    if (o.restartInterval) {
      w.Marker(0xDD);
      w.Word(4);
      w.Word(o.restartInterval);
    }
    const int n = static_cast<int>(planes.size());
    w.Marker(0xC3);
    // The SOF length is 8 plus 3 per component. One component gives 11, which the refusal test
    // uses to find the SOS segment.
    w.Word(8 + 3 * n);
    w.bytes_.push_back(static_cast<uint8_t>(o.precision));
    // In DNL mode the SOF line count is 0, and the real count follows the scans in a DNL segment.
    w.Word(o.linesInDnl ? 0 : rows);
    w.Word(columns);
    w.bytes_.push_back(static_cast<uint8_t>(n));
    for (int c = 0; c < n; ++c) {
      w.bytes_.push_back(static_cast<uint8_t>(c + 1));
      // Each component uses 1x1 sampling and quantization table 0.
      w.bytes_.push_back(0x11);
      w.bytes_.push_back(0);
    }
    // Either one scan per component, each holding only that plane, or a single scan interleaving
    // every component in each MCU.
    if (o.scanPerComponent) {
      for (int c = 0; c < n; ++c) w.Scan({c}, planes, rows, columns, o);
    } else {
      std::vector<int> all;
      for (int c = 0; c < n; ++c) all.push_back(c);
      w.Scan(all, planes, rows, columns, o);
    }
    if (o.linesInDnl) {
      w.Marker(0xDC);
      w.Word(4);
      w.Word(rows);
    }
    w.Marker(0xD9);
    return w.bytes_;
  }

 private:
  // Writes a 5-bit category code and then the extra bits. For example, a difference of 5 gives
  // category 3 followed by the bits 101.
  void Difference(int32_t diff) {
    // Differences are taken modulo 2^16 into -32767..32768 (T.81 H.1.2.2).
    diff &= 0xFFFF;
    if (diff >= 0x8000) diff -= 0x10000;
    // -32768 and 32768 are the same value modulo 2^16. Both are folded into 32768, which category
    // 16 sends with no extra bits.
    if (diff == -32768) diff = 32768;
    if (diff == 32768) {
      Bits(16, 5);
      return;
    }
    int ssss = 0;
    // The category is the bit length of |diff|. For example, |diff| = 5 gives 3 and |diff| = 1
    // gives 1; 0 gives category 0 with no extra bits.
    for (int a = diff < 0 ? -diff : diff; a; a >>= 1) ++ssss;
    Bits(static_cast<uint32_t>(ssss), 5);
    // A negative difference is sent as diff + 2^ssss - 1, the ones' complement of |diff| in ssss
    // bits. For example, -5 gives 2, written as 010.
    if (ssss) Bits(static_cast<uint32_t>(diff < 0 ? diff + (1 << ssss) - 1 : diff), ssss);
  }
  // Ra is the left sample, Rb the one above and Rc the upper-left one. Selections 1..6 are the
  // matching lossless predictors, and every other value falls to (Ra + Rb) / 2, which is predictor
  // 7.
  static int32_t Predict(int sel, int32_t ra, int32_t rb, int32_t rc) {
    switch (sel) {
      case 1: return ra;
      case 2: return rb;
      case 3: return rc;
      case 4: return ra + rb - rc;
      case 5: return ra + ((rb - rc) >> 1);
      case 6: return rb + ((ra - rc) >> 1);
      default: return (ra + rb) >> 1;
    }
  }
  // Writes one SOS header, then the Huffman-coded differences for the listed components, pixel by
  // pixel in raster order, with restart markers every restartInterval MCUs.
  void Scan(const std::vector<int>& comps, const std::vector<std::vector<uint32_t>>& planes, uint32_t rows,
            uint32_t columns, const Options& o) {
    Marker(0xDA);
    Word(static_cast<uint32_t>(6 + 2 * comps.size()));
    bytes_.push_back(static_cast<uint8_t>(comps.size()));
    for (int c : comps) {
      bytes_.push_back(static_cast<uint8_t>(c + 1));
      // Each component selects DC table 0 and AC table 0.
      bytes_.push_back(0x00);
    }
    // Ss holds the predictor, Se is 0, and the last byte carries the point transform as Al with Ah
    // = 0.
    bytes_.push_back(static_cast<uint8_t>(o.selection));
    bytes_.push_back(0);
    bytes_.push_back(static_cast<uint8_t>(o.pointTransform));
    // The predictor used at the start of the image and after each restart is 2^(P-Pt-1). For
    // example, P = 12 and Pt = 2 give 512.
    const int32_t initial = 1 << (o.precision - o.pointTransform - 1);
    uint32_t mcus = 0;
    int rst = 0;
    bool firstLine = true;
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < columns; ++x) {
        // Once a full interval of MCUs is done, the writer pads to a byte and emits RSTn with n
        // counting 0..7 cyclically. Prediction then resets as if at the top of the image.
        if (o.restartInterval && mcus == o.restartInterval) {
          Align();
          Marker(0xD0 + rst);
          rst = (rst + 1) & 7;
          mcus = 0;
          firstLine = true;
        }
        // After a restart, firstLine stays set until the next row starts with at least one MCU
        // already coded. A restart landing exactly at x == 0 therefore codes that whole row as a
        // first line. For example, an interval of 26 with 13 columns makes rows 2, 4 and so on
        // behave like row 0.
        if (x == 0 && y != 0 && mcus != 0) firstLine = false;
        for (int c : comps) {
          auto at = [&](uint32_t yy, uint32_t xx) {
            // Samples are shifted right by the point transform before prediction, so only the
            // upper P-Pt bits are coded.
            return static_cast<int32_t>(planes[c][yy * columns + xx] >> o.pointTransform);
          };
          int32_t pred;
          // The first column is predicted from the sample above, except on a first line, where it
          // uses the initial value. Later samples on a first line use the left neighbour.
          if (x == 0)
            pred = firstLine ? initial : at(y - 1, 0);
          else if (firstLine)
            pred = at(y, x - 1);
          else
            pred = Predict(o.selection, at(y, x - 1), at(y - 1, x), at(y - 1, x - 1));
          // Difference reduces the value modulo 2^16, so wide 16-bit jumps wrap instead of
          // overflowing the 16 categories.
          Difference(at(y, x) - pred);
        }
        ++mcus;
      }
    }
    Align();
  }
};

// Deterministic pseudo-random samples from a linear congruential step, masked to the precision.
std::vector<uint32_t> Pattern(uint32_t rows, uint32_t columns, uint32_t mask, uint32_t seed) {
  // The count is widened to size_t before multiplying, so rows*columns cannot wrap in 32 bits.
  std::vector<uint32_t> v(size_t{rows} * columns);
  uint32_t s = seed;
  for (size_t i = 0; i < v.size(); ++i) {
    s = s * 1103515245u + 12345u;
    // Extremes next to each other give differences of 32768 and wrap around.
    v[i] = (i % 11 == 0) ? ((i / 11) % 2 ? mask : 0) : ((s >> 8) & mask);
  }
  return v;
}

// The frame the decoder should produce. Each sample has its low pointTransform bits cleared and is
// stored little-endian in bitsAllocated/8 bytes. For example, 0xABF with Pt 2 becomes 0xABC.
std::vector<uint8_t> Expected(const std::vector<std::vector<uint32_t>>& planes, const FrameLayout& l,
                              int pointTransform) {
  std::vector<uint8_t> out(NativeFrameBytes(l));
  const size_t pixels = size_t{l.rows} * l.columns;
  const size_t bytes = l.bitsAllocated / 8;
  for (size_t c = 0; c < planes.size(); ++c) {
    for (size_t i = 0; i < pixels; ++i) {
      const uint32_t v = (planes[c][i] >> pointTransform) << pointTransform;
      // Planar output stores whole components one after another. Otherwise the components of each
      // pixel are adjacent.
      const size_t index = l.planar ? c * pixels + i : i * planes.size() + c;
      for (size_t b = 0; b < bytes; ++b) out[index * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  return out;
}

TEST(JpegLossless, DecodesEveryShapeOfStream) {
  struct Case {
    const char* name;
    uint32_t rows, columns;
    int samples, bits, precision, selection, pointTransform;
    uint32_t restart;
    bool scanPerComponent, planar, dnl;
  };
  // The restart intervals line up with the geometry. 26 MCUs over 13 columns is two lines, 5 over
  // 5 columns is one interleaved RGB line, 8 over 4 columns is two lines of each per-component
  // scan, and 1 with one column restarts at every sample.
  const Case cases[] = {
      {"16-bit sv1", 9, 13, 1, 16, 16, 1, 0, 0, false, false, false},
      {"16-bit sv7 restart every 2 lines", 9, 13, 1, 16, 16, 7, 0, 26, false, false, false},
      {"12-bit sv5 point transform 2", 8, 10, 1, 16, 12, 5, 2, 0, false, false, false},
      {"2-bit sv4", 5, 6, 1, 8, 2, 4, 0, 0, false, false, false},
      {"8-bit rgb interleaved sv6 restart", 7, 5, 3, 8, 8, 6, 0, 5, false, false, false},
      {"8-bit rgb scan per component planar out", 7, 5, 3, 8, 8, 3, 0, 0, true, true, false},
      {"16-bit rgb scan per component restart", 6, 4, 3, 16, 16, 2, 1, 8, true, false, false},
      {"4 components", 3, 3, 4, 8, 8, 4, 0, 0, false, false, false},
      {"lines in DNL", 6, 7, 1, 16, 14, 1, 0, 0, false, false, true},
      {"one column", 5, 1, 1, 16, 16, 6, 0, 1, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::vector<uint32_t>> planes;
    for (int c = 0; c < k.samples; ++c)
      planes.push_back(Pattern(k.rows, k.columns, (1u << k.precision) - 1, 17u + static_cast<uint32_t>(c)));
    LosslessWriter::Options o;
    o.precision = k.precision;
    o.selection = k.selection;
    o.pointTransform = k.pointTransform;
    o.restartInterval = k.restart;
    o.scanPerComponent = k.scanPerComponent;
    o.linesInDnl = k.dnl;
    const std::vector<uint8_t> stream = LosslessWriter::Encode(planes, k.rows, k.columns, o);
    FrameLayout l;
    l.rows = k.rows;
    l.columns = k.columns;
    l.samplesPerPixel = static_cast<uint16_t>(k.samples);
    l.bitsAllocated = static_cast<uint16_t>(k.bits);
    l.bitsStored = static_cast<uint16_t>(k.precision);
    l.planar = k.planar;
    // Prefilling with 0xCD makes any byte the decoder fails to write show up as a mismatch.
    std::vector<uint8_t> out(NativeFrameBytes(l), 0xCD);
    ASSERT_EQ(DecodeJpegLossless(stream, l, out), CodecStatus::kOk);
    EXPECT_EQ(out, Expected(planes, l, k.pointTransform));
  }
}

FrameLayout Mono16(uint32_t rows, uint32_t columns) {
  FrameLayout l;
  l.rows = rows;
  l.columns = columns;
  l.bitsAllocated = 16;
  l.bitsStored = 16;
  return l;
}

TEST(JpegLossless, CutStreamKeepsDecodedLinesAndZeroesTheRest) {
  const std::vector<std::vector<uint32_t>> planes = {Pattern(32, 16, 0xFFFF, 3)};
  std::vector<uint8_t> stream = LosslessWriter::Encode(planes, 32, 16, {});
  const FrameLayout l = Mono16(32, 16);
  const std::vector<uint8_t> full = Expected(planes, l, 0);
  // Two cut points, halfway and 40 bytes short of the end, both inside the single scan's coded
  // data.
  for (const size_t keep : {stream.size() / 2, stream.size() - 40}) {
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
    std::vector<uint8_t> out(NativeFrameBytes(l), 0xCD);
    EXPECT_EQ(DecodeJpegLossless(cut, l, out), CodecStatus::kTruncated);
    size_t same = 0;
    while (same < out.size() && out[same] == full[same]) ++same;
    // One Mono16 line of 16 columns is 32 bytes.
    const size_t line = 2 * 16;
    EXPECT_GE(same, line) << "the first lines survive";
    // Rounds down to the start of the first line that differs. From there on the decoder must
    // leave zeros, keeping only whole decoded lines.
    const size_t firstBad = same / line * line;
    for (size_t i = firstBad; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  }
  // Cut after the last scan, before EOI: complete, as peers read it.
  std::vector<uint8_t> noEoi(stream.begin(), stream.end() - 2);
  std::vector<uint8_t> out(NativeFrameBytes(l));
  EXPECT_EQ(DecodeJpegLossless(noEoi, l, out), CodecStatus::kOk);
  EXPECT_EQ(out, full);
}

TEST(JpegLossless, RefusesStreamsThatDoNotFitOrBreakTheRules) {
  const std::vector<std::vector<uint32_t>> planes = {Pattern(8, 8, 0xFFF, 5)};
  LosslessWriter::Options o;
  o.precision = 12;
  const std::vector<uint8_t> good = LosslessWriter::Encode(planes, 8, 8, o);
  auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> s = good;
    s[at] = value;
    return s;
  };
  // Offsets into the stream: DHT at 2 (38 bytes), SOF3 at 40.
  const size_t sof = 2 + 2 + 36;
  ASSERT_EQ(good[sof + 1], 0xC3);
  FrameLayout l = Mono16(8, 8);
  l.bitsStored = 12;
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    FrameLayout layout;
    CodecStatus expected;
  };
  FrameLayout eightBit = l;
  eightBit.bitsAllocated = 8;
  FrameLayout wider = l;
  wider.columns = 9;
  FrameLayout rgb = l;
  rgb.samplesPerPixel = 3;
  FrameLayout thirtyTwo = l;
  thirtyTwo.bitsAllocated = 32;
  std::vector<uint8_t> noTable = good;
  // Removes bytes 2..39, which is exactly the DHT segment, leaving SOI followed directly by SOF3.
  noTable.erase(noTable.begin() + 2, noTable.begin() + 40);
  // The "header only" cut at 50 bytes stops inside the SOF segment, which runs to byte 53.
  const Case cases[] = {
      {"no SOI", patched(1, 0xD9), l, CodecStatus::kMalformed},
      {"baseline DCT frame", patched(sof + 1, 0xC0), l, CodecStatus::kUnsupported},
      {"progressive frame", patched(sof + 1, 0xC2), l, CodecStatus::kUnsupported},
      {"arithmetic lossless frame", patched(sof + 1, 0xCB), l, CodecStatus::kUnsupported},
      {"precision over bits allocated", good, eightBit, CodecStatus::kMismatch},
      {"other width", good, wider, CodecStatus::kMismatch},
      {"other component count", good, rgb, CodecStatus::kMismatch},
      {"precision 1", patched(sof + 4, 1), l, CodecStatus::kMalformed},
      {"precision 17", patched(sof + 4, 17), l, CodecStatus::kMalformed},
      {"no Huffman table", noTable, l, CodecStatus::kMalformed},
      {"32-bit output", good, thirtyTwo, CodecStatus::kUnsupported},
      {"empty", {}, l, CodecStatus::kTruncated},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 50), l, CodecStatus::kTruncated},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> out(NativeFrameBytes(k.layout));
    EXPECT_EQ(DecodeJpegLossless(k.stream, k.layout, out), k.expected);
  }
  // Selection value 0 and 8 are not lossless predictors.
  const size_t sos = sof + 2 + 11;
  ASSERT_EQ(good[sos + 1], 0xDA);
  for (const uint8_t ss : {0, 8}) {
    std::vector<uint8_t> out(NativeFrameBytes(l));
    EXPECT_EQ(DecodeJpegLossless(patched(sos + 7, ss), l, out), CodecStatus::kMalformed);
  }
  // The output span must be exactly one frame.
  std::vector<uint8_t> small(NativeFrameBytes(l) - 1);
  EXPECT_EQ(DecodeJpegLossless(good, l, small), CodecStatus::kMismatch);
}

TEST(JpegLossless, WrongRestartMarkerIsMalformed) {
  // With 4 columns and an interval of 4, a restart marker follows every line. The first RST1 is
  // turned into RST3, which breaks the expected 0,1,2,… sequence.
  const std::vector<std::vector<uint32_t>> planes = {Pattern(6, 4, 0xFF, 9)};
  LosslessWriter::Options o;
  o.precision = 8;
  o.restartInterval = 4;
  std::vector<uint8_t> stream = LosslessWriter::Encode(planes, 6, 4, o);
  bool patched = false;
  for (size_t i = 0; i + 1 < stream.size() && !patched; ++i) {
    if (stream[i] == 0xFF && stream[i + 1] == 0xD1) {
      stream[i + 1] = 0xD3;
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  FrameLayout l;
  l.rows = 6;
  l.columns = 4;
  std::vector<uint8_t> out(NativeFrameBytes(l));
  EXPECT_EQ(DecodeJpegLossless(stream, l, out), CodecStatus::kMalformed);
}

}  // namespace
}  // namespace zd::codec
