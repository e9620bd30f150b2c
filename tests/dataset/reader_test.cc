// Loading hand-built streams: candidate encodings, prefixes, the meta group,
// default VRs, odd lengths and malformed input.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/global_memory.h>
#include <zdicom/transfer_syntax.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/open_files.h"
#include "tests/dataset/stream_builder.h"
#include "tests/common/temp_paths.h"

namespace {

using zdtest::StreamBuilder;
using zdtest::Syntax;

constexpr char kImplicit[] = "1.2.840.10008.1.2";
constexpr char kExplicit[] = "1.2.840.10008.1.2.1";
constexpr char kBig[] = "1.2.840.10008.1.2.2";

std::string Value(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, false);
  if (e == nullptr) return "<absent>";
  std::string out(e->length, '\0');
  if (e->length && !ds.GetBinaryValue(e, out.data(), 0, e->length)) return "<unreadable>";
  return out;
}

uint16_t Load(ZDicomDS& ds, StreamBuilder& b, uint16_t flags = 0) {
  return ds.LoadDSMemory(b.bytes().data(), static_cast<uint32_t>(b.bytes().size()), flags);
}

// A few ordinary elements in the builder's current encoding.
StreamBuilder& Body(StreamBuilder& b) {
  return b.Element(0x00080060, "CS", "MR")
      .Element(0x00100010, "PN", "DOE^JOHN")
      .Element(0x00280010, "US", StreamBuilder::Us(0));
}

TEST(Reader, CandidateEncodings) {
  struct Case {
    const char* name;
    StreamBuilder stream;
    uint16_t flags;
  };
  std::vector<Case> cases;
  {  // no preamble, implicit VR: the first candidate
    StreamBuilder b(Syntax::kImplicitLittle);
    Body(b);
    cases.push_back({"bare implicit", b, DS_METAHEADER_ABSENT | DS_IMPLICIT_VR | DS_LITTLE_ENDIAN});
  }
  {  // explicit VR little endian meta group, big endian data set
    StreamBuilder b(Syntax::kExplicitBig);
    b.Preamble().Meta(kBig);
    Body(b);
    cases.push_back({"big endian", b, DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_BIG_ENDIAN});
  }
  {  // explicit meta group, implicit data set: read by the first candidate
    StreamBuilder b(Syntax::kImplicitLittle);
    b.Preamble().Meta(kImplicit);
    Body(b);
    cases.push_back({"part 10 implicit", b, DS_METAHEADER_PRESENT | DS_IMPLICIT_VR | DS_LITTLE_ENDIAN});
  }
  {  // names explicit VR: fails the first candidate at (0002,0010)
    StreamBuilder b(Syntax::kExplicitLittle);
    b.Preamble().Meta(kExplicit);
    Body(b);
    cases.push_back({"part 10 explicit", b, DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN});
  }
  {  // "DICM" at offset 0 is skipped
    StreamBuilder b(Syntax::kExplicitLittle);
    b.Raw("DICM");
    Body(b);
    cases.push_back({"DICM at 0", b, DS_METAHEADER_ABSENT | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN});
  }
  for (Case& c : cases) {
    ZDicomDS ds(nullptr);
    ASSERT_EQ(Load(ds, c.stream), DICOM_SUCCESS) << c.name;
    EXPECT_EQ(ds.GetFlags(), c.flags) << c.name;
    EXPECT_EQ(Value(ds, 0x00100010), "DOE^JOHN") << c.name;
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00100010, true)->vr, VR_PN) << c.name;
  }
}

TEST(Reader, CandidatesFollowTheLoadFlags) {
  StreamBuilder b(Syntax::kExplicitLittle);
  Body(b);
  ZDicomDS ds(nullptr);
  EXPECT_EQ(Load(ds, b, DS_IMPLICIT_VR), DICOM_ERROR_FORMAT);
  EXPECT_EQ(ds.GetFirstElement(nullptr, false, true), nullptr);
  EXPECT_EQ(Load(ds, b, DS_BIG_ENDIAN), DICOM_ERROR_FORMAT);
  EXPECT_EQ(Load(ds, b, DS_EXPLICIT_VR), DICOM_SUCCESS);
  b.Element(0x00200010, "SH", std::string(200, 'x'));
  EXPECT_EQ(Load(ds, b, DS_METAHEADER_PRESENT), DICOM_ERROR_FORMAT);  // no "DICM"
  std::vector<uint8_t> tiny(20, 0);
  EXPECT_EQ(ds.LoadDSMemory(tiny.data(), 20, DS_METAHEADER_PRESENT), DICOM_ERROR_READ);
  EXPECT_EQ(ds.LoadDSMemory(nullptr, 20, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.LoadDSMemory(tiny.data(), 0, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.LoadDS(static_cast<ZDicomFile*>(nullptr), 0, false), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.LoadDS("/nonexistent/file.dcm", DS_KEEP_PIXEL_DATA_INTACT), DICOM_ERROR_OPEN);
  EXPECT_TRUE(ds.GetKeepPixelDataIntactFlag());  // set whether or not the load worked
}

TEST(Reader, MetaGroupAndStoredElements) {
  StreamBuilder b(Syntax::kExplicitLittle);
  b.Preamble();
  b.Element(0x00020000, "UL", std::string("\x30\0\0\0", 4)).Meta(kExplicit);
  b.Element(0x00080000, "UL", std::string(4, '\0'));  // group lengths are consumed, not stored
  Body(b);
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, b), DICOM_SUCCESS);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00020000, true), nullptr);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00080000, true), nullptr);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00020001, true)->vr, VR_OB);
  uint16_t encoding = 0;
  int32_t compression = -1;
  EXPECT_TRUE(ds.GetTS(&encoding, &compression, nullptr));
  EXPECT_EQ(encoding, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN);
  EXPECT_EQ(compression, COMPRESSION_NONE);
}

TEST(Reader, GetTSTable) {
  struct Case {
    const char* uid;
    uint16_t encoding;
    int32_t compression;
  } cases[] = {
      {"1.2.840.10008.1.2", 0x14, COMPRESSION_NONE},
      {"1.2.840.10008.1.20", 0x14, COMPRESSION_NONE},
      {"1.2.840.10008.1.2.1", 0x24, COMPRESSION_NONE},
      {"1.2.840.10008.1.2.2", 0x28, COMPRESSION_NONE},
      {"1.2.840.10008.1.2.5", 0x24, COMPRESSION_RLE},
      {"1.2.840.10008.1.2.4.57", 0x24, COMPRESSION_JPEG_LOSSLESS},
      {"1.2.840.10008.1.2.4.70", 0x24, COMPRESSION_JPEG_LOSSLESS},
      {"1.2.840.10008.1.2.4.50", 0x24, COMPRESSION_JPEG_LOSSY},
      {"1.2.840.10008.1.2.4.64", 0x24, COMPRESSION_JPEG_LOSSY},
      {"1.2.840.10008.1.2.4.80", 0x24, COMPRESSION_JPEGLS_LOSSLESS},
      {"1.2.840.10008.1.2.4.81", 0x24, COMPRESSION_JPEGLS_NEAR_LOSSLESS},
      {"1.2.840.10008.1.2.4.90", 0x24, COMPRESSION_J2K_LOSSLESS},
      {"1.2.840.10008.1.2.4.91", 0x24, COMPRESSION_J2K},
      {"1.2.840.10008.1.2.4.100", 0x24, COMPRESSION_MPEG2},
      {"1.2.840.10008.1.2.4.201", 0x24, COMPRESSION_HTJ2K_LOSSLESS},
      {"1.2.840.10008.1.2.4.202", 0x24, COMPRESSION_HTJ2K_LOSSLESS_RPCL},
      {"1.2.840.10008.1.2.4.203", 0x24, COMPRESSION_HTJ2K},
      {"1.2.840.10008.1.2.1.99", 0x24, COMPRESSION_NONE},  // inflated by the reader
      // Newer than the table: explicit VR little endian, pixel data kept as it is.
      {"1.2.840.10008.1.2.4.112", 0x24, COMPRESSION_UNKNOWN},
      {"1.2.840.10008.1.2.8.1", 0x24, COMPRESSION_UNKNOWN},
      {"1.2.840.10008.1.2.1 ", 0x24, COMPRESSION_UNKNOWN},  // exact match only
  };
  ZDicomDS ds(nullptr);
  for (const Case& c : cases) {
    uint16_t encoding = 0;
    int32_t compression = -1;
    EXPECT_TRUE(ds.GetTS(&encoding, &compression, c.uid));
    EXPECT_EQ(encoding, c.encoding) << c.uid;
    EXPECT_EQ(compression, c.compression) << c.uid;
  }
  uint16_t encoding = 0;
  EXPECT_FALSE(ds.GetTS(&encoding, nullptr, nullptr));  // no (0002,0010)
  EXPECT_EQ(encoding, 0x14);
}

// A syntax newer than the table (JPEG XL, frame deflate, ...) is explicit VR little
// endian as the standard encodes it; implicit VR little endian is the
// fallback, tried only after explicit.
TEST(Reader, UnknownSyntaxExplicitFirstThenImplicit) {
  constexpr uint16_t kExplicitLittle = DS_EXPLICIT_VR | DS_LITTLE_ENDIAN;
  constexpr uint16_t kImplicitLittle = DS_IMPLICIT_VR | DS_LITTLE_ENDIAN;
  struct Case {
    const char* name;
    StreamBuilder stream;
    uint16_t loadFlags;
    uint16_t encoding;  // what the reader found and GetTS reports
  };
  std::vector<Case> cases;
  {
    StreamBuilder b(Syntax::kExplicitLittle);
    b.Preamble().Meta("1.2.840.10008.1.2.4.112");
    Body(b);
    cases.push_back({"JPEG XL, explicit", b, 0, kExplicitLittle});
  }
  {
    StreamBuilder b(Syntax::kImplicitLittle);
    b.Preamble().Meta("1.2.3.4.5.6");
    Body(b);
    cases.push_back({"private, implicit", b, 0, kImplicitLittle});
    cases.push_back({"private, implicit only asked", b, DS_IMPLICIT_VR, kImplicitLittle});
  }
  {
    // Implicit VR reads this explicit stream too: (0008,0020) DA of length 0
    // reads as a value of 0x4144 bytes ("DA" and the zero length) that ends
    // exactly at the end of the stream. Only the order decides.
    StreamBuilder b(Syntax::kExplicitLittle);
    b.Preamble().Meta("1.2.840.10008.1.2.4.110");
    b.Element(0x00080020, "DA", "");
    const size_t start = b.bytes().size();
    Body(b);
    const size_t body = b.bytes().size() - start;
    b.Element(0x00091010, "OB", std::string(0x4144 - body - 12, 'j'));
    cases.push_back({"JPEG XL, implicit would read it too", b, 0, kExplicitLittle});
  }
  for (Case& c : cases) {
    ZDicomDS ds(nullptr);
    ASSERT_EQ(Load(ds, c.stream, c.loadFlags), DICOM_SUCCESS) << c.name;
    EXPECT_EQ(ds.GetFlags() & 0x3C, c.encoding) << c.name;
    EXPECT_EQ(Value(ds, 0x00100010), "DOE^JOHN") << c.name;
    uint16_t encoding = 0;
    int32_t compression = 0;
    EXPECT_TRUE(ds.GetTS(&encoding, &compression, nullptr)) << c.name;
    EXPECT_EQ(encoding, c.encoding) << c.name;
    EXPECT_EQ(compression, COMPRESSION_UNKNOWN) << c.name;
  }
}

// Saves into memory; the bytes written.
std::string SaveToMemory(ZDicomDS& ds, uint16_t flags) {
  ZDicomFile out;
  if (!out.Open(nullptr, FILE_MEMORY)) return std::string();
  if (ds.SaveDS(&out, flags) != DICOM_SUCCESS) return std::string();
  std::string bytes(reinterpret_cast<char*>(out.GetBuffer()), out.GetSize());
  Z_GlobalFree(out.GetHandle());
  return bytes;
}

// The pixel data of an unknown syntax is never taken for native samples:
// it counts as compressed, keeps its fragments byte for byte, and a save
// keeps the syntax and writes explicit VR little endian whatever is asked.
TEST(Reader, UnknownSyntaxKeepsItsPixelData) {
  const std::string jpegXl = "1.2.840.10008.1.2.4.111";
  const std::string fragment = std::string("\xFF\x4F\xFF\x51", 4) + "codestream..";
  StreamBuilder b(Syntax::kExplicitLittle);
  b.Preamble().Meta(jpegXl);
  Body(b);
  b.Header(0x7FE00010, "OB", 0xFFFFFFFF).Item(0).Item(16).Raw(fragment).SequenceEnd();
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, b), DICOM_SUCCESS);
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, TAG_PIXEL_DATA, true);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->length, UNDEFINED_LENGTH);
  DICOMELEMENT* second = ds.GetNextElement(ds.GetChildElement(pixels, true), true, true);
  ASSERT_NE(second, nullptr);
  std::string stored(second->length, '\0');
  ASSERT_TRUE(ds.GetBinaryValue(second, stored.data(), 0, second->length));
  EXPECT_EQ(stored, fragment);
  EXPECT_EQ(ds.GetDefaultVR(nullptr, TAG_PIXEL_DATA, true), VR_OB);

  for (uint16_t asked : {DS_IMPLICIT_VR | DS_LITTLE_ENDIAN, DS_EXPLICIT_VR | DS_BIG_ENDIAN, 0}) {
    const std::string bytes = SaveToMemory(ds, DS_METAHEADER_PRESENT | asked);
    ASSERT_FALSE(bytes.empty()) << asked;
    EXPECT_NE(bytes.find(jpegXl), std::string::npos) << asked;
    EXPECT_NE(bytes.find(std::string("\x10\x00\x10\x00PN\x08\x00", 8) + "DOE^JOHN"), std::string::npos) << asked;
    EXPECT_NE(bytes.find(std::string("\xE0\x7F\x10\x00OB\0\0\xFF\xFF\xFF\xFF", 12)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\xFE\xFF\x00\xE0\x10\x00\x00\x00", 8) + fragment), std::string::npos);
  }
  EXPECT_EQ(Value(ds, 0x00020010), StreamBuilder::Pad(jpegXl, '\0'));  // the data set keeps it too

  // Read by the implicit fallback, native-looking pixel data is still not
  // native: OB, not OW, and a save writes explicit VR under the same UID.
  StreamBuilder implicitStream(Syntax::kImplicitLittle);
  implicitStream.Preamble().Meta("1.2.3.4.5.6");
  Body(implicitStream).Element(0x7FE00010, "", "abcd");
  ZDicomDS fallback(nullptr);
  ASSERT_EQ(Load(fallback, implicitStream), DICOM_SUCCESS);
  EXPECT_EQ(fallback.GetFlags() & 0x3C, DS_IMPLICIT_VR | DS_LITTLE_ENDIAN);
  EXPECT_EQ(fallback.FindFirstElement(nullptr, TAG_PIXEL_DATA, true)->vr, VR_OB);
  std::string saved = SaveToMemory(fallback, DS_IMPLICIT_VR);
  ZDicomDS back(nullptr);
  ASSERT_EQ(back.LoadDSMemory(reinterpret_cast<uint8_t*>(saved.data()), static_cast<uint32_t>(saved.size()), 0),
            DICOM_SUCCESS);
  EXPECT_EQ(back.GetFlags() & 0x3C, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN);
  EXPECT_EQ(Value(back, 0x00020010), StreamBuilder::Pad("1.2.3.4.5.6", '\0'));
  EXPECT_EQ(Value(back, TAG_PIXEL_DATA), "abcd");
}

// A bare data set whose one encoding the caller fixes (the network's
// presentation context) may carry a sender's stray meta elements: data, not
// a say over the encoding.
TEST(Reader, StrayMetaElementsInAFixedEncoding) {
  StreamBuilder b(Syntax::kImplicitLittle);
  const std::string uid = StreamBuilder::Pad(kExplicit, '\0');
  b.U16(0x0002, true).U16(0x0003, true).U32(8, true).Raw(std::string("1.2.3.4\0", 8));  // as a sender writes them: implicit
  b.U16(0x0002, true).U16(0x0010, true).U32(static_cast<uint32_t>(uid.size()), true).Raw(uid);
  Body(b);
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, b, DS_METAHEADER_ABSENT | DS_LITTLE_ENDIAN | DS_IMPLICIT_VR), DICOM_SUCCESS);
  EXPECT_EQ(ds.GetFlags() & 0x3C, DS_IMPLICIT_VR | DS_LITTLE_ENDIAN);
  EXPECT_EQ(Value(ds, 0x00100010), "DOE^JOHN");
  EXPECT_EQ(Value(ds, 0x00020003), "1.2.3.4" + std::string(1, '\0'));
  // Left to choose, the reader still follows (0002,0010): no candidate fits.
  EXPECT_EQ(Load(ds, b, 0), DICOM_ERROR_FORMAT);
}

TEST(Reader, OddLengths) {
  // Part 10: accepted and re-encoded as the typed setters store them.
  StreamBuilder part10(Syntax::kExplicitLittle);
  part10.Preamble().Meta(kExplicit);
  part10.Element(0x00080060, "CS", " MR")
      .Element(0x00100010, "PN", "DOE^JOHN ^X")
      .Element(0x00100020, "LO", "A1 \\ B2");
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, part10), DICOM_SUCCESS);
  EXPECT_EQ(Value(ds, 0x00080060), "MR");
  EXPECT_EQ(Value(ds, 0x00100010), "DOE^JOHN ^X ");
  EXPECT_EQ(Value(ds, 0x00100020), "A1\\B2 ");

  // A bare data set refuses them.
  StreamBuilder bare(Syntax::kExplicitLittle);
  bare.Element(0x00080060, "CS", "MRI");
  EXPECT_EQ(Load(ds, bare), DICOM_ERROR_FORMAT);
}

TEST(Reader, TruncatedImagesStillLoad) {
  StreamBuilder b(Syntax::kExplicitLittle);
  b.Preamble().Meta(kExplicit);
  for (uint32_t i = 1; i <= 8; ++i) b.Element(0x00090010 + (i << 8), "LO", "ab");
  b.Element(0x7FE00010, "OW", std::string(64, 'x'));
  std::vector<uint8_t>& bytes = b.bytes();
  bytes.resize(bytes.size() - 30);  // the pixel data runs past the end
  ZDicomDS ds(nullptr);
  EXPECT_EQ(Load(ds, b), DICOM_SUCCESS);
  EXPECT_NE(ds.FindFirstElement(nullptr, TAG_PIXEL_DATA, true), nullptr);

  // Without pixel data the same break fails the load.
  StreamBuilder noImage(Syntax::kExplicitLittle);
  noImage.Preamble().Meta(kExplicit);
  for (uint32_t i = 1; i <= 12; ++i) noImage.Element(0x00090010 + (i << 8), "LO", "ab");
  noImage.Element(0x00200010, "LO", std::string(64, 'x'));
  noImage.bytes().resize(noImage.bytes().size() - 30);
  EXPECT_EQ(Load(ds, noImage), DICOM_ERROR_FORMAT);
  EXPECT_EQ(ds.GetFirstElement(nullptr, false, true), nullptr);
}

TEST(Reader, HostileLengthsAndNesting) {
  // A 4 GiB value in a few bytes: refused, nothing allocated for it.
  StreamBuilder huge(Syntax::kExplicitLittle);
  huge.Header(0x00091010, "OB", 0xFFFFFFF0);
  ZDicomDS ds(nullptr);
  EXPECT_EQ(Load(ds, huge), DICOM_ERROR_FORMAT);

  // Sequences nested far deeper than any real file.
  StreamBuilder deep(Syntax::kExplicitLittle);
  for (int i = 0; i < 5000; ++i) deep.Header(0x00081140, "SQ", 0xFFFFFFFF).Item();
  EXPECT_EQ(Load(ds, deep), DICOM_ERROR_FORMAT);
  // Random bytes.
  StreamBuilder noise;
  for (int i = 0; i < 4096; ++i) noise.Raw(std::string(1, static_cast<char>((i * 7919) >> 3)));
  EXPECT_EQ(Load(ds, noise), DICOM_ERROR_FORMAT);
  StreamBuilder empty;
  empty.Raw(std::string(1, '\0'));
  EXPECT_EQ(Load(ds, empty), DICOM_ERROR_FORMAT);
}

TEST(Reader, SequencesItemsAndFragments) {
  StreamBuilder b(Syntax::kExplicitLittle);
  b.Preamble().Meta("1.2.840.10008.1.2.4.50");
  b.Header(0x00081140, "SQ", 0xFFFFFFFF)
      .Item().Element(0x00081150, "UI", StreamBuilder::Pad("1.2.3", '\0')).ItemEnd()
      .Item(8 + 6).Element(0x00081155, "UI", "1.2.34")
      .SequenceEnd();
  b.Header(0x7FE00010, "OB", 0xFFFFFFFF)
      .Item(4).Raw(std::string(4, '\0'))
      .Item(6).Raw("jpeg..")
      .SequenceEnd();
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, b), DICOM_SUCCESS);
  DICOMELEMENT* sq = ds.FindFirstElement(nullptr, 0x00081140, true);
  ASSERT_NE(sq, nullptr);
  DICOMELEMENT* first = ds.GetChildElement(sq, true);
  DICOMELEMENT* second = ds.GetNextElement(first, true, true);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->vr, VR_OB);
  EXPECT_EQ(first->length, UNDEFINED_LENGTH);
  EXPECT_EQ(second->length, UNDEFINED_LENGTH);  // items of a sequence are containers
  EXPECT_EQ(Value(ds, 0x00081155), "1.2.34");
  EXPECT_GT(second->offset, first->offset);     // items know where they stood
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, TAG_PIXEL_DATA, true);
  EXPECT_EQ(pixels->vr, VR_OB);  // compressed syntax
  DICOMELEMENT* fragment = ds.GetChildElement(pixels, true);
  ASSERT_NE(fragment, nullptr);
  EXPECT_EQ(fragment->vr, VR_OB);
  EXPECT_EQ(ds.GetNextElement(fragment, true, true)->length, 6u);
}

TEST(Reader, OnlyFragmentsInsidePixelData) {
  StreamBuilder b(Syntax::kExplicitLittle);
  b.Preamble().Meta("1.2.840.10008.1.2.5");
  b.Header(0x7FE00010, "OB", 0xFFFFFFFF).Item(2).Raw("ab").Element(0x00100010, "PN", "XY").SequenceEnd();
  ZDicomDS ds(nullptr);
  EXPECT_EQ(Load(ds, b), DICOM_ERROR_FORMAT);
}

TEST(Reader, ImplicitVrTakesDefaultVrs) {
  StreamBuilder b(Syntax::kImplicitLittle);
  b.Preamble().Meta(kImplicit);
  b.Element(0x00100010, "", "AB")
      .Element(0x00091010, "", "zz")  // unknown: UN
      .Element(0x50000103, "", StreamBuilder::Us(3))
      .Element(0x50003000, "", std::string(8, '\0'))  // curve data by its representation: FD
      .Element(0x7FE00010, "", std::string(4, '\0'));  // native, implicit: OW
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, b), DICOM_SUCCESS);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00100010, true)->vr, VR_PN);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00091010, true)->vr, VR_UN);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x50003000, true)->vr, VR_FD);
  EXPECT_EQ(ds.FindFirstElement(nullptr, TAG_PIXEL_DATA, true)->vr, VR_OW);
  EXPECT_EQ(ds.GetDefaultVR(nullptr, 0x00180000, true), VR_UL);
  // A private creator is LO, though the dictionary's old vendor rows say otherwise.
  EXPECT_EQ(ds.GetDefaultVR(nullptr, 0x00190010, true), VR_LO);
  EXPECT_EQ(ds.InsertElement(nullptr, false, 0x00190010, VR_UN, false, 0)->vr, VR_LO);
  EXPECT_EQ(ds.GetDefaultVR(nullptr, TAG_ITEM, true), VR_OB);
  EXPECT_EQ(ds.GetDefaultVR(nullptr, 0x50002000 | 0x200C, true), VR_OW);
}

// Pixel values that are US or SS by the samples' sign: SS under a Pixel
// Representation of 1 at their level, as DCMTK and pydicom read them (a
// signature's MAC names the VR); LUT descriptors stay US.
TEST(Reader, ImplicitPixelValuesFollowPixelRepresentation) {
  for (uint16_t representation : {0, 1}) {
    StreamBuilder b(Syntax::kImplicitLittle);
    b.Preamble().Meta(kImplicit);
    b.Element(0x00280103, "", StreamBuilder::Us(representation))
        .Element(0x00280106, "", StreamBuilder::Us(0xFFFF))
        .Element(0x00280120, "", StreamBuilder::Us(0x8000))
        .Element(0x00283002, "", StreamBuilder::Us(256) + StreamBuilder::Us(0) + StreamBuilder::Us(16));
    ZDicomDS ds(nullptr);
    ASSERT_EQ(Load(ds, b), DICOM_SUCCESS);
    const uint16_t expected = representation == 1 ? VR_SS : VR_US;
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00280106, true)->vr, expected);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00280120, true)->vr, expected);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00283002, true)->vr, VR_US);
    if (representation == 1) {
      EXPECT_EQ(*ds.GetShortValue(ds.FindFirstElement(nullptr, 0x00280106, true), 0, 1), -1);
    }
  }
}

TEST(Reader, HeadersOfNewerAndOddVrs) {
  StreamBuilder b(Syntax::kExplicitLittle);
  b.Preamble().Meta(kExplicit);
  b.Element(0x00091001, "OL", std::string(8, '\1'))  // 32-bit length forms of today's standard
      .Element(0x00091002, "UC", "long text ")
      .Element(0x00091003, "UV", std::string(8, '\2'))
      .Element(0x00091004, "UR", "http://x/ ")
      .Header(0x00091005, "UN", 0xFFFFFFFF)  // an undefined-length UN holds implicit VR items
      .Use(Syntax::kImplicitLittle).Item().Element(0x00100010, "", "AB").ItemEnd().SequenceEnd()
      .Use(Syntax::kExplicitLittle)
      .Element(0x00100010, "PN", "NAME");
  // A UT whose reserved bytes hold its length (a short header some writers emit).
  b.Raw(std::string("\x40\x00\x00\x40UT\x04\x00", 8)).Raw("text");
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, b), DICOM_SUCCESS);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00091002, true)->length, 10u);
  EXPECT_EQ(Value(ds, 0x00091004), "http://x/ ");
  DICOMELEMENT* un = ds.FindFirstElement(nullptr, 0x00091005, true);
  EXPECT_EQ(un->vr, VR_SQ);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00100010, true)->length, 4u);
  EXPECT_EQ(Value(ds, 0x00100010), "AB");  // the one inside the sequence comes first
  EXPECT_EQ(Value(ds, 0x00404000), "text");
}

TEST(Reader, UnSequenceItemsOfABigEndianSetKeepTheirNumbers) {
  // The items of a UN sequence are implicit VR little endian even in a big
  // endian data set: Rows 258 and the tag 0010,0020 must read back so.
  for (const bool loadClose : {false, true}) {
    SCOPED_TRACE(loadClose ? "values copied on load" : "values left in the file");
    StreamBuilder b(Syntax::kExplicitBig);
    b.Preamble().Meta("1.2.840.10008.1.2.2");
    b.Header(0x00091005, "UN", 0xFFFFFFFF)
        .Use(Syntax::kImplicitLittle)
        .Item()
        .Element(0x00280010, "", StreamBuilder::Us(258))
        .Element(0x00209165, "", std::string("\x10\x00\x20\x00", 4))
        .ItemEnd()
        .SequenceEnd()
        .Use(Syntax::kExplicitBig)
        .Header(0x00280011, "US", 2)
        .U16(513, false);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(Load(ds, b, loadClose ? DS_LOAD_CLOSE : 0), DICOM_SUCCESS);
    DICOMELEMENT* rows = ds.FindFirstElement(nullptr, 0x00280010, false);  // the whole tree
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->vr, VR_US);
    EXPECT_EQ(ds.GetShortValue(rows, 0, 1)[0], 258);
    DICOMELEMENT* columns = ds.FindFirstElement(nullptr, 0x00280011, true);
    EXPECT_EQ(ds.GetShortValue(columns, 0, 1)[0], 513);
    DICOMELEMENT* pointer = ds.FindFirstElement(nullptr, 0x00209165, false);
    ASSERT_NE(pointer, nullptr);
    uint16_t halves[2] = {};
    ASSERT_NE(ds.GetBinaryValue(pointer, halves, 0, 4), 0u);
    EXPECT_EQ(halves[0], 0x0010);  // AT: group and element, each in host order
    EXPECT_EQ(halves[1], 0x0020);
  }
}

TEST(Reader, PrivateBlobRunsToTheSequenceDelimiter) {
  StreamBuilder b(Syntax::kExplicitLittle);
  b.Preamble().Meta(kExplicit);
  b.Element(0x00100010, "PN", "AB").Header(0x00091010, "OB", 0xFFFFFFFF).Raw("blob").SequenceEnd();
  b.Element(0x00200010, "SH", "ignored");  // the delimiter ended the data set
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, b), DICOM_SUCCESS);
  EXPECT_EQ(Value(ds, 0x00091010), "blob");
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00200010, true), nullptr);
}

TEST(Reader, DirectoryOffsetsAndRecordedOffsets) {
  StreamBuilder b(Syntax::kExplicitLittle);
  b.Preamble().Meta(kExplicit);
  const uint32_t sqAt = static_cast<uint32_t>(b.bytes().size()) + 12;
  b.Element(0x00041200, "UL", std::string("\x10\x02\0\0", 4));
  b.Header(0x00041220, "SQ", 0xFFFFFFFF).Item().Element(0x00041400, "UL", std::string("\x20\x01\0\0", 4)).ItemEnd().SequenceEnd();
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, b, DS_RECORD_ELEMENT_OFFSETS), DICOM_SUCCESS);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00041200, true)->offset, 0x210u);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00041400, false)->offset, 0x120u);
  EXPECT_EQ(ds.GetElementOffset(ds.FindFirstElement(nullptr, 0x00041220, true)), sqAt);
  EXPECT_EQ(ds.GetFlags() & DS_RECORD_ELEMENT_OFFSETS, DS_RECORD_ELEMENT_OFFSETS);
}

TEST(Reader, ValuesStayInTheFileUnlessLoadClose) {
  const std::string file = zd::test::MakeTempFile("zdicom-reader");
  ASSERT_FALSE(file.empty());
  const char* name = file.c_str();
  StreamBuilder b(Syntax::kExplicitLittle);
  b.Preamble().Meta(kExplicit);
  Body(b);
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.bytes().data()), static_cast<std::streamsize>(b.bytes().size()));
    ASSERT_TRUE(out.good());
  }

  ZDicomDS kept(nullptr), closed(nullptr);
  ASSERT_EQ(kept.LoadDS(name, 0), DICOM_SUCCESS);
  EXPECT_TRUE(zd::platform::IsPathHeld(name));  // saving over it is refused
  ASSERT_EQ(closed.LoadDS(name, DS_LOAD_CLOSE), DICOM_SUCCESS);
  DICOMELEMENT* e = kept.FindFirstElement(nullptr, 0x00100010, true);
  EXPECT_NE(e->pieceStreams[0], closed.FindFirstElement(nullptr, 0x00100010, true)->pieceStreams[0]);
  kept.ResetDS();
  EXPECT_FALSE(zd::platform::IsPathHeld(name));
  std::remove(name);
  EXPECT_EQ(Value(closed, 0x00100010), "DOE^JOHN");  // copied before the file went
}

}  // namespace

namespace {

// Explicit pixel data keeps the VR it was written with: 8-bit samples as OB
// in a big endian file must not be swapped as 16-bit words.
TEST(Reader, ExplicitPixelDataKeepsItsVr) {
  StreamBuilder b(Syntax::kExplicitBig);
  b.Preamble().Meta("1.2.840.10008.1.2.2");
  b.Element(0x7FE00010, "OB", "abcd");
  ZDicomDS ds(nullptr);
  ASSERT_EQ(Load(ds, b), DICOM_SUCCESS);
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, TAG_PIXEL_DATA, true);
  EXPECT_EQ(pixels->vr, VR_OB);
  EXPECT_EQ(Value(ds, TAG_PIXEL_DATA), "abcd");
}

}  // namespace
