// Frame deletion, the Basic Offset Table rebuild, the class-specific frame
// elements and raw native frame insertion.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/imaging/image_fixtures.h"
#include "tests/common/temp_paths.h"

namespace {

using namespace zdtest;

std::string Path(const std::string& name) { return std::string(ZDICOM_TEST_DATA_DIR) + "/" + name; }

std::vector<uint8_t> Samples(ZDicomDS& ds, DICOMELEMENT* pixels, uint32_t frame) {
  uint32_t size = 0;
  if (ds.GetFrameSamples(pixels, frame, nullptr, &size, nullptr) != DICOM_SUCCESS) return {};
  std::vector<uint8_t> out(size);
  if (ds.GetFrameSamples(pixels, frame, out.data(), &size, nullptr) != DICOM_SUCCESS) return {};
  return out;
}

std::vector<std::vector<uint8_t>> AllFrames(ZDicomDS& ds) {
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t f = 0; pixels != nullptr && f < ds.GetCountImage(pixels); ++f) frames.push_back(Samples(ds, pixels, f));
  return frames;
}

// A top-level IS value, or -1 when the element is absent.
int32_t Integer(ZDicomDS& ds, uint32_t tag) {
  if (ds.FindFirstElement(nullptr, tag, true) == nullptr) return -1;
  int32_t v = 0;
  return ds.FindGetValue(nullptr, tag, &v, 0, 1, VALUE_TYPE_LONG) == 1 ? v : -2;
}

std::vector<int32_t> Integers(ZDicomDS& ds, uint32_t tag) {
  std::vector<int32_t> v(64);
  v.resize(ds.FindGetValue(nullptr, tag, v.data(), 0, 64, VALUE_TYPE_LONG));
  return v;
}

std::vector<uint8_t> Bytes(ZDicomDS& ds, DICOMELEMENT* e) {
  std::vector<uint8_t> out(e->length);
  if (!out.empty()) ds.GetBinaryValue(e, out.data(), 0, e->length);
  return out;
}

std::vector<uint32_t> OffsetTable(ZDicomDS& ds, DICOMELEMENT* pixels) {
  const std::vector<uint8_t> raw = Bytes(ds, ds.GetChildElement(pixels, true));
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    out.push_back(raw[i] | raw[i + 1] << 8 | raw[i + 2] << 16 | uint32_t{raw[i + 3]} << 24);
  }
  return out;
}

uint32_t ItemCount(ZDicomDS& ds, DICOMELEMENT* pixels) {
  uint32_t n = 0;
  for (DICOMELEMENT* i = ds.GetChildElement(pixels, true); i != nullptr; i = ds.GetNextElement(i, true, true)) ++n;
  return n;
}

std::string TempFile() {
  return zd::test::MakeTempFile("zdicom-frame-edit");
}

// Deleting frames of real multi-frame files of every kind of pixel data:
// the frames left are the others, unchanged, and the file saved and read
// again says so too.
TEST(DeleteImage, FixturesKeepTheOtherFramesIntact) {
  struct Case {
    const char* file;
    uint32_t first, count;
  };
  const Case cases[] = {
      {"pydicom-data/emri_small.dcm", 1, 2},
      {"pydicom-data/emri_small_big_endian.dcm", 0, 3},
      {"pydicom-data/emri_small_RLE.dcm", 8, 5},  // capped at the last frame
      {"pydicom-data/emri_small_jpeg_2k_lossless.dcm", 3, 1},
      {"debian/libgdcm3.0/00191113.dcm", 1, 2},
      {"pydicom-data/liver_nonbyte_aligned.dcm", 1, 1},  // 1-bit frames inside bytes
      {"pydicom-data/liver_nonbyte_aligned.dcm", 0, 1},
      {"pydicom/test_files/SC_rgb_rle_2frame.dcm", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(Path(c.file).c_str(), 0), DICOM_SUCCESS);
    const std::vector<std::vector<uint8_t>> before = AllFrames(ds);
    ASSERT_GT(before.size(), 1u);
    std::vector<std::vector<uint8_t>> expected = before;
    const uint32_t gone = std::min<uint32_t>(c.count, static_cast<uint32_t>(before.size()) - c.first);
    expected.erase(expected.begin() + c.first, expected.begin() + c.first + gone);

    DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
    ASSERT_EQ(ds.DeleteImage(pixels, c.first, c.count), DICOM_SUCCESS);
    EXPECT_EQ(AllFrames(ds), expected);
    EXPECT_EQ(Integer(ds, 0x00280008), static_cast<int32_t>(expected.size()));

    const std::string path = TempFile();
    ASSERT_EQ(ds.SaveDS(path.c_str(), 0), DICOM_SUCCESS);
    ZDicomDS again(nullptr);
    ASSERT_EQ(again.LoadDS(path.c_str(), DS_LOAD_CLOSE), DICOM_SUCCESS);
    EXPECT_EQ(AllFrames(again), expected);
    std::remove(path.c_str());
  }
}

// Native values: the pad byte of odd frames does not pile up, the last
// frame takes the element and Number of Frames with it.
TEST(DeleteImage, NativeValueLengthsAndTheLastFrame) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 3, 3, 1, 8, "MONOCHROME2", 3);  // 27 bytes and a pad
  const int32_t three = 3;
  ds.FindSetValue(nullptr, 0x00280008, &three, 1, VALUE_TYPE_LONG);
  ASSERT_EQ(pixels->length, 28u);
  ASSERT_EQ(ds.DeleteImage(pixels, 0, 2), DICOM_SUCCESS);  // frames 0 and 1
  EXPECT_EQ(pixels->length, 10u);
  EXPECT_EQ(Samples(ds, pixels, 0), std::vector<uint8_t>(9, 2));
  EXPECT_EQ(Integer(ds, 0x00280008), 1);
  EXPECT_EQ(ds.GetCountImage(pixels), 1u);

  ASSERT_EQ(ds.DeleteImage(pixels, 0, 1), DICOM_SUCCESS);
  EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, true), nullptr);
  EXPECT_EQ(Integer(ds, 0x00280008), -1);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00280010, true) != nullptr, true);  // the description stays
}

// 1-bit frames of 21 bits: frame 1 cut out exactly, frame 2's bits moving
// down over it, the bits past the new end cleared.
TEST(DeleteImage, OneBitFramesInsideBytes) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 3, 7, 1, 1, "MONOCHROME2", 1);
  std::string bits;
  for (int i = 0; i < 63; ++i) bits += (i * 7 + i / 5) % 3 == 0 ? '1' : '0';
  std::vector<uint8_t> packed(8, 0);  // LSB first
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') packed[i / 8] = static_cast<uint8_t>(packed[i / 8] | 1u << (i % 8));
  }
  ds.SetBinaryValue(pixels, packed.data(), 8);
  ASSERT_EQ(ds.GetCountImage(pixels), 3u);
  // A frame's samples end inside their last byte: only its 21 bits count.
  const auto frameBits = [&](uint32_t frame) {
    std::vector<uint8_t> samples = Samples(ds, pixels, frame);
    if (samples.size() == 3) samples[2] &= 0x1F;
    return samples;
  };
  const std::vector<uint8_t> frame0 = frameBits(0), frame2 = frameBits(2);

  ASSERT_EQ(ds.DeleteImage(pixels, 1, 1), DICOM_SUCCESS);
  ASSERT_EQ(ds.GetCountImage(pixels), 2u);
  EXPECT_EQ(frameBits(0), frame0);
  EXPECT_EQ(frameBits(1), frame2);
  const std::vector<uint8_t> now = Bytes(ds, pixels);
  ASSERT_EQ(now.size(), 6u);  // 42 bits
  std::string left;
  for (size_t i = 0; i < 48; ++i) left += (now[i / 8] >> (i % 8)) & 1 ? '1' : '0';
  EXPECT_EQ(left, bits.substr(0, 21) + bits.substr(42, 21) + "000000");
  EXPECT_EQ(Integer(ds, 0x00280008), 2);  // absent before, several frames now
}

// An enhanced image's per-frame functional group items follow its frames.
TEST(DeleteImage, PerFrameItemsGoWithTheirFrames) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom-data/liver_nonbyte_aligned.dcm").c_str(), 0), DICOM_SUCCESS);
  DICOMELEMENT* groups = ds.FindFirstElement(nullptr, 0x52009230, true);
  ASSERT_NE(groups, nullptr);
  std::vector<DICOMELEMENT*> items;
  for (DICOMELEMENT* i = ds.GetChildElement(groups, true); i != nullptr; i = ds.GetNextElement(i, true, true)) {
    items.push_back(i);
  }
  ASSERT_EQ(items.size(), 3u);
  ASSERT_EQ(ds.DeleteImage(nullptr, 1, 1), DICOM_SUCCESS);
  std::vector<DICOMELEMENT*> left;
  for (DICOMELEMENT* i = ds.GetChildElement(groups, true); i != nullptr; i = ds.GetNextElement(i, true, true)) {
    left.push_back(i);
  }
  EXPECT_EQ(left, (std::vector<DICOMELEMENT*>{items[0], items[2]}));
}

// The vectors the Frame Increment Pointer names lose the deleted frame's
// value; NM slices are numbered afresh.
TEST(DeleteImage, FrameVectorsFollowTheFrames) {
  {
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(Path("dcm4che/NM-MONO2-16-13x-heart").c_str(), 0), DICOM_SUCCESS);
    ASSERT_EQ(Integers(ds, 0x00540080).size(), 13u);  // the Slice Vector
    ASSERT_EQ(ds.DeleteImage(nullptr, 2, 1), DICOM_SUCCESS);
    ASSERT_EQ(ds.DeleteImage(nullptr, 4, 2), DICOM_SUCCESS);
    // Slices numbered afresh, 1 … Number of Slices.
    EXPECT_EQ(Integers(ds, 0x00540080), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Integers(ds, 0x00540081), std::vector<int32_t>{10});
  }
  {
    ZDicomDS ds(nullptr);
    Image(ds, 2, 2, 1, 8, "MONOCHROME2", 3);
    const int32_t pointer = 0x00181065;
    ds.FindSetValue(nullptr, 0x00280009, &pointer, 1, VALUE_TYPE_LONG);
    PutText(ds, 0x00181065, "0\\33.5\\40 ");
    PutText(ds, 0x00181063, "33.3");  // one value for every frame: kept
    ASSERT_EQ(ds.DeleteImage(nullptr, 0, 1), DICOM_SUCCESS);
    std::vector<double> times(4);
    times.resize(ds.FindGetValue(nullptr, 0x00181065, times.data(), 0, 4, VALUE_TYPE_DOUBLE));
    EXPECT_EQ(times, (std::vector<double>{33.5, 40}));
    ASSERT_EQ(ds.DeleteImage(nullptr, 1, 1), DICOM_SUCCESS);
    times.resize(4);
    times.resize(ds.FindGetValue(nullptr, 0x00181065, times.data(), 0, 4, VALUE_TYPE_DOUBLE));
    EXPECT_EQ(times, std::vector<double>{33.5});
    double frameTime = 0;
    EXPECT_EQ(ds.FindGetValue(nullptr, 0x00181063, &frameTime, 0, 1, VALUE_TYPE_DOUBLE), 1u);
  }
}

// A null element numbers frames across the pixel data elements as
// GetImage does; an icon's frame comes first.
TEST(DeleteImage, NullElementCountsAcrossElements) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("debian/octave-dicom/simpleImageWithIcon.dcm").c_str(), 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.GetCountImage(nullptr), 2u);
  DICOMELEMENT* main = ds.FindFirstElement(nullptr, kPixelData, true);
  const std::vector<uint8_t> image = Samples(ds, main, 0);
  ASSERT_EQ(ds.DeleteImage(nullptr, 0, 1), DICOM_SUCCESS);  // the icon
  EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
  EXPECT_EQ(Samples(ds, ds.FindFirstElement(nullptr, kPixelData, true), 0), image);
}

uint32_t ZAPI CountCalls(DICOMELEMENT*, uint16_t, void* user) { return ++*static_cast<uint32_t*>(user); }

TEST(DeleteImage, BadArguments) {
  ZDicomDS ds(nullptr), other(nullptr);
  DICOMELEMENT* pixels = Image(ds, 2, 2, 1, 8, "MONOCHROME2", 2);
  DICOMELEMENT* foreign = Image(other, 2, 2, 1, 8, "MONOCHROME2", 2);
  uint32_t calls = 0;
  ds.SetDebugDS(CountCalls, &calls);
  EXPECT_EQ(ds.DeleteImage(foreign, 0, 1), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(ds.RefreshImage(foreign), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.AddIODSpecificElements(foreign, nullptr), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.DeleteImage(ds.FindFirstElement(nullptr, 0x00280010, true), 0, 1), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.DeleteImage(pixels, 2, 1), DICOM_ERROR_IMAGE);  // past the last frame
  EXPECT_EQ(ds.DeleteImage(pixels, 0, 0), DICOM_SUCCESS);
  EXPECT_EQ(ds.GetCountImage(pixels), 2u);
  ZDicomDS empty(nullptr);
  EXPECT_EQ(empty.DeleteImage(nullptr, 0, 1), DICOM_ERROR_IMAGE);  // no frames at all
  EXPECT_EQ(empty.RefreshImage(nullptr), DICOM_ERROR_PARAMETER);
}

constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";

// Fragments of JPEG streams: frame 0 over two items, frames 1 and 2 in one.
DICOMELEMENT* SplitFrames(ZDicomDS& ds, const std::string& table) {
  return Encapsulated(ds, kJpegLossless, 3,
                      {table, std::string("\xFF\xD8" "ab", 4), std::string("cdef", 4),
                       std::string("\xFF\xD8" "ghij", 6), std::string("\xFF\xD8" "kl", 4)});
}

TEST(RefreshImage, OneEntryPerFrameAtItsFirstFragment) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = SplitFrames(ds, "");
  ASSERT_EQ(ds.GetCountImage(pixels), 3u);
  ASSERT_EQ(ds.RefreshImage(pixels), DICOM_SUCCESS);
  // Items: 8 + 4, 8 + 4, 8 + 6, 8 + 4 bytes from the first fragment's tag.
  EXPECT_EQ(OffsetTable(ds, pixels), (std::vector<uint32_t>{0, 24, 38}));

  // One fragment a frame: one entry a fragment.
  ZDicomDS plain(nullptr);
  DICOMELEMENT* single = Encapsulated(plain, kJpegLossless, 2, {"", "\xFF\xD8xy", std::string("\xFF\xD8" "uvwxyz", 8)});
  ASSERT_EQ(plain.RefreshImage(single), DICOM_SUCCESS);
  EXPECT_EQ(OffsetTable(plain, single), (std::vector<uint32_t>{0, 12}));
}

TEST(RefreshImage, ValuesWithoutFragments) {
  {
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Encapsulated(ds, kJpegLossless, 0, {""});
    ASSERT_EQ(ds.RefreshImage(pixels), DICOM_SUCCESS);
    EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, true), nullptr);
  }
  {
    // A lone item of a whole frame is kept, behind a new table.
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Encapsulated(ds, kJpegLossless, 0, {"\xFF\xD8zz"});
    ASSERT_EQ(ds.RefreshImage(pixels), DICOM_SUCCESS);
    EXPECT_EQ(ItemCount(ds, pixels), 2u);
    EXPECT_EQ(OffsetTable(ds, pixels), std::vector<uint32_t>{0});
    EXPECT_EQ(ds.GetCountImage(pixels), 1u);
  }
  {
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Image(ds, 2, 2, 1, 8, "MONOCHROME2", 1);
    ASSERT_EQ(ds.RefreshImage(pixels), DICOM_SUCCESS);  // native: nothing to rebuild
    EXPECT_EQ(pixels->length, 4u);
    ds.SetBinaryValue(pixels, nullptr, 0);
    ASSERT_EQ(ds.RefreshImage(pixels), DICOM_SUCCESS);
    EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, true), nullptr);
    EXPECT_EQ(ds.RefreshImage(ds.FindFirstElement(nullptr, 0x00280010, true)), DICOM_ERROR_PARAMETER);
  }
}

// Deleting an encapsulated frame removes all its fragments; a table that
// had entries is rebuilt, an empty one stays empty.
TEST(DeleteImage, EncapsulatedFramesAndTheirTable) {
  for (const bool withTable : {false, true}) {
    SCOPED_TRACE(withTable);
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = SplitFrames(ds, "");
    if (withTable) {
      ASSERT_EQ(ds.RefreshImage(pixels), DICOM_SUCCESS);
    }
    ASSERT_EQ(ds.DeleteImage(pixels, 0, 1), DICOM_SUCCESS);
    EXPECT_EQ(ItemCount(ds, pixels), 3u);
    EXPECT_EQ(ds.GetCountImage(pixels), 2u);
    EXPECT_EQ(Integer(ds, 0x00280008), 2);
    uint32_t size = 0;
    ASSERT_EQ(ds.GetFrameBinaryData(pixels, 0, nullptr, &size), DICOM_SUCCESS);
    EXPECT_EQ(size, 6u);  // the former frame 1
    EXPECT_EQ(OffsetTable(ds, pixels), withTable ? (std::vector<uint32_t>{0, 14}) : std::vector<uint32_t>{});
    ASSERT_EQ(ds.DeleteImage(pixels, 0, 5), DICOM_SUCCESS);
    EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, true), nullptr);
    EXPECT_EQ(Integer(ds, 0x00280008), -1);
  }
}

// Without codestream starts (RLE) only the table tells frames of two
// fragments apart: it stays right between the deletions of one call.
TEST(DeleteImage, TableGroupsFramesWithoutStartMarkers) {
  ZDicomDS ds(nullptr);
  const std::string table("\0\0\0\0\x18\0\0\0\x30\0\0\0", 12);  // 0, 24, 48
  DICOMELEMENT* pixels = Encapsulated(ds, "1.2.840.10008.1.2.5", 3, {table, "a0a0", "a1a1", "b0b0", "b1b1", "c0c0", "c1c1"});
  ASSERT_EQ(ds.GetCountImage(pixels), 3u);
  ASSERT_EQ(ds.DeleteImage(pixels, 0, 2), DICOM_SUCCESS);
  std::string left;
  for (DICOMELEMENT* i = ds.GetNextElement(ds.GetChildElement(pixels, true), true, true); i != nullptr;
       i = ds.GetNextElement(i, true, true)) {
    const std::vector<uint8_t> bytes = Bytes(ds, i);
    left += std::string(bytes.begin(), bytes.end()) + " ";
  }
  EXPECT_EQ(left, "c0c0 c1c1 ");
  EXPECT_EQ(OffsetTable(ds, pixels), std::vector<uint32_t>{0});
}

TEST(AddIODSpecificElements, PageNumbersFollowTheFrames) {
  {
    ZDicomDS ds(nullptr);
    ASSERT_TRUE(ds.SetClass(95));  // multi-frame single bit secondary capture
    DICOMELEMENT* pixels = Image(ds, 8, 8, 1, 1, "MONOCHROME2", 3);
    ASSERT_EQ(ds.AddIODSpecificElements(pixels, nullptr), DICOM_SUCCESS);
    EXPECT_EQ(Integers(ds, 0x00280009), std::vector<int32_t>{0x00182001});
    EXPECT_EQ(Integers(ds, 0x00182001), (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(ds.DeleteImage(pixels, 0, 1), DICOM_SUCCESS);
    EXPECT_EQ(Integers(ds, 0x00182001), (std::vector<int32_t>{1, 2}));
    DICOMIMAGE image{};
    image.frames = 5;  // the caller's description decides
    ASSERT_EQ(ds.AddIODSpecificElements(pixels, &image), DICOM_SUCCESS);
    EXPECT_EQ(Integers(ds, 0x00182001).size(), 5u);
  }
  {
    // Without that class nothing is added, but a vector there is renumbered.
    ZDicomDS ds(nullptr);
    DICOMELEMENT* pixels = Image(ds, 2, 2, 1, 8, "MONOCHROME2", 2);
    ASSERT_EQ(ds.AddIODSpecificElements(pixels, nullptr), DICOM_SUCCESS);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00280009, true), nullptr);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00182001, true), nullptr);
    const int32_t stale[] = {7, 7, 7};
    ds.FindSetValue(nullptr, 0x00182001, stale, 3, VALUE_TYPE_LONG);
    ASSERT_EQ(ds.AddIODSpecificElements(pixels, nullptr), DICOM_SUCCESS);
    EXPECT_EQ(Integers(ds, 0x00182001), (std::vector<int32_t>{1, 2}));
  }
}

TEST(InsertUncompressedFrame, SizesIndexesAndRefusals) {
  ZDicomDS ds(nullptr);
  // 3 x 3 8-bit: a frame of 9 bytes, rows of 3 bytes padded to 4.
  PutUs(ds, 0x00280010, {3});
  PutUs(ds, 0x00280011, {3});
  PutUs(ds, 0x00280100, {8});
  PutUs(ds, 0x00280101, {8});
  PutUs(ds, 0x00280102, {7});
  PutText(ds, 0x00280004, "MONOCHROME2 ");
  const std::vector<uint8_t> a(9, 0xA), b(9, 0xB);
  std::vector<uint8_t> padded(12, 0xEE);  // frame c with 0xEE padding
  for (int r = 0; r < 3; ++r) std::fill(padded.begin() + r * 4, padded.begin() + r * 4 + 3, 0xC);

  EXPECT_EQ(Z_DicomInsertUncompressedFrame(nullptr, nullptr, a.data(), 9, 0), 0);
  EXPECT_EQ(Z_DicomInsertUncompressedFrame(&ds, nullptr, nullptr, 9, 0), 0);
  EXPECT_EQ(Z_DicomInsertUncompressedFrame(&ds, nullptr, a.data(), 8, 0), 0);  // neither size
  EXPECT_EQ(Z_DicomInsertUncompressedFrame(&ds, ds.FindFirstElement(nullptr, 0x00280010, true), a.data(), 9, 0), 0);
  EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, true), nullptr);

  ASSERT_EQ(Z_DicomInsertUncompressedFrame(&ds, nullptr, a.data(), 9, 0), 1);  // creates the pixel data
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(Integer(ds, 0x00280008), -1);  // one frame needs no count
  ASSERT_EQ(Z_DicomInsertUncompressedFrame(&ds, pixels, b.data(), 9, 0), 1);  // before a
  ASSERT_EQ(Z_DicomInsertUncompressedFrame(&ds, pixels, padded.data(), 12, 99), 1);  // appended
  EXPECT_EQ(pixels->length, 28u);  // 27 and one pad byte
  EXPECT_EQ(Integer(ds, 0x00280008), 3);
  EXPECT_EQ(AllFrames(ds), (std::vector<std::vector<uint8_t>>{b, a, std::vector<uint8_t>(9, 0xC)}));

  ZDicomDS compressed(nullptr);
  DICOMELEMENT* items = Encapsulated(compressed, kJpegLossless, 1, {"", "\xFF\xD8zz"});
  EXPECT_EQ(Z_DicomInsertUncompressedFrame(&compressed, items, a.data(), 64, 0), 0);
  EXPECT_EQ(Z_DicomInsertUncompressedFrame(&compressed, nullptr, a.data(), 64, 0), 0);
  EXPECT_EQ(ItemCount(compressed, items), 2u);
}

// Frames go in as the caller holds samples, in host order, whatever the
// stored byte order.
TEST(InsertUncompressedFrame, BigEndianValues) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(Path("pydicom-data/emri_small_big_endian.dcm").c_str(), 0), DICOM_SUCCESS);
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  const std::vector<uint8_t> third = Samples(ds, pixels, 3), first = Samples(ds, pixels, 0);
  ASSERT_FALSE(third.empty());
  ASSERT_EQ(Z_DicomInsertUncompressedFrame(&ds, pixels, third.data(), static_cast<uint32_t>(third.size()), 0), 1);
  EXPECT_EQ(ds.GetCountImage(pixels), 11u);
  EXPECT_EQ(Integer(ds, 0x00280008), 11);
  EXPECT_EQ(Samples(ds, pixels, 0), third);
  EXPECT_EQ(Samples(ds, pixels, 1), first);
  EXPECT_EQ(Samples(ds, pixels, 4), third);
}

// An element of undefined length under a native syntax without items
// becomes a plain value.
TEST(InsertUncompressedFrame, UndefinedLengthBecomesAValue) {
  ZDicomDS ds(nullptr);
  PutUs(ds, 0x00280010, {2});
  PutUs(ds, 0x00280011, {2});
  PutUs(ds, 0x00280100, {8});
  DICOMELEMENT* pixels = ds.InsertElement(nullptr, false, kPixelData, VR_OB, true, 0);
  ASSERT_EQ(pixels->length, UNDEFINED_LENGTH);
  const uint8_t frame[4] = {1, 2, 3, 4};
  ASSERT_EQ(Z_DicomInsertUncompressedFrame(&ds, pixels, frame, 4, 0), 1);
  EXPECT_EQ(Bytes(ds, pixels), std::vector<uint8_t>(frame, frame + 4));
}

// 1-bit frames of 21 bits go in bit-exact: before the first frame, and
// after the last from rows of 7 bits in 4-byte lines.
TEST(InsertUncompressedFrame, OneBitFramesInsideBytes) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = Image(ds, 3, 7, 1, 1, "MONOCHROME2", 1);
  const std::string a = "110100111010001011110", b = "001110000011111000101", c = "101010101100110011100";
  const auto pack = [](const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
      out[i / 8] = static_cast<uint8_t>(out[i / 8] | (bits[i] == '1') << (i % 8));
    }
    return out;
  };
  std::vector<uint8_t> first = pack(a);
  first.push_back(0);
  ds.SetBinaryValue(pixels, first.data(), 4);
  ASSERT_EQ(ds.GetCountImage(pixels), 1u);
  ASSERT_EQ(Z_DicomInsertUncompressedFrame(&ds, pixels, pack(b).data(), 3, 0), 1);
  std::vector<uint8_t> lines(12, 0xFF);  // padding bits and bytes set: they must not get in
  for (int r = 0; r < 3; ++r) {
    const std::vector<uint8_t> row = pack(c.substr(r * 7, 7) + "1");
    lines[r * 4] = row[0];
  }
  ASSERT_EQ(Z_DicomInsertUncompressedFrame(&ds, pixels, lines.data(), 12, 7), 1);
  const std::vector<uint8_t> now = Bytes(ds, pixels);
  ASSERT_EQ(now.size(), 8u);  // 63 bits
  std::string bits;
  for (size_t i = 0; i < 64; ++i) bits += (now[i / 8] >> (i % 8)) & 1 ? '1' : '0';
  EXPECT_EQ(bits, b + a + c + "0");
  EXPECT_EQ(ds.GetCountImage(pixels), 3u);
  EXPECT_EQ(Integer(ds, 0x00280008), 3);
}

}  // namespace
