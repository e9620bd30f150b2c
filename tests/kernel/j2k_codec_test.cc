/*
 * Checks the JPEG 2000 decoder and the fragment joiner against codestreams made by OpenJPEG's own
 * encoder. Encode copies a Source's component planes into an opj_image_t and compresses it through
 * a memory stream whose write, skip and seek callbacks grow a Sink. Gradient makes the Source,
 * LayoutOf describes the frame the decoder must fill, and Native packs the same samples into the
 * bytes DecodeJ2k should produce. The tests compare decoded frames byte for byte and check the
 * J2kFrameInfo flags. They then feed the decoder wrong layouts, cut or damaged streams, and small
 * hand-built codestreams for the high-throughput check.
 */
#include "kernel/filters/j2k/j2k_codec.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zd::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Growable output buffer with a cursor; SinkSeek can move the cursor back, so later writes
// overwrite bytes in place instead of appending.
struct Sink {
  Bytes bytes;
  size_t position = 0;
};

// Grows the vector to cover position + count before copying, so a write past the end extends it
// and a write after a backward seek overwrites. It always reports the whole count as written.
OPJ_SIZE_T SinkWrite(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (s->bytes.size() < s->position + count) s->bytes.resize(s->position + count);
  std::memcpy(s->bytes.data() + s->position, buffer, count);
  s->position += count;
  return count;
}
// A skip past the end zero-fills up to the new position, so a later seek back into the skipped
// range finds bytes to overwrite.
OPJ_OFF_T SinkSkip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<Sink*>(user);
  s->position += count;
  if (s->bytes.size() < s->position) s->bytes.resize(s->position);
  return count;
}
// Only moves the cursor; the next write or skip does any resizing.
OPJ_BOOL SinkSeek(OPJ_OFF_T to, void* user) {
  static_cast<Sink*>(user)->position = static_cast<size_t>(to);
  return OPJ_TRUE;
}
// Drops OpenJPEG's messages so that streams which are meant to fail print nothing.
void Quiet(const char*, void*) {}

// Planes are row-major, rows × columns samples each; precision and sign apply to every component.
struct Source {
  uint32_t rows = 0, columns = 0, components = 1, precision = 8;
  bool isSigned = false;
  std::vector<std::vector<int32_t>> planes;  // one per component
};

// A codestream made with OpenJPEG's own encoder: reversible 5-3 (lossless)
// unless a rate is given, with the multi-component transform on request.
Bytes Encode(const Source& src, bool mct, bool jp2, float rate = 0) {
  // Every component gets the same full-size geometry with no sub-sampling (dx = dy = 1).
  std::vector<opj_image_cmptparm_t> parms(src.components);
  for (auto& p : parms) {
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = src.columns;
    p.h = src.rows;
    p.prec = src.precision;
    p.sgnd = src.isSigned;
  }
  // Three components are tagged sRGB; any other count is tagged grey.
  opj_image_t* image = opj_image_create(src.components, parms.data(), src.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x1 = src.columns;
  image->y1 = src.rows;
  for (uint32_t c = 0; c < src.components; ++c) {
    // Copies as many bytes as the plane holds, so each plane must have exactly rows × columns
    // samples, as Gradient makes them.
    std::memcpy(image->comps[c].data, src.planes[c].data(), src.planes[c].size() * sizeof(int32_t));
  }
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_mct = mct ? 1 : 0;
  // Three resolutions means two decomposition levels, which the smallest cases here (7 × 5, 6 × 6)
  // can still take.
  parameters.numresolution = 3;
  // A positive rate switches to the irreversible 9-7 path with a single layer at that rate.
  // Otherwise the default parameters keep the stream reversible.
  if (rate > 0) {
    parameters.irreversible = 1;
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = rate;
    parameters.cp_disto_alloc = 1;
  }
  opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
  opj_setup_encoder(codec, &parameters, image);
  Sink sink;
  // OPJ_FALSE makes this an output stream with a 64 KiB buffer. No free function is given because
  // the Sink lives on this stack frame.
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, SinkWrite);
  opj_stream_set_skip_function(stream, SinkSkip);
  opj_stream_set_seek_function(stream, SinkSeek);
  // The && chain skips later steps once one fails; the stream, codec and image are released either
  // way.
  const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                  opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  // EXPECT rather than ASSERT: a failed encode is reported, and whatever bytes were written are
  // still returned.
  EXPECT_TRUE(ok);
  return sink.bytes;
}

// Deterministic samples spread over the whole precision range, mixing position, component and row.
// For 8-bit unsigned, i = 1, c = 0 gives 37. The modulo keeps every value in [low, low + range),
// e.g. [-2048, 2047] for 12-bit signed.
Source Gradient(uint32_t rows, uint32_t columns, uint32_t components, uint32_t precision, bool isSigned) {
  Source s{rows, columns, components, precision, isSigned, {}};
  const int32_t range = 1 << precision;
  const int32_t low = isSigned ? -(range / 2) : 0;
  for (uint32_t c = 0; c < components; ++c) {
    std::vector<int32_t> plane(rows * columns);
    for (uint32_t i = 0; i < plane.size(); ++i) {
      plane[i] = low + static_cast<int32_t>((i * 37 + c * 1001 + (i / columns) * 13) % range);
    }
    s.planes.push_back(std::move(plane));
  }
  return s;
}

// `bits` becomes Bits Allocated and the Source's precision becomes Bits Stored.
FrameLayout LayoutOf(const Source& s, uint16_t bits, bool planar) {
  FrameLayout l;
  l.rows = s.rows;
  l.columns = s.columns;
  l.samplesPerPixel = static_cast<uint16_t>(s.components);
  l.bitsAllocated = bits;
  l.bitsStored = static_cast<uint16_t>(s.precision);
  l.isSigned = s.isSigned;
  l.planar = planar;
  return l;
}

// The native bytes the source's samples make in a layout.
Bytes Native(const Source& s, const FrameLayout& l) {
  // Writes each sample's low bytes little-endian. The cast to uint32_t makes negative samples fill
  // all the allocated bytes, so -5 in 16 bits becomes FB FF.
  Bytes out(NativeFrameBytes(l));
  const size_t bytes = l.bitsAllocated / 8, pixels = size_t{s.rows} * s.columns;
  for (size_t c = 0; c < s.components; ++c) {
    for (size_t p = 0; p < pixels; ++p) {
      // Planar puts all of component c before component c + 1, and interleaved keeps a pixel's
      // components together. With 3 components of 8 bits and 120 pixels, pixel 2 of component 1
      // lands at 7 interleaved and at 122 planar.
      const size_t at = l.planar ? (c * pixels + p) * bytes : (p * s.components + c) * bytes;
      for (size_t b = 0; b < bytes; ++b) out[at + b] = static_cast<uint8_t>(static_cast<uint32_t>(s.planes[c][p]) >> (8 * b));
    }
  }
  return out;
}

TEST(J2kDecode, LosslessStreamsGiveTheirSamplesBack) {
  struct Case {
    const char* name;
    Source source;
    uint16_t bits;
    bool planar, mct, jp2;
  };
  const Case cases[] = {
      {"8-bit grey", Gradient(17, 23, 1, 8, false), 8, false, false, false},
      {"12-bit signed in 16", Gradient(16, 9, 1, 12, true), 16, false, false, false},
      {"16-bit unsigned", Gradient(8, 33, 1, 16, false), 16, false, false, false},
      {"16-bit signed", Gradient(8, 8, 1, 16, true), 16, false, false, false},
      {"RGB with RCT", Gradient(12, 10, 3, 8, false), 8, false, true, false},
      {"RGB planar, no MCT", Gradient(12, 10, 3, 8, false), 8, true, false, false},
      {"JP2 boxes", Gradient(7, 5, 3, 8, false), 8, false, true, true},
      {"10-bit in 32", Gradient(6, 6, 1, 10, false), 32, false, false, false},
  };
  for (const Case& c : cases) {
    const Bytes stream = Encode(c.source, c.mct, c.jp2);
    const FrameLayout layout = LayoutOf(c.source, c.bits, c.planar);
    // Pre-filled with 0xEE so that any byte the decoder leaves unwritten shows up in the
    // comparison.
    Bytes out(NativeFrameBytes(layout), 0xEE);
    J2kFrameInfo info;
    EXPECT_EQ(DecodeJ2k(stream, layout, out, &info), CodecStatus::kOk) << c.name << ": " << info.message;
    EXPECT_EQ(out, Native(c.source, layout)) << c.name;
    // The flag must match what Encode was asked for, so it is read from the stream rather than
    // assumed.
    EXPECT_EQ(info.multiComponentTransform, c.mct) << c.name;
    EXPECT_TRUE(info.reversible) << c.name;
    EXPECT_EQ(info.jp2Boxes, c.jp2) << c.name;
    EXPECT_EQ(info.precision, c.source.precision) << c.name;
    EXPECT_EQ(info.isSigned, c.source.isSigned) << c.name;
  }
}

TEST(J2kDecode, IrreversibleStreamsReportTheirTransform) {
  const Source s = Gradient(32, 32, 3, 8, false);
  // Rate 4 takes Encode's irreversible path; only the reported transforms are checked, not the
  // samples.
  const Bytes stream = Encode(s, true, false, 4.0f);
  const FrameLayout layout = LayoutOf(s, 8, false);
  Bytes out(NativeFrameBytes(layout));
  J2kFrameInfo info;
  EXPECT_EQ(DecodeJ2k(stream, layout, out, &info), CodecStatus::kOk);
  EXPECT_TRUE(info.multiComponentTransform);
  EXPECT_FALSE(info.reversible);
}

TEST(J2kDecode, GeometryOtherThanExpectedIsAMismatch) {
  const Source s = Gradient(10, 12, 1, 12, false);
  const Bytes stream = Encode(s, false, false);
  struct Case {
    const char* name;
    uint32_t rows, columns;
    uint16_t spp, bits;
  };
  // The last case is 12-bit precision in an 8-bit allocation.
  const Case cases[] = {
      {"rows", 12, 12, 1, 16},      {"columns", 10, 10, 1, 16}, {"rows and columns swapped", 12, 10, 1, 16},
      {"components", 10, 12, 3, 16}, {"precision over the allocation", 10, 12, 1, 8},
  };
  for (const Case& c : cases) {
    FrameLayout l = LayoutOf(s, c.bits, false);
    l.rows = c.rows;
    l.columns = c.columns;
    l.samplesPerPixel = c.spp;
    Bytes out(NativeFrameBytes(l), 0xEE);
    EXPECT_EQ(DecodeJ2k(stream, l, out), CodecStatus::kMismatch) << c.name;
    // On a mismatch the test expects the whole output zeroed, not left at 0xEE.
    EXPECT_EQ(out, Bytes(out.size(), 0)) << c.name;
  }
  FrameLayout l = LayoutOf(s, 16, false);
  // An output span two bytes short of the layout's frame size is also refused.
  Bytes shortOut(NativeFrameBytes(l) - 2);
  EXPECT_EQ(DecodeJ2k(stream, l, shortOut), CodecStatus::kMismatch);
}

TEST(J2kDecode, BrokenAndShortStreamsNeverCrash) {
  const Source s = Gradient(64, 64, 1, 16, false);
  const Bytes stream = Encode(s, false, false);
  const FrameLayout layout = LayoutOf(s, 16, false);
  Bytes out(NativeFrameBytes(layout));
  // Cut anywhere: in the main header, in tile data, just before EOC.
  for (size_t keep : {size_t{0}, size_t{1}, size_t{3}, size_t{20}, size_t{60}, stream.size() / 2, stream.size() - 2}) {
    const CodecStatus st = DecodeJ2k(std::span(stream.data(), keep), layout, out);
    EXPECT_TRUE(st == CodecStatus::kTruncated || st == CodecStatus::kMalformed) << keep << " bytes: " << static_cast<int>(st);
  }
  // A stream whose tile data ends early keeps what it decoded.
  J2kFrameInfo info;
  // Dropping the last two bytes still yields kTruncated, but the output must hold the samples
  // decoded before the cut.
  EXPECT_EQ(DecodeJ2k(std::span(stream.data(), stream.size() - 2), layout, out, &info), CodecStatus::kTruncated);
  EXPECT_NE(out, Bytes(out.size(), 0));
  // Not a codestream at all.
  const Bytes junk = {0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(DecodeJ2k(junk, layout, out), CodecStatus::kMalformed);
  // A damaged SIZ marker.
  Bytes bad = stream;
  // With Lsiz at 0xFFFF, the declared segment runs past the end of the data; any code other than
  // kOk passes.
  bad[4] = 0xFF;
  bad[5] = 0xFF;  // Lsiz far past the data
  EXPECT_NE(DecodeJ2k(bad, layout, out), CodecStatus::kOk);
}

TEST(J2kFragments, FramesRunToTheNextCodestreamStart) {
  const Bytes a1 = {0xFF, 0x4F, 0xFF, 0x51, 1, 2}, a2 = {3, 4}, a3 = {0xFF, 0xD9},
              b1 = {0xFF, 0x4F, 0xFF, 0x51, 9}, c1 = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  const std::vector<std::span<const uint8_t>> fragments = {a1, a2, a3, b1, c1};
  Bytes frame;
  // JoinJ2kFragments joins fragments from the given index until one starts a new codestream, and
  // returns the index after the last one taken. Here a2 and a3 do not start one and b1 does, so
  // the result is 3.
  EXPECT_EQ(JoinJ2kFragments(fragments, 0, &frame), 3u);
  EXPECT_EQ(frame, (Bytes{0xFF, 0x4F, 0xFF, 0x51, 1, 2, 3, 4, 0xFF, 0xD9}));
  EXPECT_EQ(JoinJ2kFragments(fragments, 3, &frame), 4u);
  EXPECT_EQ(frame, b1);
  // c1 is also taken as a new frame's start, so the frame from b1 stops at index 4.
  EXPECT_EQ(JoinJ2kFragments(fragments, 4, &frame), 5u);
  EXPECT_EQ(frame, c1);
  // Starting at the end returns that same index with an empty frame.
  EXPECT_EQ(JoinJ2kFragments(fragments, 5, &frame), 5u);
  EXPECT_TRUE(frame.empty());
}

}  // namespace
}  // namespace zd::codec

namespace zd::codec {

namespace {

// Returns an empty vector when the file cannot be opened; the size assertion below then fails the
// test.
Bytes ReadFile(const std::string& path) {
  Bytes out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return out;
}

// A bare codestream: SIZ of one 8 x 8 component, a COD of code-block style
// `style`, then a tile-part whose own header holds a COD of `tileStyle`.
Bytes Codestream(uint8_t style, uint8_t tileStyle) {
  Bytes b = {0xFF, 0x4F};
  // Appends a marker segment whose big-endian length counts its own two bytes plus the data.
  const auto segment = [&](uint8_t marker, Bytes data) {
    b.insert(b.end(), {0xFF, marker, static_cast<uint8_t>((data.size() + 2) >> 8), static_cast<uint8_t>(data.size() + 2)});
    b.insert(b.end(), data.begin(), data.end());
  };
  Bytes siz(38, 0);
  siz[5] = 8, siz[9] = 8, siz[21] = 8, siz[25] = 8, siz[35] = 1, siz[36] = 7, siz[37] = 1;
  segment(0x51, siz);
  segment(0x52, {0, 0, 0, 1, 0, 5, 4, 4, style, 1});
  // Where SOT starts, kept so that Psot can be patched once the tile-part is complete.
  const size_t sot = b.size();
  segment(0x90, {0, 0, 0, 0, 0, 0, 0, 1});
  segment(0x52, {0, 0, 0, 1, 0, 5, 4, 4, tileStyle, 1});
  // The bytes after SOD include FF 52, which looks like a COD marker; the HT check must not take
  // it as one.
  b.insert(b.end(), {0xFF, 0x93, 0x12, 0x34, 0xFF, 0x52, 0x40, 0x40});  // SOD, then data
  const uint32_t length = static_cast<uint32_t>(b.size() - sot);
  // Psot sits 6 bytes into SOT (after the marker, Lsot and Isot) and covers the tile-part from SOT
  // through its data, written big-endian.
  for (int i = 0; i < 4; ++i) b[sot + 6 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

}  // namespace

TEST(J2kDecode, HighThroughputStreamsAreDecodedApart) {
  // Wherever a COD or COC selects HT code-blocks the stream counts as HT;
  // marker-like bytes inside the tile data do not count.
  EXPECT_FALSE(zd::codec::UsesHtCodeBlocks(Codestream(0x00, 0x00)));
  EXPECT_TRUE(zd::codec::UsesHtCodeBlocks(Codestream(0x40, 0x00)));
  EXPECT_TRUE(zd::codec::UsesHtCodeBlocks(Codestream(0x00, 0x40)));
  const Bytes ht = ReadFile(std::string(ZDICOM_TEST_DATA_DIR) + "/peer-generated/htj2k/SC_rgb_htj2k_lossless.j2c");
  // The file must reach past byte 435, which is overwritten below.
  ASSERT_GT(ht.size(), 436u);
  EXPECT_TRUE(zd::codec::UsesHtCodeBlocks(ht));
  FrameLayout layout;
  layout.rows = layout.columns = 100;
  layout.samplesPerPixel = 3;
  layout.bitsAllocated = layout.bitsStored = 8;
  Bytes out(NativeFrameBytes(layout));
  zd::codec::J2kFrameInfo info;
  ASSERT_EQ(zd::codec::DecodeJ2k(ht, layout, out, &info), CodecStatus::kOk) << info.message;
  EXPECT_TRUE(info.highThroughput);
  EXPECT_TRUE(info.reversible);
  EXPECT_NE(out, Bytes(out.size(), 0));
  const Bytes whole = out;

  // This byte makes the installed OpenJPEG's MEL decoder assert: the
  // decoding process dies, ours gets a code.
  Bytes damaged = ht;
  // Returns kMalformed here instead of stopping the process.
  damaged[435] = 0xE1;
  EXPECT_EQ(zd::codec::DecodeJ2k(damaged, layout, out, &info), CodecStatus::kMalformed);
  EXPECT_TRUE(info.highThroughput);
  // After the failure the test expects the output zeroed.
  EXPECT_EQ(out, Bytes(out.size(), 0));
  // Cut short: a code.
  const Bytes cut(ht.begin(), ht.begin() + static_cast<std::ptrdiff_t>(ht.size() / 2));
  EXPECT_EQ(zd::codec::DecodeJ2k(cut, layout, out, &info), CodecStatus::kTruncated);
  // And this process goes on decoding.
  ASSERT_EQ(zd::codec::DecodeJ2k(ht, layout, out, &info), CodecStatus::kOk);
  EXPECT_EQ(out, whole);
}

}  // namespace zd::codec
