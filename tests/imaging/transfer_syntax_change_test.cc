// Transfer syntax change: the table, the refusals, and lossless round trips
// that keep every stored sample and attribute.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/imaging/image_fixtures.h"

namespace {

using namespace zdtest;

std::string Path(const char* name) { return std::string(ZDICOM_TEST_DATA_DIR) + "/" + name; }

std::string Syntax(ZDicomDS& ds) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, 0x00020010, true);
  std::string uid(e != nullptr ? e->length : 0, '\0');
  if (e != nullptr) ds.GetBinaryValue(e, uid.data(), 0, e->length);
  while (!uid.empty() && uid.back() == '\0') uid.pop_back();
  return uid;
}

// Every frame's stored samples, one after another.
std::vector<uint8_t> AllSamples(ZDicomDS& ds) {
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  std::vector<uint8_t> all;
  for (uint32_t f = 0; f < ds.GetCountImage(pixels); ++f) {
    uint32_t size = 0;
    if (ds.GetFrameSamples(pixels, f, nullptr, &size, nullptr) != DICOM_SUCCESS) return {};
    std::vector<uint8_t> frame(size);
    if (ds.GetFrameSamples(pixels, f, frame.data(), &size, nullptr) != DICOM_SUCCESS) return {};
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return all;
}

// A US value of the top level.
int Us(ZDicomDS& ds, uint32_t tag) {
  int16_t value = 0;
  return ds.FindGetValue(nullptr, tag, &value, 0, 1, VALUE_TYPE_SHORT) == 1 ? static_cast<uint16_t>(value) : -1;
}

// The values of a top-level text element, split at backslashes.
std::vector<std::string> Texts(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  std::string text(e != nullptr ? e->length : 0, '\0');
  if (e != nullptr) ds.GetBinaryValue(e, text.data(), 0, e->length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  std::vector<std::string> values;
  for (size_t start = 0; !text.empty();) {
    const size_t end = text.find('\\', start);
    values.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

// PSNR of the samples `b` against `a` (cells of `bytesA` and `bytesB`
// bytes, little endian), every `step`th sample from `first`.
double Psnr(const std::vector<uint8_t>& a, int bytesA, const std::vector<uint8_t>& b, int bytesB, double peak,
            size_t first = 0, size_t step = 1) {
  const size_t count = std::min(a.size() / bytesA, b.size() / bytesB);
  const auto cell = [](const std::vector<uint8_t>& v, int bytes, size_t i) {
    return bytes == 1 ? double(v[i]) : double(v[2 * i] | v[2 * i + 1] << 8);
  };
  double sum = 0;
  size_t n = 0;
  for (size_t i = first; i < count; i += step, ++n) sum += std::pow(cell(a, bytesA, i) - cell(b, bytesB, i), 2);
  return n == 0 ? 0 : sum == 0 ? 99 : 10 * std::log10(peak * peak * n / sum);
}

// The JPEG stream of the first frame as saved: its start-of-frame marker
// and sample precision (0, 0 when there is none).
std::pair<int, int> FirstFrameSof(ZDicomDS& ds) {
  const std::string saved = ::testing::TempDir() + "/zdicom_ts_sof.dcm";
  if (ds.SaveDS(saved.c_str(), 0) != DICOM_SUCCESS) return {0, 0};
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(saved.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  std::remove(saved.c_str());
  for (size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] >= 0xC0 && bytes[i + 1] <= 0xC3) return {bytes[i + 1], bytes[i + 4]};
  }
  return {0, 0};
}

TEST(ChangeTransferSyntax, RefusalsAndTheSameSyntax) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/CT_small.dcm").c_str(), 0), DICOM_SUCCESS);
  const std::vector<uint8_t> before = AllSamples(ds);
  EXPECT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.1", 10, 0), DICOM_SUCCESS);  // already so
  EXPECT_EQ(ds.ChangeTransferSyntax("1.2.3.4", 10, 0), DICOM_ERROR_PARAMETER);
  // HTJ2K is read, never written.
  EXPECT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.201", 0, 0), DICOM_ERROR_COMPRESSION);
  EXPECT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.50", 10, 0), DICOM_ERROR_PARAMETER);  // 16 bits
  EXPECT_EQ(ds.ChangeTransferSyntax(nullptr, 10, 0), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.1");
  EXPECT_EQ(AllSamples(ds), before);
}

TEST(ChangeTransferSyntax, WithoutPixelDataOnlyTheEncodingChanges) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/MR_small_implicit.dcm").c_str(), 0), DICOM_SUCCESS);
  ds.DeleteElement(ds.FindFirstElement(nullptr, kPixelData, true));
  ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.1", 0, 0), DICOM_SUCCESS);
  EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.1");
  uint16_t encoding = 0;
  ASSERT_TRUE(ds.GetTS(&encoding, nullptr, nullptr));
  EXPECT_EQ(encoding & (DS_EXPLICIT_VR | DS_LITTLE_ENDIAN), DS_EXPLICIT_VR | DS_LITTLE_ENDIAN);
}

TEST(ChangeTransferSyntax, LosslessRoundTripsKeepEverySample) {
  struct Case {
    const char* file;
    std::vector<const char*> route;  // transfer syntaxes in turn, back to the start
  };
  const Case cases[] = {
      {"pydicom/test_files/CT_small.dcm", {"1.2.840.10008.1.2.5", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1"}},
      {"pydicom/test_files/SC_rgb_rle_32bit.dcm", {"1.2.840.10008.1.2", "1.2.840.10008.1.2.5"}},
      {"pydicom/test_files/MR_small_bigendian.dcm", {"1.2.840.10008.1.2.5", "1.2.840.10008.1.2.2"}},
      {"pydicom-data/emri_small_RLE.dcm", {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.5"}},
      {"pydicom/test_files/CT_small.dcm", {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2"}},
      {"pydicom/test_files/CT_small.dcm", {"1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.1"}},
      {"pydicom/test_files/SC_rgb_rle.dcm", {"1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.5"}},
      // RGB through the stream's reversible colour transform, and back.
      {"pydicom/test_files/SC_rgb_rle_16bit.dcm", {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.5"}},
      // JPEG-LS: signed 16 bits, 12 of 16, multi-frame, RGB by plane, and a
      // JPEG-LS source itself.
      {"pydicom/test_files/CT_small.dcm", {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1"}},
      {"pydicom-data/emri_small_RLE.dcm", {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.5"}},
      {"pydicom/test_files/SC_rgb_rle_16bit.dcm", {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.5"}},
      {"pydicom-data/JLSL_16_15_1_1F.dcm", {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.4.80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(Path(c.file).c_str(), 0), DICOM_SUCCESS);
    const std::vector<uint8_t> before = AllSamples(ds);
    ASSERT_FALSE(before.empty());
    DICOMIMAGE original;
    ASSERT_EQ(ds.GetInfoImage(ds.FindFirstElement(nullptr, kPixelData, true), &original, 0), DICOM_SUCCESS);
    for (const char* uid : c.route) {
      SCOPED_TRACE(uid);
      ASSERT_EQ(ds.ChangeTransferSyntax(uid, 0, 0), DICOM_SUCCESS);
      EXPECT_EQ(Syntax(ds), uid);
      EXPECT_EQ(AllSamples(ds), before);
      DICOMIMAGE now;
      ASSERT_EQ(ds.GetInfoImage(ds.FindFirstElement(nullptr, kPixelData, true), &now, 0), DICOM_SUCCESS);
      EXPECT_EQ(now.bitsStored, original.bitsStored);
      EXPECT_EQ(now.highBit, original.highBit);
      EXPECT_EQ(now.pixelRepresentation, original.pixelRepresentation);
      const bool rct = std::string(uid) == "1.2.840.10008.1.2.4.90" && original.samplesPerPixel == 3;
      EXPECT_EQ(now.photometricCode, rct ? uint32_t{PHOTOMETRIC_YBR_RCT} : original.photometricCode);
      EXPECT_EQ(now.frames, original.frames);
    }
  }
}

// Compressed sources to every other syntax: the data set is encoded as the
// new syntax says (implicit and big endian came out explicit little endian),
// and a syntax of the same codec is coded again rather than kept (.57 stayed
// .57 when asked for .70, extended stayed extended when asked for baseline).
TEST(ChangeTransferSyntax, CompressedSourcesTakeTheSyntaxAskedFor) {
  struct Case {
    const char* file;
    const char* uid;
    uint16_t encoding;  // explicit VR and little endian bits wanted
  };
  constexpr uint16_t kExplicitLittle = DS_EXPLICIT_VR | DS_LITTLE_ENDIAN;
  const Case cases[] = {
      {"pydicom/test_files/MR_small_RLE.dcm", "1.2.840.10008.1.2", DS_LITTLE_ENDIAN},
      {"pydicom/test_files/MR_small_RLE.dcm", "1.2.840.10008.1.2.2", DS_EXPLICIT_VR},
      {"peer-generated/jpeg-lossless-57/CT_small_jpll57_sv6.dcm", "1.2.840.10008.1.2", DS_LITTLE_ENDIAN},
      {"peer-generated/jpeg-lossless-57/CT_small_jpll57_sv6.dcm", "1.2.840.10008.1.2.4.70", kExplicitLittle},
      {"fo-dicom/GH195.dcm", "1.2.840.10008.1.2.4.50", kExplicitLittle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " to " + c.uid);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(Path(c.file).c_str(), 0), DICOM_SUCCESS);
    const std::vector<uint8_t> before = AllSamples(ds);
    ASSERT_EQ(ds.ChangeTransferSyntax(c.uid, 10, 0), DICOM_SUCCESS);
    EXPECT_EQ(Syntax(ds), c.uid);
    uint16_t encoding = 0;
    ASSERT_TRUE(ds.GetTS(&encoding, nullptr, nullptr));
    EXPECT_EQ(encoding & kExplicitLittle, c.encoding);
    // Saved and read again, the file says the same.
    const std::string saved = ::testing::TempDir() + "/zdicom_ts_change.dcm";
    ASSERT_EQ(ds.SaveDS(saved.c_str(), 0), DICOM_SUCCESS);
    ZDicomDS again(nullptr);
    ASSERT_EQ(again.LoadDS(saved.c_str(), 0), DICOM_SUCCESS);
    std::remove(saved.c_str());
    EXPECT_EQ(Syntax(again), c.uid);
    if (std::string(c.uid) != "1.2.840.10008.1.2.4.50") {
      EXPECT_EQ(AllSamples(again), before);
    }
  }
}

TEST(ChangeTransferSyntax, WhatNoEncoderHoldsIsRefusedUntouched) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/SC_rgb_rle_32bit.dcm").c_str(), 0), DICOM_SUCCESS);
  const std::vector<uint8_t> before = AllSamples(ds);
  EXPECT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.90", 0, 0), DICOM_ERROR_COMPRESSION);  // 32-bit samples
  EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.5");
  EXPECT_EQ(AllSamples(ds), before);
}

TEST(ChangeTransferSyntax, LossyJpegOfColourIsSubsampledYbr) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/SC_rgb_rle.dcm").c_str(), 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.50", 10, 0), DICOM_SUCCESS);
  DICOMIMAGE image;
  ASSERT_EQ(ds.GetInfoImage(ds.FindFirstElement(nullptr, kPixelData, true), &image, 0), DICOM_SUCCESS);
  EXPECT_EQ(image.photometricCode, uint32_t{PHOTOMETRIC_YBR_FULL_422});
  EXPECT_EQ(image.planarConfiguration, 0u);
  // Signed samples have no lossy JPEG form here.
  ZDicomDS ct(nullptr);
  ASSERT_EQ(ct.LoadDS(Path("pydicom/test_files/MR_small.dcm").c_str(), 0), DICOM_SUCCESS);
  EXPECT_EQ(ct.ChangeTransferSyntax("1.2.840.10008.1.2.4.50", 10, 0), DICOM_ERROR_PARAMETER);
}

TEST(ChangeTransferSyntax, LossyTargetsAreMarked) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/CT_small.dcm").c_str(), 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.91", 10, 0), DICOM_SUCCESS);
  char text[64] = {};
  DICOMELEMENT* lossy = ds.FindFirstElement(nullptr, 0x00282110, true);
  ASSERT_NE(lossy, nullptr);
  ds.GetBinaryValue(lossy, text, 0, lossy->length);
  EXPECT_STREQ(text, "01");
  double ratio = 0;
  EXPECT_EQ(ds.FindGetValue(nullptr, 0x00282112, &ratio, 0, 1, VALUE_TYPE_DOUBLE), 1u);
  EXPECT_GT(ratio, 5.0);
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x00282114, true), nullptr);
}

// JPEG-LS near-lossless takes the quality argument as its NEAR bound (0:
// the default, 2): every sample within it, the image marked lossy.
TEST(ChangeTransferSyntax, JpegLsNearLosslessKeepsItsBound) {
  for (uint32_t nearLossless : {0u, 1u, 7u}) {
    SCOPED_TRACE(nearLossless);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/MR_small.dcm").c_str(), 0), DICOM_SUCCESS);
    const std::vector<uint8_t> before = AllSamples(ds);
    ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.81", nearLossless, 0), DICOM_SUCCESS);
    EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.4.81");
    const std::vector<uint8_t> after = AllSamples(ds);
    ASSERT_EQ(after.size(), before.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < before.size(); i += 2) {
      const int16_t a = static_cast<int16_t>(before[i] | before[i + 1] << 8);
      const int16_t b = static_cast<int16_t>(after[i] | after[i + 1] << 8);
      worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_GT(worst, 0);
    EXPECT_LE(worst, nearLossless == 0 ? 2 : static_cast<int>(nearLossless));
    EXPECT_EQ(Texts(ds, 0x00282110), std::vector<std::string>{"01"});
    EXPECT_EQ(Texts(ds, 0x00282114), std::vector<std::string>{"ISO_14495_1"});
  }
}

// 8-bit samples in 16-bit cells: JPEG's 8-bit processes code them from
// 8-bit cells and say so (Bits Allocated 8, precision 8; process 1 with a
// precision of 12 was refused by dcmdjpeg), as DCMTK writes them; the
// lossless process keeps the 16-bit cells, as DCMTK and GDCM do.
TEST(ChangeTransferSyntax, EightBitSamplesInSixteenBitCells) {
  struct Case {
    const char* uid;
    int bitsAllocated;
    int sof;  // start-of-frame marker
    int precision;
  };
  const Case cases[] = {
      {"1.2.840.10008.1.2.4.50", 8, 0xC0, 8},
      {"1.2.840.10008.1.2.4.51", 8, 0xC1, 8},
      {"1.2.840.10008.1.2.4.57", 16, 0xC3, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(Path("dcm4che/MR-JPEGLosslessSV1.dcm").c_str(), 0), DICOM_SUCCESS);
    ASSERT_EQ(Us(ds, 0x00280100), 16);
    ASSERT_EQ(Us(ds, 0x00280101), 8);
    const std::vector<uint8_t> before = AllSamples(ds);
    ASSERT_EQ(ds.ChangeTransferSyntax(c.uid, 10, 0), DICOM_SUCCESS);
    EXPECT_EQ(Us(ds, 0x00280100), c.bitsAllocated);
    EXPECT_EQ(Us(ds, 0x00280101), 8);
    EXPECT_EQ(Us(ds, 0x00280102), 7);
    EXPECT_EQ(FirstFrameSof(ds), std::make_pair(c.sof, c.precision));
    const std::vector<uint8_t> after = AllSamples(ds);
    ASSERT_EQ(after.size() * 16, before.size() * c.bitsAllocated);  // as many samples
    if (c.bitsAllocated == 16) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_GT(Psnr(before, 2, after, 1, 255), 40);
    }
  }
}

// YBR_FULL samples coded again by a DCT process keep their brightness:
// the conversion to RGB on the way is the full-range one (the display
// formula, which reads Y from 16, made light grey white: 25 dB).
TEST(ChangeTransferSyntax, YbrFullKeepsItsRangeThroughLossyJpeg) {
  for (const char* uid : {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51"}) {
    SCOPED_TRACE(uid);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(Path("pydicom-data/SC_ybr_full_uncompressed.dcm").c_str(), 0), DICOM_SUCCESS);
    const std::vector<uint8_t> before = AllSamples(ds);
    ASSERT_EQ(ds.ChangeTransferSyntax(uid, 10, 0), DICOM_SUCCESS);
    uint32_t photometric = 0, size = 0;
    DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
    ASSERT_EQ(ds.GetFrameSamples(pixels, 0, nullptr, &size, &photometric), DICOM_SUCCESS);
    ASSERT_EQ(photometric, uint32_t{PHOTOMETRIC_YBR_FULL_422});
    const std::vector<uint8_t> after = AllSamples(ds);
    ASSERT_EQ(after.size(), before.size());  // every pixel with its own chroma
    EXPECT_GT(Psnr(before, 1, after, 1, 255, 0, 3), 40);  // luma
  }
}

// A lossy source compressed lossily again keeps the ratio and method of
// the first compression and adds its own (they were replaced).
TEST(ChangeTransferSyntax, SuccessiveLossyCompressionsAreAllRecorded) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/SC_rgb_jpeg_dcmtk.dcm").c_str(), 0), DICOM_SUCCESS);
  ASSERT_EQ(Texts(ds, 0x00282112), std::vector<std::string>{"17.401"});
  ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.91", 10, 0), DICOM_SUCCESS);
  EXPECT_EQ(Texts(ds, 0x00282110), std::vector<std::string>{"01"});
  const std::vector<std::string> ratios = Texts(ds, 0x00282112);
  ASSERT_EQ(ratios.size(), 2u);
  EXPECT_EQ(std::strtod(ratios[0].c_str(), nullptr), 17.401);
  EXPECT_GT(std::strtod(ratios[1].c_str(), nullptr), 1.0);
  EXPECT_EQ(Texts(ds, 0x00282114), (std::vector<std::string>{"ISO_10918_1", "ISO_15444_1"}));
  // Decoded to native, the marks stay as they are.
  ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.1", 0, 0), DICOM_SUCCESS);
  EXPECT_EQ(Texts(ds, 0x00282114).size(), 2u);
}

// Packed bits have no compressed form here: every encoder refuses them
// with the compression code (JPEG lossless gave the image code).
TEST(ChangeTransferSyntax, PackedBitsAreRefusedByEveryEncoder) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/liver_1frame.dcm").c_str(), 0), DICOM_SUCCESS);
  ASSERT_EQ(Us(ds, 0x00280100), 1);
  const std::vector<uint8_t> before = AllSamples(ds);
  for (const char* uid : {"1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51",
                          "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.90",
                          "1.2.840.10008.1.2.4.91"}) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(ds.ChangeTransferSyntax(uid, 10, 0), DICOM_ERROR_COMPRESSION);
    EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.1");
    EXPECT_EQ(AllSamples(ds), before);
  }
}

class PixelDS : public ZDicomDS {
 public:
  using ZDicomDS::ZDicomDS;
  using ZDicomDS::CompressPixelData;
  using ZDicomDS::UncompressPixelDataElement;
};

// CompressPixelData takes a compression code to its syntax; lossless codes
// keep every sample, and UncompressPixelDataElement gives them back as
// explicit VR little endian.
TEST(CompressPixelData, CodesToSyntaxesAndBack) {
  struct Case {
    const char* file;
    int32_t code;
    uint32_t flags;
    const char* uid;
  };
  const Case cases[] = {
      {"pydicom/test_files/CT_small.dcm", COMPRESSION_RLE, 0, "1.2.840.10008.1.2.5"},
      {"pydicom/test_files/CT_small.dcm", COMPRESSION_JPEG_LOSSLESS, 0, "1.2.840.10008.1.2.4.70"},
      {"pydicom/test_files/CT_small.dcm", COMPRESSION_J2K_LOSSLESS, 0, "1.2.840.10008.1.2.4.90"},
      {"pydicom/test_files/CT_small.dcm", COMPRESSION_J2K, 0, "1.2.840.10008.1.2.4.91"},
      {"pydicom/test_files/CT_small.dcm", COMPRESSION_JPEGLS_LOSSLESS, 0, "1.2.840.10008.1.2.4.80"},
      {"pydicom/test_files/CT_small.dcm", COMPRESSION_JPEGLS_NEAR_LOSSLESS, 0, "1.2.840.10008.1.2.4.81"},
      // A data set in another encoding is read again as explicit little endian first.
      {"pydicom/test_files/MR_small_bigendian.dcm", COMPRESSION_RLE, 0, "1.2.840.10008.1.2.5"},
      {"pydicom/test_files/MR_small_implicit.dcm", COMPRESSION_JPEG_LOSSLESS, 0, "1.2.840.10008.1.2.4.70"},
      // Lossy JPEG: baseline for 8 bits unless the extended switch is on, extended for 12.
      {"debian/octave-dicom/simpleImageWithIcon.dcm", COMPRESSION_JPEG_LOSSY, 0, "1.2.840.10008.1.2.4.50"},
      {"debian/octave-dicom/simpleImageWithIcon.dcm", COMPRESSION_JPEG_LOSSY, 1, "1.2.840.10008.1.2.4.51"},
      {"pydicom/test_files/dicomdirtests/77654033/CR1/6154", COMPRESSION_JPEG_LOSSY, 0, "1.2.840.10008.1.2.4.51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " to " + c.uid);
    PixelDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(Path(c.file).c_str(), 0), DICOM_SUCCESS);
    const std::vector<uint8_t> before = AllSamples(ds);
    ASSERT_EQ(ds.CompressPixelData(c.code, 10, c.flags), DICOM_SUCCESS);
    EXPECT_EQ(Syntax(ds), c.uid);
    uint16_t encoding = 0;
    ASSERT_TRUE(ds.GetTS(&encoding, nullptr, nullptr));
    EXPECT_EQ(encoding & (DS_EXPLICIT_VR | DS_LITTLE_ENDIAN), DS_EXPLICIT_VR | DS_LITTLE_ENDIAN);
    const bool lossy =
        c.code == COMPRESSION_JPEG_LOSSY || c.code == COMPRESSION_J2K || c.code == COMPRESSION_JPEGLS_NEAR_LOSSLESS;
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00282110, true) != nullptr, lossy);
    if (!lossy) {
      EXPECT_EQ(AllSamples(ds), before);
    }
    ASSERT_EQ(ds.UncompressPixelDataElement(true), DICOM_SUCCESS);
    EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.1");
    int32_t compression = -1;
    ASSERT_TRUE(ds.GetTS(nullptr, &compression, nullptr));
    EXPECT_EQ(compression, COMPRESSION_NONE);
    if (!lossy) {
      EXPECT_EQ(AllSamples(ds), before);
    }
  }
}

TEST(CompressPixelData, RefusesOtherCodesAndMissingPixelData) {
  PixelDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/CT_small.dcm").c_str(), 0), DICOM_SUCCESS);
  const std::vector<uint8_t> before = AllSamples(ds);
  for (int32_t code : {COMPRESSION_NONE, COMPRESSION_HTJ2K_LOSSLESS, COMPRESSION_HTJ2K, COMPRESSION_MPEG2,
                       COMPRESSION_UNKNOWN, -1}) {
    EXPECT_EQ(ds.CompressPixelData(code, 10, 0), DICOM_ERROR_PARAMETER) << code;
  }
  // 16-bit samples have no lossy JPEG form.
  EXPECT_EQ(ds.CompressPixelData(COMPRESSION_JPEG_LOSSY, 10, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.1");
  EXPECT_EQ(AllSamples(ds), before);
  ds.DeleteElement(ds.FindFirstElement(nullptr, kPixelData, true));
  EXPECT_EQ(ds.CompressPixelData(COMPRESSION_RLE, 10, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.UncompressPixelDataElement(true), DICOM_ERROR_PARAMETER);
}

// Without keep, the smallest and largest pixel values describe the decoded
// samples (a lossy decode may reach values the source did not have); with
// keep, they stay as they were.
TEST(CompressPixelData, UncompressWithoutKeepMeasuresTheSamples) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    PixelDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(Path("pydicom/test_files/MR_small_RLE.dcm").c_str(), 0), DICOM_SUCCESS);
    ds.DeleteElement(ds.FindFirstElement(nullptr, 0x00280106, true));
    ds.DeleteElement(ds.FindFirstElement(nullptr, 0x00280107, true));
    ASSERT_EQ(ds.UncompressPixelDataElement(keep), DICOM_SUCCESS);
    const std::vector<uint8_t> samples = AllSamples(ds);
    int least = 65535, greatest = -65536;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
      const int v = static_cast<int16_t>(samples[i] | samples[i + 1] << 8);  // signed 16-bit
      least = std::min(least, v);
      greatest = std::max(greatest, v);
    }
    int16_t got[2] = {};
    EXPECT_EQ(ds.FindGetValue(nullptr, 0x00280106, &got[0], 0, 1, VALUE_TYPE_SHORT), keep ? 0u : 1u);
    EXPECT_EQ(ds.FindGetValue(nullptr, 0x00280107, &got[1], 0, 1, VALUE_TYPE_SHORT), keep ? 0u : 1u);
    if (!keep) {
      EXPECT_EQ(got[0], least);
      EXPECT_EQ(got[1], greatest);
      EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00280106, true)->vr, VR_SS);
    }
  }
}

}  // namespace
