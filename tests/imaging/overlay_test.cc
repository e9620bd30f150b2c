// Overlay planes: counting, attributes, bitmaps of frames packed bit by bit,
// planes held in the pixel data's high bits, deletion, planes moved into and
// out of kernel bitmaps, burned in by GetImage and saved by InsertImage.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include "image_fixtures.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Inserts a top-level element and sets its one string value. A failed ASSERT here ends only this
// helper, not the calling test.
void PutText(ZDicomDS& ds, uint32_t tag, uint16_t vr, const char* text) {
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, tag, vr, false, 0xFFFFFFFF);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(ds.SetStringValue(e, text, 1), 0u);
}

// Inserts the element first with the given VR (US unless told otherwise), then stores every value
// as a 32-bit integer through FindSetValue.
void PutUs(ZDicomDS& ds, uint32_t tag, std::vector<int32_t> values, uint16_t vr = VR_US) {
  ASSERT_NE(ds.InsertElement(nullptr, false, tag, vr, false, 0xFFFFFFFF), nullptr);
  ASSERT_NE(ds.FindSetValue(nullptr, tag, values.data(), static_cast<uint32_t>(values.size()), VALUE_TYPE_LONG),
            nullptr);
}

// Through explicit VR little endian bytes and back.
void Reload(ZDicomDS& ds) {
  // Saves and loads back into the same data set, so later lookups see only what survives explicit
  // VR little endian encoding. The byte buffer is static and reused by each call.
  ZDicomFile out;
  out.Open(nullptr, FILE_MEMORY);
  ASSERT_EQ(ds.SaveDS(&out, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN | DS_METAHEADER_ABSENT), DICOM_SUCCESS);
  static std::vector<uint8_t> bytes;
  bytes.assign(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  Z_GlobalFree(out.GetHandle());
  ASSERT_EQ(ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), DS_EXPLICIT_VR | DS_LITTLE_ENDIAN),
            DICOM_SUCCESS);
}

// Owns one kernel bitmap, zeroed at construction and freed when the test scope ends.
struct Bitmap {
  struct_ZARN_Bitmap bmp{};
  ~Bitmap() { Z_KernelFreeBitmap(&bmp); }
};

// Pixel values (0/1) of a 1-bit bitmap in row order.
std::vector<int> Pixels(struct_ZARN_Bitmap& bmp) {
  std::vector<int> out;
  std::vector<uint8_t> row(static_cast<size_t>(bmp.bytesPerLine));
  // Row reads happen only between access and release of the bitmap.
  Z_KernelAccessBitmap(&bmp);
  for (int y = 0; y < bmp.height; ++y) {
    Z_KernelGetRow(&bmp, row.data(), y, static_cast<uint32_t>(row.size()));
    // Kernel 1-bit rows pack the most significant bit first: pixel x sits in byte x / 8 at bit 7 -
    // x % 8, so x = 9 is byte 1, bit 6.
    for (int x = 0; x < bmp.width; ++x) out.push_back((row[x / 8] >> (7 - x % 8)) & 1);
  }
  Z_KernelReleaseBitmap(&bmp);
  return out;
}

void MakeBitmap(Bitmap* b, int width, int height, const std::vector<int>& pixels) {
  // Each row rounds up to whole bytes: width 5 takes 1 byte and width 9 takes 2.
  const int stride = (width + 7) / 8;
  std::vector<uint8_t> rows(static_cast<size_t>(stride * height), 0);
  for (int i = 0; i < width * height; ++i) {
    // Same bit order as Pixels reads. For width 5, pixel 7 is row 1, column 2, so it sets 0x80 >>
    // 2 = 0x20 in byte 1.
    if (pixels[i]) rows[(i / width) * stride + (i % width) / 8] |= static_cast<uint8_t>(0x80 >> (i % width % 8));
  }
  // Palette index 0 is black and index 1 is white.
  const ZARN_RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  ASSERT_EQ(Z_KernelAllocBitmap(&b->bmp, sizeof b->bmp, ZK_MEMORY_FAMILY_1, width, height, 1, ZK_ORDER_PALETTE,
                                palette, ZK_VIEW_TOP_LEFT, rows.data(), static_cast<uint32_t>(rows.size())),
            ZK_SUCCESS);
}

// Zeroed so that every other field is empty. Type "G" marks a graphics plane.
OVERLAYATTRIBUTES Attributes(uint16_t rows, uint16_t columns, uint32_t frames) {
  OVERLAYATTRIBUTES a;
  std::memset(&a, 0, sizeof a);
  a.structSize = sizeof a;
  a.rows = rows;
  a.columns = columns;
  a.frames = frames;
  std::strcpy(a.type, "G");
  return a;
}

TEST(Overlay, CountAndLookupFollowRowsColumnsAndActivationLayers) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sized, rowsOnly, layers;
    uint32_t count;
  };
  // Sized groups get rows and columns, rowsOnly groups get rows alone, and layers groups get an
  // activation layer element. Groups 6001 and 6020 lie outside the even groups 6000 to 601E.
  const Case cases[] = {
      {"rows without columns", {}, {0x6000}, {}, 0},
      {"layer only", {}, {}, {0x6002}, 1},
      {"two sized, one layer", {0x6000, 0x6004}, {}, {0x6004}, 2},
      {"sized and a layer elsewhere", {0x6000}, {}, {0x6002, 0x6006}, 2},
      {"sixteen planes", {0x6000, 0x6002, 0x6004, 0x6006, 0x6008, 0x600A, 0x600C, 0x600E, 0x6010, 0x6012, 0x6014,
                          0x6016, 0x6018, 0x601A, 0x601C, 0x601E}, {}, {}, 16},
      {"odd and out-of-range groups ignored", {0x6001, 0x6020}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS ds(nullptr);
    for (uint32_t g : c.sized) {
      // The group fills the tag's high half and the element its low half: group 0x6000 gives rows
      // 0x60000010 and columns 0x60000011.
      PutUs(ds, (g << 16) | 0x0010, {4});
      PutUs(ds, (g << 16) | 0x0011, {4});
    }
    for (uint32_t g : c.rowsOnly) PutUs(ds, (g << 16) | 0x0010, {4});
    for (uint32_t g : c.layers) PutText(ds, (g << 16) | 0x1001, VR_CS, "LAYER1");
    // Starts at 99, so the getter must write the count.
    uint32_t count = 99;
    ASSERT_EQ(ds.GetOverlayCount(&count), DICOM_SUCCESS);
    EXPECT_EQ(count, c.count);
  }
  ZDicomDS ds(nullptr);
  EXPECT_EQ(ds.GetOverlayCount(nullptr), DICOM_ERROR_PARAMETER);
}

TEST(Overlay, ActivationLayerOnlyPlane) {
  ZDicomDS ds(nullptr);
  // Group 6002 gets an activation layer and nothing else.
  PutText(ds, 0x60021001, VR_CS, "TEXT");
  OVERLAYATTRIBUTES a;
  uint32_t group = 0, hasData = 7;
  // The getter's index counts planes present in group order, so index 0 is group 6002 here.
  ASSERT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, &group, &hasData, 0), DICOM_SUCCESS);
  EXPECT_EQ(group, 0x6002u);
  EXPECT_EQ(hasData, 0u);
  EXPECT_STREQ(a.activationLayer, "TEXT");
  // With no rows or columns the plane has a layer but no size, so no bitmap can be built from it.
  EXPECT_EQ(+a.rows, 0);
  char text[8];
  ASSERT_EQ(ds.GetOverlayActivationLayer(0, text, sizeof text), DICOM_SUCCESS);
  EXPECT_STREQ(text, "TEXT");
  Bitmap b;
  EXPECT_EQ(ds.GetOverlayBitmap(0, &b.bmp, sizeof b.bmp, 0), DICOM_ERROR_OVERLAY);
  PutUs(ds, 0x60000010, {2});
  PutUs(ds, 0x60000011, {2});
  // Rows and columns in group 6000 make it index 0, and that group has no activation layer.
  EXPECT_EQ(ds.GetOverlayActivationLayer(0, text, sizeof text), DICOM_ERROR_ACTIVATION_LAYER);
}

TEST(Overlay, AttributeErrors) {
  ZDicomDS ds(nullptr);
  OVERLAYATTRIBUTES a;
  uint32_t hasData = 0;
  // No plane exists yet, so index 0 is out of range. The group output may be null throughout.
  EXPECT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, &hasData, 0), DICOM_ERROR_PARAMETER);
  PutUs(ds, 0x60000010, {3});
  PutUs(ds, 0x60000011, {5});
  EXPECT_EQ(ds.GetOverlayAttributes(0, &a, 282, nullptr, &hasData, 0), DICOM_ERROR_STRUCT_SIZE);
  EXPECT_EQ(ds.GetOverlayAttributes(0, nullptr, sizeof a, nullptr, &hasData, 0), DICOM_ERROR_PARAMETER);
  // The hasData output is required, unlike the group output.
  EXPECT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, nullptr, 0), DICOM_ERROR_PARAMETER);
  // Type, bits allocated and bit position are required.
  EXPECT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, &hasData, 0), DICOM_ERROR_OVERLAY);
  // Even on that failure the record is filled as far as it was read: its size and the 3 rows.
  EXPECT_EQ(+a.structSize, sizeof a);
  EXPECT_EQ(+a.rows, 3);
  OVERLAYATTRIBUTES bad = Attributes(3, 5, 1);
  bad.structSize = 284;
  EXPECT_EQ(ds.SetOverlayAttributes(0, &bad, 0), DICOM_ERROR_STRUCT_SIZE);
  // The setter takes slots 0 to 15, one per group from 6000 to 601E, so 16 is outside.
  EXPECT_EQ(ds.SetOverlayAttributes(16, &a, 0), DICOM_ERROR_PARAMETER);
  // Merging needs a plane to merge with.
  const OVERLAYATTRIBUTES fresh = Attributes(3, 5, 1);
  // Slot 4, group 6008, holds no plane to merge with.
  EXPECT_EQ(ds.SetOverlayAttributes(4, &fresh, OVERLAY_SET_MERGE), DICOM_ERROR_OVERLAY);
}

TEST(Overlay, AttributesRoundTripAndOriginOneOneIsZeroZero) {
  ZDicomDS ds(nullptr);
  OVERLAYATTRIBUTES a = Attributes(3, 5, 1);
  std::strcpy(a.description, "Arrow");
  std::strcpy(a.label, "L1");
  a.roiArea = 12;
  a.roiMean = 1.5;
  a.roiStandardDeviation = 0.25;
  // Slot 1 writes group 6002. Being the only plane, it is read below as index 0.
  ASSERT_EQ(ds.SetOverlayAttributes(1, &a, 0), DICOM_SUCCESS);
  Reload(ds);
  int32_t origin[2] = {};
  // The stored origin is 1-based, 1\1, while the attributes hold 0, 0.
  ASSERT_EQ(ds.FindGetValue(nullptr, 0x60020050, origin, 0, 2, VALUE_TYPE_LONG), 2u);
  EXPECT_EQ(origin[0], 1);
  EXPECT_EQ(origin[1], 1);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x60020015, true), nullptr);  // one frame: no count written
  OVERLAYATTRIBUTES back;
  uint32_t group = 0, hasData = 0;
  ASSERT_EQ(ds.GetOverlayAttributes(0, &back, sizeof back, &group, &hasData, 0), DICOM_SUCCESS);
  EXPECT_EQ(group, 0x6002u);
  EXPECT_EQ(hasData, 1u);
  EXPECT_EQ(+back.originRow, 0u);
  EXPECT_EQ(+back.originColumn, 0u);
  EXPECT_EQ(+back.rows, 3);
  EXPECT_EQ(+back.columns, 5);
  EXPECT_EQ(+back.bitsAllocated, 1);
  EXPECT_EQ(+back.frames, 1u);
  EXPECT_EQ(+back.flags, OVERLAY_IN_PIXEL_DATA);  // no data written yet
  EXPECT_STREQ(back.type, "G");
  EXPECT_STREQ(back.description, "Arrow");
  EXPECT_STREQ(back.label, "L1");
  EXPECT_EQ(+back.roiArea, 12u);
  EXPECT_DOUBLE_EQ(back.roiMean, 1.5);
  EXPECT_DOUBLE_EQ(back.roiStandardDeviation, 0.25);

  // A merge keeps what the caller leaves empty.
  OVERLAYATTRIBUTES change = Attributes(0, 0, 0);
  // Zero rows and columns and an empty type count as left empty and keep their stored values. The
  // nonzero origin row 9 replaces the stored 0.
  change.type[0] = '\0';
  change.originRow = 9;
  ASSERT_EQ(ds.SetOverlayAttributes(1, &change, OVERLAY_SET_MERGE), DICOM_SUCCESS);
  ASSERT_EQ(ds.GetOverlayAttributes(0, &back, sizeof back, nullptr, &hasData, 0), DICOM_SUCCESS);
  EXPECT_EQ(+back.rows, 3);
  EXPECT_EQ(+back.originRow, 9u);
  EXPECT_STREQ(back.description, "Arrow");
}

TEST(Overlay, FramesPackBitByBitAcrossOddWidths) {
  // 5 x 3: 15 bits a frame, so frame 1 begins at bit 15 (byte 1, bit 7).
  ZDicomDS ds(nullptr);
  const OVERLAYATTRIBUTES a = Attributes(3, 5, 2);
  ASSERT_EQ(ds.SetOverlayAttributes(0, &a, 0), DICOM_SUCCESS);
  const std::vector<int> f0 = {1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  const std::vector<int> f1 = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  Bitmap b0, b1;
  MakeBitmap(&b0, 5, 3, f0);
  MakeBitmap(&b1, 5, 3, f1);
  ASSERT_EQ(ds.SetOverlayBitmap(0, &b0.bmp, 0, 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.SetOverlayBitmap(0, &b1.bmp, 1, 0), DICOM_SUCCESS);
  Reload(ds);
  DICOMELEMENT* data = ds.FindFirstElement(nullptr, 0x60003000, true);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->length, 4u);  // 30 bits, padded to an even length
  uint8_t bytes[4] = {};
  ASSERT_NE(ds.GetBinaryValue(data, bytes, 0, 4), 0u);
  std::vector<int> expected = f0;
  expected.insert(expected.end(), f1.begin(), f1.end());
  // Overlay Data bits run least significant bit first within each byte, the reverse of kernel
  // rows. Bit 20 is byte 2, bit 4.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((bytes[i / 8] >> (i % 8)) & 1, expected[i]) << "bit " << i;
  EXPECT_EQ(bytes[3] >> 6, 0);  // pad bits stay clear

  for (uint32_t frame = 0; frame < 2; ++frame) {
    Bitmap back;
    // This call names the frame to read.
    ASSERT_EQ(ds.GetOverlayBitmap(0, &back.bmp, sizeof back.bmp, frame, 0), DICOM_SUCCESS);
    EXPECT_EQ(+back.bmp.bitsPerPixel, 1);
    EXPECT_EQ(Pixels(back.bmp), frame == 0 ? f0 : f1);
  }
  Bitmap none;
  // The plane holds frames 0 and 1 only.
  EXPECT_EQ(ds.GetOverlayBitmap(0, &none.bmp, sizeof none.bmp, 2, 0), DICOM_ERROR_OVERLAY);
  EXPECT_EQ(ds.GetOverlayBitmap(0, &none.bmp, sizeof none.bmp - 1, 0), DICOM_ERROR_STRUCT_SIZE);

  ZARN_BITMAPLIST list = nullptr;
  ASSERT_EQ(Z_KernelListCreate(&list), ZK_SUCCESS);
  // Asks for the frames from 0 on, with 0xFFFFFFFF as the last. The list then holds both frames.
  ASSERT_EQ(ds.GetOverlayBitmapList(0, list, 0, 0xFFFFFFFF, 0), DICOM_SUCCESS);
  uint32_t count = 0;
  Z_KernelListCount(list, &count);
  EXPECT_EQ(count, 2u);
  // The list written to another plane gives the same bits.
  OVERLAYATTRIBUTES second = a;
  // Slot 3 is group 6006, which becomes present index 1 after group 6000.
  ASSERT_EQ(ds.SetOverlayAttributes(3, &second, 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.SetOverlayBitmapList(1, list, 0), DICOM_SUCCESS);
  // The data set keeps its own bits, so the list can go before they are read back.
  Z_KernelListDestroy(list);
  DICOMELEMENT* copy = ds.FindFirstElement(nullptr, 0x60063000, true);
  ASSERT_NE(copy, nullptr);
  uint8_t copied[4] = {};
  ASSERT_NE(ds.GetBinaryValue(copy, copied, 0, 4), 0u);
  EXPECT_EQ(std::memcmp(bytes, copied, 4), 0);
}

TEST(Overlay, BitmapRefusals) {
  ZDicomDS ds(nullptr);
  const OVERLAYATTRIBUTES a = Attributes(3, 5, 1);
  ASSERT_EQ(ds.SetOverlayAttributes(0, &a, 0), DICOM_SUCCESS);
  Bitmap wrongSize;
  MakeBitmap(&wrongSize, 6, 3, std::vector<int>(18, 0));
  // A 6-column bitmap against a 5-column plane is refused, and no Overlay Data is written.
  EXPECT_EQ(ds.SetOverlayBitmap(0, &wrongSize.bmp, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x60003000, true), nullptr);
  // Overlay Data shorter than rows x columns bits.
  DICOMELEMENT* data = ds.InsertElement(nullptr, false, 0x60003000, VR_OW, false, 0xFFFFFFFF);
  const uint8_t one[2] = {0xFF, 0xFF};
  // A zero-length Overlay Data holds none of the 15 bits the 3 x 5 plane needs.
  ds.SetBinaryValue(data, one, 0);
  Bitmap b;
  EXPECT_EQ(ds.GetOverlayBitmap(0, &b.bmp, sizeof b.bmp, 0), DICOM_ERROR_OVERLAY);
  ASSERT_NE(ds.SetBinaryValue(data, one, 2), 0u);  // 16 bits hold 15
  EXPECT_EQ(ds.GetOverlayBitmap(0, &b.bmp, sizeof b.bmp, 0), DICOM_SUCCESS);
}

TEST(Overlay, PlaneInThePixelDataHighBits) {
  // 12 bits stored in 16: plane 0 at bit 12, plane 1 at bit 15, one at 16 is refused.
  const int width = 7, height = 2;
  std::vector<uint16_t> samples(width * height);
  std::vector<int> at12, at15;
  for (int i = 0; i < width * height; ++i) {
    at12.push_back(i % 3 == 0);
    at15.push_back(i % 4 == 1);
    // The low 12 bits carry the image value, bit 12 plane 0 and bit 15 plane 1. For example, i = 1
    // gives 100 | 0x8000 = 0x8064, and i = 3 gives 300 | 0x1000 = 0x112C.
    samples[i] = static_cast<uint16_t>((i * 100) & 0x0FFF) | (at12.back() << 12) | (at15.back() << 15);
  }
  ZDicomDS ds(nullptr);
  // Samples per pixel 1, photometric interpretation, rows, columns, bits allocated 16, bits stored
  // 12, high bit 11, unsigned representation.
  PutUs(ds, 0x00280002, {1});
  PutText(ds, 0x00280004, VR_CS, "MONOCHROME2");
  PutUs(ds, 0x00280010, {height});
  PutUs(ds, 0x00280011, {width});
  PutUs(ds, 0x00280100, {16});
  PutUs(ds, 0x00280101, {12});
  PutUs(ds, 0x00280102, {11});
  PutUs(ds, 0x00280103, {0});
  DICOMELEMENT* pixels = ds.InsertElement(nullptr, false, TAG_PIXEL_DATA, VR_OW, false, 0xFFFFFFFF);
  ASSERT_NE(ds.SetBinaryValue(pixels, samples.data(), static_cast<uint32_t>(samples.size() * 2)), 0u);
  for (uint32_t plane : {0u, 1u, 2u}) {
    OVERLAYATTRIBUTES a = Attributes(height, width, 1);
    a.flags = OVERLAY_IN_PIXEL_DATA;
    a.bitPosition = static_cast<uint16_t>(plane == 0 ? 12 : plane == 1 ? 15 : 16);
    // Bit position 16 is accepted when set; only reading that plane fails.
    ASSERT_EQ(ds.SetOverlayAttributes(plane, &a, 0), DICOM_SUCCESS);
  }
  Reload(ds);
  OVERLAYATTRIBUTES a;
  uint32_t hasData = 0;
  ASSERT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, &hasData, 0), DICOM_SUCCESS);
  EXPECT_EQ(+a.flags, OVERLAY_IN_PIXEL_DATA);
  // Bits allocated reads back as 16 though the attributes written left it 0.
  EXPECT_EQ(+a.bitsAllocated, 16);
  EXPECT_EQ(+a.bitPosition, 12);
  Bitmap b12, b15, b16;
  ASSERT_EQ(ds.GetOverlayBitmap(0, &b12.bmp, sizeof b12.bmp, 0), DICOM_SUCCESS);
  EXPECT_EQ(Pixels(b12.bmp), at12);
  ASSERT_EQ(ds.GetOverlayBitmap(1, &b15.bmp, sizeof b15.bmp, 0), DICOM_SUCCESS);
  EXPECT_EQ(Pixels(b15.bmp), at15);
  // Bit 16 lies past the 16 allocated bits.
  EXPECT_EQ(ds.GetOverlayBitmap(2, &b16.bmp, sizeof b16.bmp, 0), DICOM_ERROR_OVERLAY);
}

TEST(Overlay, DeleteOneOrAll) {
  ZDicomDS ds(nullptr);
  for (uint32_t plane : {0u, 2u, 5u}) {
    const OVERLAYATTRIBUTES a = Attributes(2, 2, 3);
    // Slots 0, 2 and 5 are groups 6000, 6004 and 600A, each with 3 frames, so each has a frame
    // count element.
    ASSERT_EQ(ds.SetOverlayAttributes(plane, &a, 0), DICOM_SUCCESS);
  }
  PutText(ds, 0x60041001, VR_CS, "L");
  PutText(ds, 0x60000500, VR_LO, "kept");  // not an overlay element
  uint32_t count = 0;
  ds.GetOverlayCount(&count);
  ASSERT_EQ(count, 3u);
  ASSERT_EQ(ds.DeleteOverlay(1, 0), DICOM_SUCCESS);  // the second plane, group 6004, with its layer
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x60040010, true), nullptr);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x60041001, true), nullptr);
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x60000010, true), nullptr);
  // An index with no plane is not an error.
  EXPECT_EQ(ds.DeleteOverlay(9, 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.DeleteAllOverlays(0), DICOM_SUCCESS);
  ds.GetOverlayCount(&count);
  EXPECT_EQ(count, 0u);
  // The frame count element of the last plane goes with the rest.
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x600A0015, true), nullptr);
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x60000500, true), nullptr);
}

// Every pixel of a bitmap as an integer: palette index, 16-bit cell or the
// blue, green, red word.
std::vector<uint32_t> Cells(struct_ZARN_Bitmap& bmp) {
  std::vector<uint32_t> out;
  std::vector<uint8_t> row(static_cast<size_t>(bmp.bytesPerLine));
  // 24-bit pixels take 3 bytes and others bitsPerPixel / 8, so 8-bit pixels take 1 byte and 16-bit
  // pixels take 2.
  const int bytes = bmp.bitsPerPixel == 24 ? 3 : bmp.bitsPerPixel / 8;
  Z_KernelAccessBitmap(&bmp);
  for (int y = 0; y < bmp.height; ++y) {
    Z_KernelGetRow(&bmp, row.data(), y, static_cast<uint32_t>(row.size()));
    for (int x = 0; x < bmp.width; ++x) {
      uint32_t v = 0;
      // Copies the pixel's bytes into the start of a zeroed word.
      std::memcpy(&v, &row[static_cast<size_t>(x) * bytes], static_cast<size_t>(bytes));
      out.push_back(v);
    }
  }
  Z_KernelReleaseBitmap(&bmp);
  return out;
}

// A 7 x 2 MONOCHROME2 image of 12 bits stored in 16 whose bit 15 holds a
// plane (plane 1, group 6002), with plane 0 (group 6000) in its own data at
// origin 1\2 covering 5 x 2 pixels, and an activation layer alone in group
// 6004. `imageBits` and `plane0` give the expected values.
struct PlaneImage {
  ZDicomDS ds{nullptr};
  std::vector<uint16_t> samples;
  std::vector<int> plane0, plane1;  // per plane pixel
  PlaneImage() {
    const int width = 7, height = 2;
    zdtest::Image(ds, height, width, 1, 16, "MONOCHROME2");
    zdtest::PutUs(ds, 0x00280101, {12});
    zdtest::PutUs(ds, 0x00280102, {11});
    for (int i = 0; i < width * height; ++i) {
      plane1.push_back(i % 4 == 1);
      // The low 12 bits vary by pixel and bit 15 carries plane 1. For example, i = 14 gives 4200 &
      // 0x0FFF = 104, and i = 1 also sets bit 15.
      samples.push_back(static_cast<uint16_t>(((i * 300) & 0x0FFF) | (plane1.back() << 15)));
    }
    DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, zdtest::kPixelData, true);
    ds.SetBinaryValue(pixels, samples.data(), static_cast<uint32_t>(samples.size() * 2));
    // Plane 0 is 2 x 5 at column 1, so it covers columns 1 to 5 of the 7.
    OVERLAYATTRIBUTES a = Attributes(2, 5, 1);
    a.originColumn = 1;
    ds.SetOverlayAttributes(0, &a, 0);
    plane0 = {1, 0, 0, 1, 1, 0, 1, 0, 0, 1};
    Bitmap b;
    MakeBitmap(&b, 5, 2, plane0);
    // Index 0 is plane 0's group, the only plane present at this point.
    ds.SetOverlayBitmap(0, &b.bmp, 0);
    OVERLAYATTRIBUTES high = Attributes(2, 7, 1);
    high.flags = OVERLAY_IN_PIXEL_DATA;
    high.bitPosition = 15;
    // Slot 1, group 6002, takes its bits from pixel bit 15 instead of its own data.
    ds.SetOverlayAttributes(1, &high, 0);
    // Group 6004 holds only an activation layer.
    PutText(ds, 0x60041001, VR_CS, "LAYER");
  }
  // Whether displayed pixel (x, y) lies under a set pixel of plane 0.
  bool UnderPlane0(int x, int y) const { return x >= 1 && x < 6 && plane0[static_cast<size_t>(y * 5 + x - 1)]; }
};

TEST(Overlay, PlanesMoveIntoAndOutOfKernelSlots) {
  PlaneImage image;
  Bitmap target;
  // An empty 8-bit 7 x 2 bitmap to receive the planes.
  ASSERT_EQ(Z_KernelAllocBitmap(&target.bmp, sizeof target.bmp, ZK_MEMORY_FAMILY_1, 7, 2, 8, ZK_ORDER_PALETTE,
                                nullptr, ZK_VIEW_TOP_LEFT, nullptr, 0),
            ZK_SUCCESS);
  // A stale plane in a slot the data set does not fill goes.
  Bitmap stale;
  MakeBitmap(&stale, 1, 1, {1});
  const ZARN_OVERLAY staleRecord{sizeof(ZARN_OVERLAY), 0, 0, 1, 1, 0, 0, -1};
  // The data set has nothing for slot 9, so the load must clear it.
  ASSERT_EQ(Z_KernelSetOverlay(&target.bmp, 9, &staleRecord, &stale.bmp, 0), ZK_SUCCESS);

  ASSERT_EQ(image.ds.LoadOverlaysIntoBitmap(&target.bmp, sizeof target.bmp, 0), DICOM_SUCCESS);
  ZARN_OVERLAY o;
  Bitmap p0, p1;
  ASSERT_EQ(Z_KernelGetOverlay(&target.bmp, 0, &o, &p0.bmp, sizeof p0.bmp), ZK_SUCCESS);
  // Origin column 1 becomes originX 1, and the 2 x 5 size becomes width 5, height 2.
  EXPECT_EQ(o.originX, 1);
  EXPECT_EQ(o.originY, 0);
  EXPECT_EQ(o.width, 5);
  EXPECT_EQ(o.height, 2);
  EXPECT_EQ(o.color, 0xFFFFFFu);
  EXPECT_EQ(o.flags, ZK_OVERLAY_VISIBLE);
  EXPECT_EQ(Pixels(p0.bmp), image.plane0);
  ASSERT_EQ(Z_KernelGetOverlay(&target.bmp, 1, &o, &p1.bmp, sizeof p1.bmp), ZK_SUCCESS);
  // Plane 1 comes with the bit-plane flag and its bit position 15.
  EXPECT_EQ(o.flags, ZK_OVERLAY_VISIBLE | ZK_OVERLAY_BIT_PLANE);
  EXPECT_EQ(o.bitPosition, 15);
  EXPECT_EQ(Pixels(p1.bmp), image.plane1);
  // Slot 2 stays empty because group 6004 has a layer but no bitmap, and slot 9 was cleared.
  for (uint32_t k : {2u, 9u}) EXPECT_EQ(Z_KernelGetOverlay(&target.bmp, k, &o, nullptr, 0), ZK_ERROR_NO_OVERLAY) << k;

  // Into another data set: both planes with their own data, at the same groups.
  ZDicomDS copy(nullptr);
  ASSERT_EQ(copy.SaveOverlaysFromBitmap(&target.bmp, 0), DICOM_SUCCESS);
  Reload(copy);
  uint32_t count = 0;
  copy.GetOverlayCount(&count);
  ASSERT_EQ(count, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    OVERLAYATTRIBUTES a;
    uint32_t group = 0, hasData = 0;
    ASSERT_EQ(copy.GetOverlayAttributes(i, &a, sizeof a, &group, &hasData, 0), DICOM_SUCCESS);
    EXPECT_EQ(group, 0x6000u + 2 * i);
    // Saved planes carry their own data, so neither keeps the in-pixel flag.
    EXPECT_EQ(+a.flags, 0u);
    EXPECT_EQ(a.originColumn, i == 0 ? 1u : 0u);
    Bitmap back;
    ASSERT_EQ(copy.GetOverlayBitmap(i, &back.bmp, sizeof back.bmp, 0), DICOM_SUCCESS);
    EXPECT_EQ(Pixels(back.bmp), i == 0 ? image.plane0 : image.plane1);
  }
  int32_t values[2] = {};
  // Row 0 and column 1 are stored 1-based as 1\2.
  ASSERT_EQ(copy.FindGetValue(nullptr, 0x60000050, values, 0, 2, VALUE_TYPE_LONG), 2u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);

  // Saving replaces every plane there was.
  ASSERT_EQ(Z_KernelSetOverlay(&target.bmp, 0, nullptr, nullptr, 0), ZK_SUCCESS);
  ASSERT_EQ(Z_KernelSetOverlay(&target.bmp, 1, nullptr, nullptr, 0), ZK_SUCCESS);
  // Saving a bitmap with no planes removes every plane the copy held.
  ASSERT_EQ(copy.SaveOverlaysFromBitmap(&target.bmp, 0), DICOM_SUCCESS);
  copy.GetOverlayCount(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(copy.LoadOverlaysIntoBitmap(nullptr, sizeof target.bmp, 0), DICOM_ERROR_PARAMETER);
  // 12 is not the bitmap record's size.
  EXPECT_EQ(copy.LoadOverlaysIntoBitmap(&target.bmp, 12, 0), DICOM_ERROR_STRUCT_SIZE);
  EXPECT_EQ(copy.SaveOverlaysFromBitmap(nullptr, 0), DICOM_ERROR_PARAMETER);
}

TEST(Overlay, GetImageBurnsPlanesAndMasksTheirBits) {
  PlaneImage image;
  Bitmap plain, burned;
  ASSERT_EQ(image.ds.GetImage(nullptr, &plain.bmp, sizeof plain.bmp, 0, 0, 0, 0, nullptr, nullptr), DICOM_SUCCESS);
  ASSERT_EQ(image.ds.GetImage(nullptr, &burned.bmp, sizeof burned.bmp, 0, 0, 0, IMAGE_LOAD_OVERLAYS, nullptr, nullptr),
            DICOM_SUCCESS);
  // Without the flag the samples come as stored, plane bit and all.
  const std::vector<uint32_t> raw = Cells(plain.bmp), shown = Cells(burned.bmp);
  // Without the flag the stored values include bit 15 wherever plane 1 is set.
  for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(raw[i], image.samples[i]) << i;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 7; ++x) {
      const size_t i = static_cast<size_t>(y * 7 + x);
      const bool set = image.UnderPlane0(x, y) || image.plane1[i];
      // At x = 1, y = 0 (i = 1) the pixel lies under plane0[0] and plane 1, so it shows 0x0FFF,
      // the largest 12-bit value. At x = 0, y = 0 it is under neither and shows 0 & 0x0FFF = 0.
      EXPECT_EQ(shown[i], set ? 0x0FFFu : image.samples[i] & 0x0FFFu) << x << "," << y;
    }
  }
  // The range is the image's own, not the burned-in white.
  EXPECT_EQ(burned.bmp.maxValue, plain.bmp.maxValue & 0x0FFF);
  ZARN_OVERLAY o;
  // The burned bitmap still carries plane 1 in slot 1.
  EXPECT_EQ(Z_KernelGetOverlay(&burned.bmp, 1, &o, nullptr, 0), ZK_SUCCESS);

  // The planes kept in the bitmap are saved by InsertImage with flag 0x1.
  ZDicomDS out(nullptr);
  ASSERT_EQ(out.InsertImage(nullptr, &burned.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0,
                            IMAGE_INSERT_OVERLAYS, nullptr, nullptr),
            DICOM_SUCCESS);
  uint32_t count = 0;
  out.GetOverlayCount(&count);
  ASSERT_EQ(count, 2u);
  Bitmap back;
  ASSERT_EQ(out.GetOverlayBitmap(1, &back.bmp, sizeof back.bmp, 0), DICOM_SUCCESS);
  EXPECT_EQ(Pixels(back.bmp), image.plane1);
  ZDicomDS without(nullptr);
  ASSERT_EQ(without.InsertImage(nullptr, &burned.bmp, 0, COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2, 0, 0, 0, nullptr,
                                nullptr),
            DICOM_SUCCESS);
  without.GetOverlayCount(&count);
  // Without the insert flag the bitmap's planes are not written.
  EXPECT_EQ(count, 0u);
}

TEST(Overlay, GetImageBurnsIntoEightBitGrayAndColour) {
  const struct {
    const char* photometric;
    uint16_t samples;
    uint32_t ink;
  } cases[] = {{"MONOCHROME2", 1, 255}, {"MONOCHROME1", 1, 0}, {"RGB", 3, 0xFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.photometric);
    ZDicomDS ds(nullptr);
    // 3 rows by 4 columns, 8 bits, with 1 or 3 samples.
    DICOMELEMENT* pixels = zdtest::Image(ds, 3, 4, c.samples, 8, c.photometric);
    std::vector<uint8_t> bytes(size_t{12} * c.samples);
    // Values start at 10, so no unburned gray pixel starts at 0 or 255.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(10 + i);
    ds.SetBinaryValue(pixels, bytes.data(), static_cast<uint32_t>(bytes.size()));
    OVERLAYATTRIBUTES a = Attributes(2, 2, 1);
    // Origin row 1, column 2: the 2 x 2 plane covers columns 2 and 3 of rows 1 and 2.
    a.originRow = 1;
    a.originColumn = 2;
    ASSERT_EQ(ds.SetOverlayAttributes(0, &a, 0), DICOM_SUCCESS);
    Bitmap plane;
    MakeBitmap(&plane, 2, 2, {1, 0, 1, 1});
    ASSERT_EQ(ds.SetOverlayBitmap(0, &plane.bmp, 0), DICOM_SUCCESS);
    Bitmap plain, burned;
    ASSERT_EQ(ds.GetImage(nullptr, &plain.bmp, sizeof plain.bmp, 0, 0, 0, 0, nullptr, nullptr), DICOM_SUCCESS);
    ASSERT_EQ(ds.GetImage(nullptr, &burned.bmp, sizeof burned.bmp, 0, 0, 0, IMAGE_LOAD_OVERLAYS, nullptr, nullptr),
              DICOM_SUCCESS);
    const std::vector<uint32_t> before = Cells(plain.bmp), after = Cells(burned.bmp);
    for (int i = 0; i < 12; ++i) {
      const int x = i % 4, y = i / 4;
      // Plane bits {1, 0, 1, 1} land at (2, 1), (2, 2) and (3, 2); (3, 1) keeps its value.
      const bool set = (x == 2 && y == 1) || (y == 2 && x >= 2);
      uint32_t expected = before[static_cast<size_t>(i)];
      if (set && c.samples == 3) {
        expected = c.ink;
      } else if (set) {
        // The palette entry that shows white: the MONOCHROME1 ramp runs backwards.
        ZARN_RGBQUAD q{};
        Z_KernelGetColors(&burned.bmp, after[static_cast<size_t>(i)], 1, &q);
        EXPECT_EQ(q.red + q.green + q.blue, 765) << i;
        // MONOCHROME2 shows white at 255 and MONOCHROME1 at 0.
        expected = c.ink;
      }
      EXPECT_EQ(after[static_cast<size_t>(i)], expected) << i;
    }
  }
}

TEST(Overlay, GetImageTakesThePlaneFrameOfTheImageFrame) {
  // Three image frames; plane 0 has two frames starting at image frame 2,
  // plane 1 one frame, which covers every image frame.
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = zdtest::Image(ds, 1, 3, 1, 8, "MONOCHROME2", 3);
  std::vector<uint8_t> bytes(9, 50);
  ds.SetBinaryValue(pixels, bytes.data(), 9);
  PutUs(ds, 0x00280008, {3}, VR_IS);  // IS takes numbers, not strings
  OVERLAYATTRIBUTES a = Attributes(1, 3, 2);
  // The image frame origin is 1-based: plane frame 0 goes on image frame index 1 and plane frame 1
  // on index 2, so index 0 gets nothing from plane 0.
  a.imageFrameOrigin = 2;
  ASSERT_EQ(ds.SetOverlayAttributes(0, &a, 0), DICOM_SUCCESS);
  Bitmap f0, f1;
  MakeBitmap(&f0, 3, 1, {1, 0, 0});
  MakeBitmap(&f1, 3, 1, {0, 1, 0});
  ASSERT_EQ(ds.SetOverlayBitmap(0, &f0.bmp, 0, 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.SetOverlayBitmap(0, &f1.bmp, 1, 0), DICOM_SUCCESS);
  const OVERLAYATTRIBUTES single = Attributes(1, 3, 1);
  ASSERT_EQ(ds.SetOverlayAttributes(1, &single, 0), DICOM_SUCCESS);
  Bitmap last;
  MakeBitmap(&last, 3, 1, {0, 0, 1});
  ASSERT_EQ(ds.SetOverlayBitmap(1, &last.bmp, 0), DICOM_SUCCESS);
  // Frame 0 shows only plane 1's pixel 2. Frame 1 adds plane 0's first frame at pixel 0, and frame
  // 2 adds its second at pixel 1.
  const std::vector<std::vector<uint32_t>> expected = {{50, 50, 255}, {255, 50, 255}, {50, 255, 255}};
  for (uint32_t frame = 0; frame < 3; ++frame) {
    Bitmap b;
    ASSERT_EQ(ds.GetImage(nullptr, &b.bmp, sizeof b.bmp, frame, 0, 0, IMAGE_LOAD_OVERLAYS, nullptr, nullptr),
              DICOM_SUCCESS);
    std::vector<uint32_t> shown = Cells(b.bmp);
    for (uint32_t& v : shown) {
      ZARN_RGBQUAD q{};
      Z_KernelGetColors(&b.bmp, v, 1, &q);
      v = v == 50 ? 50 : q.red;  // burned pixels as the level they show
    }
    EXPECT_EQ(shown, expected[frame]) << frame;
  }
}

// Bad planes: the load stops with the overlay code, frees the bitmap and
// leaves no slot behind; the same files load without the flag.
TEST(Overlay, BadPlanesFailTheBurnInCleanly) {
  // Each spoil changes one element of PlaneImage. 0x60020102 moves group 6002's bit to 16, past
  // bit 15 of 16-bit samples. 0x60000010 asks plane 0 for 40 x 5 = 200 bits from its 2-byte data.
  // 0x60020011 widens group 6002 to 9 columns on a 7-column image.
  const struct {
    const char* name;
    void (*spoil)(ZDicomDS&);
  } cases[] = {
      {"bit position beyond bits allocated",
       [](ZDicomDS& ds) { zdtest::PutUs(ds, 0x60020102, {16}); }},
      {"overlay data shorter than rows x columns",
       [](ZDicomDS& ds) { zdtest::PutUs(ds, 0x60000010, {40}); }},
      // Refused before a pixel of it is allocated (4 GiB of bits otherwise).
      {"plane of 65535 x 65535 over a few bytes",
       [](ZDicomDS& ds) {
         zdtest::PutUs(ds, 0x60000010, {65535});
         zdtest::PutUs(ds, 0x60000011, {65535});
       }},
      {"plane larger than the image it rides on",
       [](ZDicomDS& ds) { zdtest::PutUs(ds, 0x60020011, {9}); }},
      {"rows without columns", [](ZDicomDS& ds) {
         // Group 6000 loses its columns.
         ds.DeleteElement(ds.FindFirstElement(nullptr, 0x60000011, true));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaneImage image;
    c.spoil(image.ds);
    Bitmap b;
    const uint16_t rc = image.ds.GetImage(nullptr, &b.bmp, sizeof b.bmp, 0, 0, 0, IMAGE_LOAD_OVERLAYS, nullptr,
                                          nullptr);
    uint32_t count = 0;
    image.ds.GetOverlayCount(&count);
    if (count == 0) {
      // Rows without columns: no planes at all, so nothing to burn.
      EXPECT_EQ(rc, DICOM_SUCCESS);
      continue;
    }
    EXPECT_EQ(rc, DICOM_ERROR_OVERLAY);
    // A failed burn-in leaves the bitmap with no pixels.
    EXPECT_EQ(b.bmp.pixels, nullptr);
    Bitmap plain;
    // The same data set still loads when overlays are not requested.
    EXPECT_EQ(image.ds.GetImage(nullptr, &plain.bmp, sizeof plain.bmp, 0, 0, 0, 0, nullptr, nullptr), DICOM_SUCCESS);
  }
}

TEST(Overlay, SixteenPlanesAndActivationLayersAlone) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* pixels = zdtest::Image(ds, 4, 4, 1, 8, "MONOCHROME2");
  std::vector<uint8_t> bytes(16, 0);
  ds.SetBinaryValue(pixels, bytes.data(), 16);
  for (uint32_t p = 0; p < 16; ++p) {
    // Plane p sets pixel p alone; plane 5 is an activation layer only.
    if (p == 5) {
      // Group 600A, slot 5, holds only a layer.
      PutText(ds, 0x600A1001, VR_CS, "ONLY");
      continue;
    }
    OVERLAYATTRIBUTES a = Attributes(1, 1, 1);
    // Plane p covers pixel p of the 4 x 4 image: p = 6 sits at row 1, column 2.
    a.originRow = p / 4;
    a.originColumn = p % 4;
    ASSERT_EQ(ds.SetOverlayAttributes(p, &a, 0), DICOM_SUCCESS);
  }
  uint32_t count = 0;
  ds.GetOverlayCount(&count);
  ASSERT_EQ(count, 15u);
  for (uint32_t i = 0; i < 15; ++i) {
    Bitmap one;
    MakeBitmap(&one, 1, 1, {1});
    // Indexes count present planes, so 0 to 14 skip group 600A, which has no size.
    ASSERT_EQ(ds.SetOverlayBitmap(i, &one.bmp, 0), DICOM_SUCCESS);
  }
  Bitmap b;
  ASSERT_EQ(ds.GetImage(nullptr, &b.bmp, sizeof b.bmp, 0, 0, 0, IMAGE_LOAD_OVERLAYS, nullptr, nullptr), DICOM_SUCCESS);
  const std::vector<uint32_t> shown = Cells(b.bmp);
  // Every pixel but pixel 5 is burned to 255.
  for (uint32_t p = 0; p < 16; ++p) EXPECT_EQ(shown[p], p == 5 ? 0u : 255u) << p;
  ZARN_OVERLAY o;
  // Kernel slots follow the group, not the present index: slot 5 is empty and slot 15 holds group
  // 601E's plane.
  EXPECT_EQ(Z_KernelGetOverlay(&b.bmp, 5, &o, nullptr, 0), ZK_ERROR_NO_OVERLAY);
  EXPECT_EQ(Z_KernelGetOverlay(&b.bmp, 15, &o, nullptr, 0), ZK_SUCCESS);
}

}  // namespace
