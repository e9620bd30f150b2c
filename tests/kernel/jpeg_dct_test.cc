// Sequential DCT JPEG decoding: MCU order, sampling factors and restart
// intervals on flat-block streams built here (each block's samples follow
// from its DC value alone), then real frames from the fixtures: planar
// output, the colour report, cut streams and the errors of foreign or
// mismatched frames. The interop test compares whole decodes with DCMTK and
// GDCM by PSNR.
#include <gtest/gtest.h>
#include <zdicom/dataset.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/filters/codec.h"
#include "tests/kernel/jpeg_bit_writer.h"
#include "kernel/filters/jpeg/jpeg_dct.h"
#include "kernel/filters/jpeg/jpeg_turbo.h"

namespace zd::codec {
namespace {

// A baseline encoder of DC-only blocks: DC categories 0-11 have 4-bit codes,
// the only AC symbol is EOB with the 1-bit code 0, every quantiser is q, so
// a block of DC value d decodes to samples 128 + d q / 8 (halves up).
class FlatWriter : public zdtest::JpegBitWriter {
 public:
  struct Component {
    int h = 1, v = 1;
  };
  // blocks[c] holds component c's block values in decoding order.
  static std::vector<uint8_t> Encode(uint32_t rows, uint32_t columns, const std::vector<Component>& comps,
                                     const std::vector<std::vector<int>>& blocks, uint32_t restart,
                                     uint8_t quant = 8) {
    FlatWriter w;
    w.Marker(0xD8);
    w.Marker(0xDB);
    w.Word(67);
    w.bytes_.push_back(0);
    for (int i = 0; i < 64; ++i) w.bytes_.push_back(quant);
    w.Marker(0xC4);
    w.Word(2 + 17 + 12 + 17 + 1);
    w.bytes_.push_back(0x00);
    for (int len = 1; len <= 16; ++len) w.bytes_.push_back(len == 4 ? 12 : 0);
    for (int s = 0; s < 12; ++s) w.bytes_.push_back(static_cast<uint8_t>(s));
    w.bytes_.push_back(0x10);
    for (int len = 1; len <= 16; ++len) w.bytes_.push_back(len == 1 ? 1 : 0);
    w.bytes_.push_back(0x00);
    if (restart) {
      w.Marker(0xDD);
      w.Word(4);
      w.Word(restart);
    }
    w.Marker(0xC0);
    w.Word(static_cast<uint32_t>(8 + 3 * comps.size()));
    w.bytes_.push_back(8);
    w.Word(rows);
    w.Word(columns);
    w.bytes_.push_back(static_cast<uint8_t>(comps.size()));
    for (size_t c = 0; c < comps.size(); ++c) {
      w.bytes_.push_back(static_cast<uint8_t>(c + 1));
      w.bytes_.push_back(static_cast<uint8_t>(comps[c].h << 4 | comps[c].v));
      w.bytes_.push_back(0);
    }
    w.Marker(0xDA);
    w.Word(static_cast<uint32_t>(6 + 2 * comps.size()));
    w.bytes_.push_back(static_cast<uint8_t>(comps.size()));
    for (size_t c = 0; c < comps.size(); ++c) {
      w.bytes_.push_back(static_cast<uint8_t>(c + 1));
      w.bytes_.push_back(0x00);
    }
    w.bytes_.push_back(0);
    w.bytes_.push_back(63);
    w.bytes_.push_back(0);
    // MCUs of H x V blocks of each component, as the decoder must read them.
    std::vector<size_t> next(comps.size(), 0);
    std::vector<int> pred(comps.size(), 0);
    uint32_t mcus = 0;
    int rst = 0;
    bool more = true;
    while (more) {
      if (restart && mcus == restart) {
        w.Align();
        w.Marker(0xD0 + rst);
        rst = (rst + 1) & 7;
        mcus = 0;
        std::fill(pred.begin(), pred.end(), 0);
      }
      for (size_t c = 0; c < comps.size(); ++c) {
        for (int b = 0; b < comps[c].h * comps[c].v; ++b) {
          const int value = blocks[c][next[c]++];
          w.Dc(value - pred[c]);
          pred[c] = value;
          w.Bits(0, 1);  // EOB
        }
      }
      ++mcus;
      more = next[0] < blocks[0].size();
    }
    w.Align();
    w.Marker(0xD9);
    return w.bytes_;
  }

 private:
  void Dc(int diff) {
    int ssss = 0;
    for (int a = diff < 0 ? -diff : diff; a; a >>= 1) ++ssss;
    Bits(static_cast<uint32_t>(ssss), 4);
    if (ssss) Bits(static_cast<uint32_t>(diff < 0 ? diff + (1 << ssss) - 1 : diff), ssss);
  }};

TEST(JpegDct, FlatBlocksLandWhereTheirMcusSay) {
  // 40 x 24 grey: 5 x 3 blocks; restart every 4 blocks (predictors reset).
  // Quantiser 12 puts odd DC values on halves, which round up as in the IJG
  // code (-76.5 to -76, 4.5 to 5).
  for (const uint8_t quant : {uint8_t{8}, uint8_t{12}}) {
    std::vector<int> values;
    for (int i = 0; i < 15; ++i) values.push_back(i * 9 - 60);
    const std::vector<uint8_t> stream = FlatWriter::Encode(24, 40, {{1, 1}}, {values}, 4, quant);
    FrameLayout l;
    l.rows = 24;
    l.columns = 40;
    std::vector<uint8_t> out(NativeFrameBytes(l));
    ASSERT_EQ(DecodeJpegDct(stream, l, out), CodecStatus::kOk);
    for (uint32_t y = 0; y < 24; ++y) {
      for (uint32_t x = 0; x < 40; ++x) {
        const int v = values[(y / 8) * 5 + x / 8];
        const int expected = 128 + static_cast<int>(std::floor(v * quant / 8.0 + 0.5));
        ASSERT_EQ(out[y * 40 + x], expected) << x << "," << y << " quantiser " << int{quant};
      }
    }
  }
  // 4:2:0 colour, 30 x 20 (partial MCUs at the right and bottom): each MCU
  // holds 2 x 2 luma blocks, then one Cb and one Cr block.
  {
    const uint32_t rows = 20, columns = 30, mcusAcross = 2, mcusDown = 2;
    std::vector<std::vector<int>> blocks(3);
    int v = -50;
    for (uint32_t m = 0; m < mcusAcross * mcusDown; ++m) {
      for (int b = 0; b < 4; ++b) blocks[0].push_back(v += 7);
      blocks[1].push_back(-20 - static_cast<int>(m) * 10);
      blocks[2].push_back(30 + static_cast<int>(m) * 10);
    }
    const std::vector<uint8_t> stream = FlatWriter::Encode(rows, columns, {{2, 2}, {1, 1}, {1, 1}}, blocks, 3);
    for (const bool planar : {false, true}) {
      FrameLayout l;
      l.rows = rows;
      l.columns = columns;
      l.samplesPerPixel = 3;
      l.planar = planar;
      std::vector<uint8_t> out(NativeFrameBytes(l));
      JpegColour colour;
      ASSERT_EQ(DecodeJpegDct(stream, l, out, &colour), CodecStatus::kOk);
      EXPECT_EQ(colour.components, 3);
      EXPECT_FALSE(colour.rgb);
      auto at = [&](int c, uint32_t x, uint32_t y) {
        return planar ? out[c * rows * columns + y * columns + x] : out[(y * columns + x) * 3 + c];
      };
      for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < columns; ++x) {
          const uint32_t mcu = (y / 16) * mcusAcross + x / 16;
          const uint32_t block = ((y % 16) / 8) * 2 + (x % 16) / 8;
          ASSERT_EQ(at(0, x, y), 128 + blocks[0][mcu * 4 + block]) << x << "," << y;
        }
      }
      // Chroma is flat inside each MCU away from its edges, where the
      // triangle filter blends in the neighbours.
      for (uint32_t m = 0; m < mcusAcross * mcusDown; ++m) {
        const uint32_t x = (m % mcusAcross) * 16 + 6, y = (m / mcusAcross) * 16 + 2;
        if (x >= columns || y >= rows) continue;
        EXPECT_EQ(at(1, x, y), 128 + blocks[1][m]);
        EXPECT_EQ(at(2, x, y), 128 + blocks[2][m]);
      }
    }
  }
}

// The JPEG stream of a one-fragment fixture.
std::vector<uint8_t> FixtureFrame(const std::string& name) {
  ZDicomDS ds(nullptr);
  const std::string path = std::string(ZDICOM_TEST_DATA_DIR) + "/" + name;
  if (ds.LoadDS(path.c_str(), 0) != 0) return {};
  DICOMELEMENT* pixel = ds.FindFirstElement(nullptr, 0x7FE00010, true);
  if (!pixel) return {};
  DICOMELEMENT* table = ds.GetChildElement(pixel, true);
  DICOMELEMENT* fragment = table ? ds.GetNextElement(table, true, true) : nullptr;
  if (!fragment) return {};
  std::vector<uint8_t> bytes(fragment->length);
  if (ds.GetBinaryValue(fragment, bytes.data(), 0, fragment->length) == 0) return {};
  return bytes;
}

FrameLayout TwelveBit() {  // pydicom's JPGExtended.dcm: 1024 x 256, 12 bits in 16
  FrameLayout l;
  l.rows = 1024;
  l.columns = 256;
  l.bitsAllocated = 16;
  l.bitsStored = 12;
  return l;
}

TEST(JpegDct, CutFrameKeepsItsTopAndZeroesTheRest) {
  const std::vector<uint8_t> frame = FixtureFrame("pydicom/test_files/JPGExtended.dcm");
  ASSERT_GT(frame.size(), 1000u);
  const FrameLayout l = TwelveBit();
  std::vector<uint8_t> full(NativeFrameBytes(l));
  ASSERT_EQ(DecodeJpegDct(frame, l, full), CodecStatus::kOk);
  const std::vector<uint8_t> cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
  std::vector<uint8_t> out(NativeFrameBytes(l), 0xCD);
  EXPECT_EQ(DecodeJpegDct(cut, l, out), CodecStatus::kTruncated);
  const size_t rowBytes = 256 * 2;
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8 * rowBytes, full.begin())) << "the first block row";
  EXPECT_TRUE(std::all_of(out.end() - 8 * rowBytes, out.end(), [](uint8_t b) { return b == 0; }));
  // Without its EOI the frame is whole.
  const std::vector<uint8_t> noEoi(frame.begin(), frame.end() - 2);
  EXPECT_EQ(DecodeJpegDct(noEoi, l, out), CodecStatus::kOk);
  EXPECT_EQ(out, full);
}

TEST(JpegDct, ColourReportFollowsTheMarkers) {
  struct Case {
    const char* file;
    bool rgb;
  };
  const Case cases[] = {
      {"pydicom/test_files/SC_jpeg_no_color_transform_2.dcm", true},  // Adobe, transform 0
      {"pydicom/test_files/SC_rgb_jpeg_dcmtk.dcm", false},            // JFIF: YCbCr
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const std::vector<uint8_t> frame = FixtureFrame(k.file);
    ASSERT_FALSE(frame.empty());
    FrameLayout l;
    l.rows = k.rgb ? 256 : 100;
    l.columns = k.rgb ? 256 : 100;
    l.samplesPerPixel = 3;
    std::vector<uint8_t> out(NativeFrameBytes(l));
    JpegColour colour;
    ASSERT_EQ(DecodeJpegDct(frame, l, out, &colour), CodecStatus::kOk);
    EXPECT_EQ(colour.components, 3);
    EXPECT_EQ(colour.rgb, k.rgb);
  }
}

TEST(JpegDct, RefusesFramesItCannotOrShouldNotDecode) {
  const std::vector<uint8_t> frame = FixtureFrame("pydicom/test_files/JPGExtended.dcm");
  ASSERT_FALSE(frame.empty());
  size_t sof = 0;
  while (sof + 1 < frame.size() && !(frame[sof] == 0xFF && frame[sof + 1] == 0xC1)) ++sof;
  ASSERT_LT(sof + 1, frame.size());
  auto withFrameMarker = [&](uint8_t m) {
    std::vector<uint8_t> f = frame;
    f[sof + 1] = m;
    return f;
  };
  const FrameLayout l = TwelveBit();
  FrameLayout eightBit = l;
  eightBit.bitsAllocated = 8;
  FrameLayout shorter = l;
  shorter.rows = 1000;
  FrameLayout colour = l;
  colour.samplesPerPixel = 3;
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    FrameLayout layout;
    CodecStatus expected;
  };
  const Case cases[] = {
      {"progressive", withFrameMarker(0xC2), l, CodecStatus::kUnsupported},
      {"arithmetic", withFrameMarker(0xC9), l, CodecStatus::kUnsupported},
      {"hierarchical", withFrameMarker(0xC5), l, CodecStatus::kUnsupported},
      {"lossless", withFrameMarker(0xC3), l, CodecStatus::kUnsupported},
      {"12 bits in 8", frame, eightBit, CodecStatus::kMismatch},
      {"other height", frame, shorter, CodecStatus::kMismatch},
      {"other components", frame, colour, CodecStatus::kMismatch},
      {"12-bit baseline", withFrameMarker(0xC0), l, CodecStatus::kMalformed},
      {"not JPEG", std::vector<uint8_t>(64, 0x11), l, CodecStatus::kMalformed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> out(NativeFrameBytes(k.layout));
    EXPECT_EQ(DecodeJpegDct(k.stream, k.layout, out), k.expected);
  }
  // Derived files: a SOF saying 9999 lines; 64 bytes of 0xFF amid the
  // entropy-coded data, a marker where none belongs, not a cut frame.
  const std::vector<uint8_t> tall = FixtureFrame("peer-generated/derived-fuzz/jpeg_sof_height_mismatch.dcm");
  const std::vector<uint8_t> damaged = FixtureFrame("peer-generated/derived-fuzz/jpeg_corrupt_entropy_data.dcm");
  ASSERT_FALSE(tall.empty());
  ASSERT_FALSE(damaged.empty());
  std::vector<uint8_t> out(NativeFrameBytes(l));
  EXPECT_EQ(DecodeJpegDct(tall, l, out), CodecStatus::kMismatch);
  EXPECT_EQ(DecodeJpegDct(damaged, l, out), CodecStatus::kMalformed);
}

// The libjpeg-turbo wrapper honours the same contract: on flat blocks (exact
// in any IDCT) it gives our decoder's samples in every output form, and it
// reports cut, foreign and mismatched frames the same way.
TEST(JpegTurbo, SameContractAsOurDecoder) {
  std::vector<std::vector<int>> blocks(3);
  for (int m = 0; m < 6; ++m) {
    for (int b = 0; b < 2; ++b) blocks[0].push_back(m * 11 - 40 + b * 5);
    blocks[1].push_back(-m * 7);
    blocks[2].push_back(m * 9);
  }
  // 4:2:2, 40 x 24 with MCUs of 16 x 8: three across, two down.
  const std::vector<uint8_t> stream = FlatWriter::Encode(16, 40, {{2, 1}, {1, 1}, {1, 1}}, blocks, 0);
  for (const bool planar : {false, true}) {
    for (const uint16_t bits : {uint16_t{8}, uint16_t{16}}) {
      FrameLayout l;
      l.rows = 16;
      l.columns = 40;
      l.samplesPerPixel = 3;
      l.bitsAllocated = bits;
      l.planar = planar;
      std::vector<uint8_t> ours(NativeFrameBytes(l)), turbo(NativeFrameBytes(l));
      JpegColour colour;
      ASSERT_EQ(DecodeJpegDct(stream, l, ours), CodecStatus::kOk);
      ASSERT_EQ(DecodeJpegTurbo(stream, l, turbo, &colour), CodecStatus::kOk);
      EXPECT_EQ(turbo, ours) << "planar " << planar << ", " << bits << " bits";
      EXPECT_EQ(colour.components, 3);
      EXPECT_FALSE(colour.rgb);
    }
  }
  FrameLayout l;
  l.rows = 16;
  l.columns = 40;
  l.samplesPerPixel = 3;
  std::vector<uint8_t> out(NativeFrameBytes(l));
  const std::vector<uint8_t> cut(stream.begin(), stream.end() - 12);
  EXPECT_EQ(DecodeJpegTurbo(cut, l, out), CodecStatus::kTruncated);
  FrameLayout wider = l;
  wider.columns = 48;
  std::vector<uint8_t> wide(NativeFrameBytes(wider));
  EXPECT_EQ(DecodeJpegTurbo(stream, wider, wide), CodecStatus::kMismatch);
  EXPECT_EQ(DecodeJpegTurbo(std::vector<uint8_t>(64, 0x11), l, out), CodecStatus::kMalformed);
  // 12 bits are beyond Debian's libjpeg-turbo: our decoder takes them.
  const std::vector<uint8_t> twelve = FixtureFrame("pydicom/test_files/JPGExtended.dcm");
  const FrameLayout t = TwelveBit();
  std::vector<uint8_t> out12(NativeFrameBytes(t));
  EXPECT_EQ(DecodeJpegTurbo(twelve, t, out12), CodecStatus::kUnsupported);
}

}  // namespace
}  // namespace zd::codec
