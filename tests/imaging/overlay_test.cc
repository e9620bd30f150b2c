// Overlay planes: counting, attributes, bitmaps of frames packed bit by bit,
// planes held in the pixel data's high bits, deletion.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void PutText(ZDicomDS& ds, uint32_t tag, uint16_t vr, const char* text) {
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, tag, vr, false, 0xFFFFFFFF);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(ds.SetStringValue(e, text, 1), 0u);
}

void PutUs(ZDicomDS& ds, uint32_t tag, std::vector<int32_t> values, uint16_t vr = VR_US) {
  ASSERT_NE(ds.InsertElement(nullptr, false, tag, vr, false, 0xFFFFFFFF), nullptr);
  ASSERT_NE(ds.FindSetValue(nullptr, tag, values.data(), static_cast<uint32_t>(values.size()), VALUE_TYPE_LONG),
            nullptr);
}

// Through explicit VR little endian bytes and back.
void Reload(ZDicomDS& ds) {
  ZDicomFile out;
  out.Open(nullptr, FILE_MEMORY);
  ASSERT_EQ(ds.SaveDS(&out, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN | DS_METAHEADER_ABSENT), DICOM_SUCCESS);
  static std::vector<uint8_t> bytes;
  bytes.assign(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  Z_GlobalFree(out.GetHandle());
  ASSERT_EQ(ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), DS_EXPLICIT_VR | DS_LITTLE_ENDIAN),
            DICOM_SUCCESS);
}

struct Bitmap {
  struct_ZARN_Bitmap bmp{};
  ~Bitmap() { Z_KernelFreeBitmap(&bmp); }
};

// Pixel values (0/1) of a 1-bit bitmap in row order.
std::vector<int> Pixels(struct_ZARN_Bitmap& bmp) {
  std::vector<int> out;
  std::vector<uint8_t> row(static_cast<size_t>(bmp.bytesPerLine));
  Z_KernelAccessBitmap(&bmp);
  for (int y = 0; y < bmp.height; ++y) {
    Z_KernelGetRow(&bmp, row.data(), y, static_cast<uint32_t>(row.size()));
    for (int x = 0; x < bmp.width; ++x) out.push_back((row[x / 8] >> (7 - x % 8)) & 1);
  }
  Z_KernelReleaseBitmap(&bmp);
  return out;
}

void MakeBitmap(Bitmap* b, int width, int height, const std::vector<int>& pixels) {
  const int stride = (width + 7) / 8;
  std::vector<uint8_t> rows(static_cast<size_t>(stride * height), 0);
  for (int i = 0; i < width * height; ++i) {
    if (pixels[i]) rows[(i / width) * stride + (i % width) / 8] |= static_cast<uint8_t>(0x80 >> (i % width % 8));
  }
  const ZARN_RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  ASSERT_EQ(Z_KernelAllocBitmap(&b->bmp, sizeof b->bmp, ZK_MEMORY_FAMILY_1, width, height, 1, ZK_ORDER_PALETTE,
                                palette, ZK_VIEW_TOP_LEFT, rows.data(), static_cast<uint32_t>(rows.size())),
            ZK_SUCCESS);
}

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
      PutUs(ds, (g << 16) | 0x0010, {4});
      PutUs(ds, (g << 16) | 0x0011, {4});
    }
    for (uint32_t g : c.rowsOnly) PutUs(ds, (g << 16) | 0x0010, {4});
    for (uint32_t g : c.layers) PutText(ds, (g << 16) | 0x1001, VR_CS, "LAYER1");
    uint32_t count = 99;
    ASSERT_EQ(ds.GetOverlayCount(&count), DICOM_SUCCESS);
    EXPECT_EQ(count, c.count);
  }
  ZDicomDS ds(nullptr);
  EXPECT_EQ(ds.GetOverlayCount(nullptr), DICOM_ERROR_PARAMETER);
}

TEST(Overlay, ActivationLayerOnlyPlane) {
  ZDicomDS ds(nullptr);
  PutText(ds, 0x60021001, VR_CS, "TEXT");
  OVERLAYATTRIBUTES a;
  uint32_t group = 0, hasData = 7;
  ASSERT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, &group, &hasData, 0), DICOM_SUCCESS);
  EXPECT_EQ(group, 0x6002u);
  EXPECT_EQ(hasData, 0u);
  EXPECT_STREQ(a.activationLayer, "TEXT");
  EXPECT_EQ(+a.rows, 0);
  char text[8];
  ASSERT_EQ(ds.GetOverlayActivationLayer(0, text, sizeof text), DICOM_SUCCESS);
  EXPECT_STREQ(text, "TEXT");
  Bitmap b;
  EXPECT_EQ(ds.GetOverlayBitmap(0, &b.bmp, sizeof b.bmp, 0), DICOM_ERROR_OVERLAY);
  PutUs(ds, 0x60000010, {2});
  PutUs(ds, 0x60000011, {2});
  EXPECT_EQ(ds.GetOverlayActivationLayer(0, text, sizeof text), DICOM_ERROR_ACTIVATION_LAYER);
}

TEST(Overlay, AttributeErrors) {
  ZDicomDS ds(nullptr);
  OVERLAYATTRIBUTES a;
  uint32_t hasData = 0;
  EXPECT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, &hasData, 0), DICOM_ERROR_PARAMETER);
  PutUs(ds, 0x60000010, {3});
  PutUs(ds, 0x60000011, {5});
  EXPECT_EQ(ds.GetOverlayAttributes(0, &a, 282, nullptr, &hasData, 0), DICOM_ERROR_STRUCT_SIZE);
  EXPECT_EQ(ds.GetOverlayAttributes(0, nullptr, sizeof a, nullptr, &hasData, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, nullptr, 0), DICOM_ERROR_PARAMETER);
  // Type, bits allocated and bit position are required.
  EXPECT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, &hasData, 0), DICOM_ERROR_OVERLAY);
  EXPECT_EQ(+a.structSize, sizeof a);
  EXPECT_EQ(+a.rows, 3);
  OVERLAYATTRIBUTES bad = Attributes(3, 5, 1);
  bad.structSize = 284;
  EXPECT_EQ(ds.SetOverlayAttributes(0, &bad, 0), DICOM_ERROR_STRUCT_SIZE);
  EXPECT_EQ(ds.SetOverlayAttributes(16, &a, 0), DICOM_ERROR_PARAMETER);
  // Merging needs a plane to merge with.
  const OVERLAYATTRIBUTES fresh = Attributes(3, 5, 1);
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
  ASSERT_EQ(ds.SetOverlayAttributes(1, &a, 0), DICOM_SUCCESS);
  Reload(ds);
  int32_t origin[2] = {};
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
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((bytes[i / 8] >> (i % 8)) & 1, expected[i]) << "bit " << i;
  EXPECT_EQ(bytes[3] >> 6, 0);  // pad bits stay clear

  for (uint32_t frame = 0; frame < 2; ++frame) {
    Bitmap back;
    ASSERT_EQ(ds.GetOverlayBitmap(0, &back.bmp, sizeof back.bmp, frame, 0), DICOM_SUCCESS);
    EXPECT_EQ(+back.bmp.bitsPerPixel, 1);
    EXPECT_EQ(Pixels(back.bmp), frame == 0 ? f0 : f1);
  }
  Bitmap none;
  EXPECT_EQ(ds.GetOverlayBitmap(0, &none.bmp, sizeof none.bmp, 2, 0), DICOM_ERROR_OVERLAY);
  EXPECT_EQ(ds.GetOverlayBitmap(0, &none.bmp, sizeof none.bmp - 1, 0), DICOM_ERROR_STRUCT_SIZE);

  ZARN_BITMAPLIST list = nullptr;
  ASSERT_EQ(Z_KernelListCreate(&list), ZK_SUCCESS);
  ASSERT_EQ(ds.GetOverlayBitmapList(0, list, 0, 0xFFFFFFFF, 0), DICOM_SUCCESS);
  uint32_t count = 0;
  Z_KernelListCount(list, &count);
  EXPECT_EQ(count, 2u);
  // The list written to another plane gives the same bits.
  OVERLAYATTRIBUTES second = a;
  ASSERT_EQ(ds.SetOverlayAttributes(3, &second, 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.SetOverlayBitmapList(1, list, 0), DICOM_SUCCESS);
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
  EXPECT_EQ(ds.SetOverlayBitmap(0, &wrongSize.bmp, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x60003000, true), nullptr);
  // Overlay Data shorter than rows x columns bits.
  DICOMELEMENT* data = ds.InsertElement(nullptr, false, 0x60003000, VR_OW, false, 0xFFFFFFFF);
  const uint8_t one[2] = {0xFF, 0xFF};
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
    samples[i] = static_cast<uint16_t>((i * 100) & 0x0FFF) | (at12.back() << 12) | (at15.back() << 15);
  }
  ZDicomDS ds(nullptr);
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
    ASSERT_EQ(ds.SetOverlayAttributes(plane, &a, 0), DICOM_SUCCESS);
  }
  Reload(ds);
  OVERLAYATTRIBUTES a;
  uint32_t hasData = 0;
  ASSERT_EQ(ds.GetOverlayAttributes(0, &a, sizeof a, nullptr, &hasData, 0), DICOM_SUCCESS);
  EXPECT_EQ(+a.flags, OVERLAY_IN_PIXEL_DATA);
  EXPECT_EQ(+a.bitsAllocated, 16);
  EXPECT_EQ(+a.bitPosition, 12);
  Bitmap b12, b15, b16;
  ASSERT_EQ(ds.GetOverlayBitmap(0, &b12.bmp, sizeof b12.bmp, 0), DICOM_SUCCESS);
  EXPECT_EQ(Pixels(b12.bmp), at12);
  ASSERT_EQ(ds.GetOverlayBitmap(1, &b15.bmp, sizeof b15.bmp, 0), DICOM_SUCCESS);
  EXPECT_EQ(Pixels(b15.bmp), at15);
  EXPECT_EQ(ds.GetOverlayBitmap(2, &b16.bmp, sizeof b16.bmp, 0), DICOM_ERROR_OVERLAY);
}

TEST(Overlay, DeleteOneOrAll) {
  ZDicomDS ds(nullptr);
  for (uint32_t plane : {0u, 2u, 5u}) {
    const OVERLAYATTRIBUTES a = Attributes(2, 2, 3);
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
  EXPECT_EQ(ds.DeleteOverlay(9, 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.DeleteAllOverlays(0), DICOM_SUCCESS);
  ds.GetOverlayCount(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x600A0015, true), nullptr);
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x60000500, true), nullptr);
}

}  // namespace
