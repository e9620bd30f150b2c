// The filter entry points: a bitmap saved as DICOM in every format number,
// described, loaded page by page and read for its comments.
#include <gtest/gtest.h>
#include <zdicom/zdicom.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/uid.h"
#include "platform/file_io.h"
#include "tests/common/temp_paths.h"

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;

// Each test gets its own fresh temporary directory, and TearDown removes the directory with
// everything the test wrote into it, so files such as saved.dcm never carry over from one test to
// the next.
class FilterEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zd::test::MakeTempDir("zdicom-filter");
    // SetUp returns void, so ASSERT_FALSE can stop the test here when no directory could be made.
    // Without it, every Path() would point into the root.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// A bitmap of w x h at bpp 8 (gray ramp) or 24, pixel values from `seed`.
struct Bitmap {
  // The record starts zero-filled. The destructor frees it only when structSize equals sizeof rec,
  // so a default-constructed Bitmap is freed only if a load filled it in.
  struct_ZARN_Bitmap rec{};
  Bitmap(int32_t w, int32_t h, int32_t bpp, uint8_t seed) {
    // 24 bits give BGR order, 16 give gray, and anything else (the 8-bit case used here) gives
    // palette order.
    const int32_t order = bpp == 24 ? ZK_ORDER_BGR : bpp == 16 ? ZK_ORDER_GRAY : ZK_ORDER_PALETTE;
    EXPECT_EQ(Z_KernelAllocBitmap(&rec, sizeof rec, 1, w, h, bpp, order, nullptr, ZK_VIEW_TOP_LEFT, nullptr, 0),
              ZK_SUCCESS);
    Z_KernelAccessBitmap(&rec);
    // The row spans the whole padded line, bytesPerLine, so the padding bytes get ramp values too.
    std::vector<uint8_t> row(static_cast<size_t>(rec.bytesPerLine));
    for (int32_t y = 0; y < h; ++y) {
      // The value wraps modulo 256. For example, with seed 3 at x = 2, y = 1 the byte is 3 + 14 +
      // 13 = 30.
      for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>(seed + x * 7 + y * 13);
      Z_KernelPutRow(&rec, row.data(), y, static_cast<uint32_t>(row.size()));
    }
    Z_KernelReleaseBitmap(&rec);
  }
  Bitmap() = default;
  ~Bitmap() {
    if (rec.structSize == sizeof rec) Z_KernelFreeBitmap(&rec);
  }
  // The pixel bytes of every row, without the padding.
  std::vector<uint8_t> Pixels() const {
    // Only the bytes the width covers are counted. At 37 pixels, 8 bits use 37 of a 40-byte line
    // and 24 bits use 111 of a 112-byte line, so padding never affects a comparison.
    const size_t used = static_cast<size_t>(rec.width) * (rec.bitsPerPixel == 24 ? 3 : rec.bitsPerPixel / 8);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < rec.height; ++y) {
      // Rows are bytesPerLine apart, so each one starts at y times the padded line length.
      const uint8_t* row = rec.pixels + static_cast<size_t>(y) * rec.bytesPerLine;
      out.insert(out.end(), row, row + used);
    }
    return out;
  }
};

int32_t Save(const std::string& path, const struct_ZARN_Bitmap& bmp, int32_t format, uint32_t quality,
             const std::vector<std::pair<int32_t, const char*>>& comments = {}) {
  ZARN_FilterSave save = {};
  save.structSize = sizeof save;
  save.fileName = path.c_str();
  save.bitmap = &bmp;
  save.format = format;
  save.qualityFactor = quality;
  // Each comment number goes into the slot at its offset from ZK_COMMENT_FIRST. The text pointers
  // must outlive the fltSave call.
  for (const auto& [number, text] : comments) save.comments[number - ZK_COMMENT_FIRST] = text;
  return fltSave(&save);
}

// The file is opened here, its handle is passed in through the struct, and it is closed after
// fltInfo. A failed open passes the negative handle on and closes nothing.
int32_t Info(const std::string& path, int32_t page, ZARN_FilterInfo* info) {
  // The whole struct is zeroed first, so only structSize, page and fileHandle reach fltInfo set.
  std::memset(info, 0, sizeof *info);
  info->structSize = sizeof *info;
  info->page = page;
  const int fd = zd::platform::OpenFile(path.c_str(), {});
  info->fileHandle = fd;
  const int32_t rc = fltInfo(info);
  if (fd >= 0) zd::platform::CloseFile(fd);
  return rc;
}

int32_t Load(const std::string& path, int32_t page, Bitmap* out, ZARN_STATUSCALLBACK callback = nullptr,
             void* user = nullptr) {
  ZARN_FilterLoad load = {};
  load.structSize = sizeof load;
  load.fileName = path.c_str();
  load.page = page;
  // fltLoad fills the caller's record, and the Bitmap destructor frees it later.
  load.bitmap = &out->rec;
  load.bitmapSize = sizeof out->rec;
  load.callback = callback;
  load.user = user;
  return fltLoad(&load);
}

int32_t Comment(const std::string& path, int32_t number, char* buffer, uint32_t size) {
  ZARN_FilterComment comment = {};
  comment.structSize = sizeof comment;
  comment.fileName = path.c_str();
  comment.comment = number;
  comment.buffer = buffer;
  comment.size = size;
  // The return value counts the text with its NUL, as the tests show: "7" gives 2 and "Roe^Jane"
  // gives 9.
  return fltComment(&comment);
}

// Returns "<missing>" when no element has the tag. Otherwise it returns the raw value bytes with
// trailing NULs and spaces removed, since DICOM pads values to an even length.
std::string Text(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr) return "<missing>";
  std::string value(e->length, '\0');
  ds.GetBinaryValue(e, value.data(), e->length);
  while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
  return value;
}

TEST_F(FilterEntryTest, EveryFormatNumberSavesDescribesAndLoadsBack) {
  struct Case {
    int32_t format;
    int32_t bpp;
    uint32_t quality;
    const char* compression;
    const char* photometric;
    const char* syntax;
  };
  const Case cases[] = {
      {ZK_FORMAT_DICOM_GRAY, 8, 0, "None", "MONOCHROME2", "1.2.840.10008.1.2.1"},
      {ZK_FORMAT_DICOM_COLOR, 24, 0, "None", "RGB", "1.2.840.10008.1.2.1"},
      {ZK_FORMAT_DICOM_RLE_GRAY, 8, 0, "Run Length", "MONOCHROME2", "1.2.840.10008.1.2.5"},
      {ZK_FORMAT_DICOM_RLE_COLOR, 24, 0, "Run Length", "RGB", "1.2.840.10008.1.2.5"},
      {ZK_FORMAT_DICOM_JPEG_GRAY, 8, 0, "JPEG Lossless", "MONOCHROME2", "1.2.840.10008.1.2.4.70"},
      {ZK_FORMAT_DICOM_JPEG_COLOR, 24, 0, "JPEG Lossless", "RGB", "1.2.840.10008.1.2.4.70"},
      {ZK_FORMAT_DICOM_J2K_GRAY, 8, 0, "JPEG 2000 (Lossless Only)", "MONOCHROME2", "1.2.840.10008.1.2.4.90"},
      // JPEG 2000 colour is coded with the component transform.
      {ZK_FORMAT_DICOM_J2K_COLOR, 24, 0, "JPEG 2000 (Lossless Only)", "YBR_RCT", "1.2.840.10008.1.2.4.90"},
      {ZK_FORMAT_DICOM_JPEG_GRAY, 8, 10, "JPEG Lossy", "MONOCHROME2", "1.2.840.10008.1.2.4.50"},
      {ZK_FORMAT_DICOM_J2K_COLOR, 24, 2, "JPEG 2000", "YBR_ICT", "1.2.840.10008.1.2.4.91"},
  };
  // Cases with quality 0 expect lossless syntaxes. The two with a nonzero quality expect the lossy
  // JPEG and JPEG 2000 syntaxes.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " quality " + std::to_string(c.quality));
    // The seed is the format number truncated to 8 bits, so each case's pixels differ.
    const Bitmap original(37, 21, c.bpp, static_cast<uint8_t>(c.format));
    const std::string path = Path("saved.dcm");
    ASSERT_EQ(Save(path, original.rec, c.format, c.quality), ZK_SUCCESS);

    ZARN_FilterInfo info;
    ASSERT_EQ(Info(path, 1, &info), ZK_SUCCESS);
    EXPECT_EQ(info.info.format, c.format);
    EXPECT_STREQ(info.info.compression, c.compression);
    EXPECT_EQ(info.info.width, 37);
    EXPECT_EQ(info.info.height, 21);
    EXPECT_EQ(info.info.bitsPerPixel, c.bpp);
    // colorOrder is 1 for 24-bit images and 0 for 8-bit ones.
    EXPECT_EQ(info.info.colorOrder, c.bpp == 24 ? 1 : 0);
    EXPECT_EQ(info.info.pageCount, 1);
    // imageSize is lines padded to 32 bits times the height. At 8 bits, (296 + 31) / 32 * 4 = 40
    // bytes a line, and 40 * 21 = 840. At 24 bits, (888 + 31) / 32 * 4 = 112, and 112 * 21 = 2352.
    EXPECT_EQ(info.imageSize, static_cast<uint32_t>((c.bpp * 37 + 31) / 32 * 4 * 21));

    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
    EXPECT_EQ(Text(ds, 0x00280004), c.photometric);
    EXPECT_EQ(Text(ds, 0x00080016), "1.2.840.10008.5.1.4.1.1.7");
    if (c.syntax != nullptr) {
      EXPECT_EQ(Text(ds, 0x00020010), c.syntax);
    }

    Bitmap loaded;
    ASSERT_EQ(Load(path, 1, &loaded), ZK_SUCCESS);
    ASSERT_EQ(loaded.rec.bitsPerPixel, c.bpp);
    // Only the lossless cases compare pixels. The lossy ones check just the depth.
    if (c.quality == 0) {
      EXPECT_EQ(loaded.Pixels(), original.Pixels());
    }
  }
}

TEST_F(FilterEntryTest, TwentyFourBitsToJpegWithoutQualityIsLosslessRgb) {
  const Bitmap original(16, 9, 24, 3);
  const std::string path = Path("rgb.dcm");
  ASSERT_EQ(Save(path, original.rec, ZK_FORMAT_DICOM_JPEG_COLOR, 0), ZK_SUCCESS);
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
  int32_t compression = -1;
  ASSERT_TRUE(ds.GetTS(nullptr, &compression, nullptr));
  EXPECT_EQ(compression, COMPRESSION_JPEG_LOSSLESS);
  EXPECT_EQ(Text(ds, 0x00280004), "RGB");
  // Samples per Pixel is a two-byte US value, 03 00. Text strips the trailing NUL, which leaves
  // the single byte 3.
  EXPECT_EQ(Text(ds, 0x00280002), "\x03");  // Samples per Pixel 3, as its US bytes
}

// Three frames of JPEG 2000, each of one value, so a load shows its frame.
std::string ThreeFrameJ2k(const std::string& path) {
  ZDicomDS ds(nullptr);
  ds.InitDS(IOD_CLASS_NONE, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR);
  for (uint32_t f = 0; f < 3; ++f) {
    Bitmap frame(8, 6, 8, 0);
    // Frame f is filled with 40 * (f + 1), giving 40, 80 and 120, padding included, so the first
    // pixel of a loaded page tells which frame was read.
    std::memset(frame.rec.pixels, static_cast<int>(40 * (f + 1)), static_cast<size_t>(frame.rec.bytesPerLine) * 6);
    EXPECT_EQ(ds.InsertImage(nullptr, &frame.rec, f, COMPRESSION_J2K_LOSSLESS, PHOTOMETRIC_MONOCHROME2, 0, 0, 0,
                             nullptr, nullptr),
              DICOM_SUCCESS);
  }
  EXPECT_EQ(ds.SaveDS(path.c_str(), DS_METAHEADER_PRESENT), DICOM_SUCCESS);
  return path;
}

TEST_F(FilterEntryTest, PagesAreClampedIntoTheFrames) {
  const std::string path = ThreeFrameJ2k(Path("three.dcm"));
  ZARN_FilterInfo info;
  ASSERT_EQ(Info(path, 1, &info), ZK_SUCCESS);
  EXPECT_EQ(info.info.format, 293);
  EXPECT_EQ(info.info.pageCount, 3);
  EXPECT_STREQ(info.info.compression, "JPEG 2000 (Lossless Only)");

  // page asked for -> page described and the value of its frame
  const std::pair<int32_t, int32_t> pages[] = {{-4, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {1000, 3}};
  for (const auto& [asked, page] : pages) {
    SCOPED_TRACE(asked);
    ASSERT_EQ(Info(path, asked, &info), ZK_SUCCESS);
    EXPECT_EQ(info.page, page);
    EXPECT_EQ(info.info.pageNumber, page - 1);
    Bitmap loaded;
    ASSERT_EQ(Load(path, asked, &loaded), ZK_SUCCESS);
    // For example, asking for page 1000 describes page 3 and loads the pixel value 120.
    EXPECT_EQ(loaded.rec.pixels[0], 40 * page);
  }
}

// Records the flags and line count of each callback. At row stopAt the callback returns stopWith
// instead of 1.
struct Rows {
  std::vector<uint32_t> flags;
  std::vector<int32_t> lines;
  int32_t stopAt = -1;
  int32_t stopWith = 1;
};

int32_t ZAPI RecordRow(ZARN_FileInfo* info, struct_ZARN_Bitmap*, uint8_t*, uint32_t flags, int32_t row, int32_t lines,
                       void* user) {
  Rows* rows = static_cast<Rows*>(user);
  // Loading page 2 reports the zero-based pageNumber 1 on every call.
  EXPECT_EQ(info->pageNumber, 1);
  rows->flags.push_back(flags);
  rows->lines.push_back(lines);
  return row == rows->stopAt ? rows->stopWith : 1;
}

TEST_F(FilterEntryTest, LoadHandsEveryRowToTheCallbackAndStopsWhenItSays) {
  const std::string path = ThreeFrameJ2k(Path("three.dcm"));
  Rows rows;
  Bitmap loaded;
  ASSERT_EQ(Load(path, 2, &loaded, RecordRow, &rows), ZK_SUCCESS);
  ASSERT_EQ(rows.flags.size(), 6u);
  // Every call carries the bits 3. The first row adds 4 and the last row adds 8.
  EXPECT_EQ(rows.flags.front(), 3u | 4u);
  EXPECT_EQ(rows.flags[1], 3u);
  EXPECT_EQ(rows.flags.back(), 3u | 8u);
  EXPECT_EQ(rows.lines, std::vector<int32_t>(6, 1));

  Rows stopping;
  stopping.stopAt = 2;
  stopping.stopWith = -77;
  Bitmap stopped;
  // Returning -77 at row 2 ends the load with that same value, after calls for rows 0, 1 and 2. No
  // pixels are left in the record.
  EXPECT_EQ(Load(path, 2, &stopped, RecordRow, &stopping), -77);
  EXPECT_EQ(stopping.flags.size(), 3u);
  EXPECT_EQ(stopped.rec.pixels, nullptr);
}

TEST_F(FilterEntryTest, CommentsReadTheFieldsAndTheCallersStringsWin) {
  const Bitmap original(4, 4, 8, 1);
  const std::string path = Path("comments.dcm");
  ASSERT_EQ(Save(path, original.rec, ZK_FORMAT_DICOM_GRAY, 0,
                 {{ZK_COMMENT_PATIENT_NAME, "Roe^Jane"}, {ZK_COMMENT_SERIES_NUMBER, "7"},
                  {ZK_COMMENT_MODALITY, "XC"}}),
            ZK_SUCCESS);
  char buffer[64];
  EXPECT_EQ(Comment(path, ZK_COMMENT_SERIES_NUMBER, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "7");
  // With no buffer and size 0, the call returns 1.
  EXPECT_EQ(Comment(path, ZK_COMMENT_SERIES_NUMBER, nullptr, 0), 1);
  EXPECT_EQ(Comment(path, ZK_COMMENT_PATIENT_NAME, buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "Roe^Jane");
  EXPECT_EQ(Comment(path, ZK_COMMENT_MODALITY, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "XC");
  // Defaults where the caller gave nothing; "Reffering^Doe" is the system's text.
  EXPECT_EQ(Comment(path, ZK_COMMENT_REFERRING_PHYSICIAN, buffer, sizeof buffer), 14);
  EXPECT_STREQ(buffer, "Reffering^Doe");
  EXPECT_EQ(Comment(path, ZK_COMMENT_PATIENT_ID, buffer, sizeof buffer), 12);
  // Patient ID defaults to "123-45-6789" when nothing was given, and the call returns 12 with the
  // NUL.
  EXPECT_STREQ(buffer, "123-45-6789");
  // A short buffer gets what fits and its NUL; the length is the whole value's.
  char small[4];
  // A 4-byte buffer receives "Roe" and its NUL, yet the return value is still 9, the full length
  // of "Roe^Jane" with NUL.
  EXPECT_EQ(Comment(path, ZK_COMMENT_PATIENT_NAME, small, sizeof small), 9);
  EXPECT_STREQ(small, "Roe");
  // Numbers outside the comment range return 0, whatever the buffer.
  for (int32_t outside : {0, 9, 21, 100}) EXPECT_EQ(Comment(path, outside, buffer, sizeof buffer), 0) << outside;
  EXPECT_EQ(Comment(Path("missing.dcm"), ZK_COMMENT_PATIENT_NAME, buffer, sizeof buffer), ZK_ERROR_DATASET_READ);
}

TEST_F(FilterEntryTest, TwoSavesInOneSecondGetTheirOwnIdentifiers) {
  const Bitmap original(4, 4, 8, 1);
  std::string uids[2][3];
  for (int i = 0; i < 2; ++i) {
    const std::string path = Path(i == 0 ? "a.dcm" : "b.dcm");
    ASSERT_EQ(Save(path, original.rec, ZK_FORMAT_DICOM_GRAY, 0), ZK_SUCCESS);
    ZDicomDS ds(nullptr);
    ASSERT_EQ(ds.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
    uids[i][0] = Text(ds, 0x0020000D);
    uids[i][1] = Text(ds, 0x0020000E);
    uids[i][2] = Text(ds, 0x00080018);
    // The meta header's Media Storage SOP Instance UID matches the SOP Instance UID.
    EXPECT_EQ(Text(ds, 0x00020003), uids[i][2]);
    EXPECT_EQ(Text(ds, 0x00020012), "1.2.840.987654.1");
    // The base is the Study UID with its last two characters, ".1", removed. Series and instance
    // UIDs then extend that base with ".1.1" and ".1.1.1".
    const std::string base = uids[i][0].substr(0, uids[i][0].size() - 2);
    // rfind with position 0 succeeds only when the prefix starts the string.
    EXPECT_EQ(base.rfind("1.2.840.987654.1.", 0), 0u) << base;
    EXPECT_EQ(uids[i][0], base + ".1");
    EXPECT_EQ(uids[i][1], base + ".1.1");
    EXPECT_EQ(uids[i][2], base + ".1.1.1");
    for (const std::string& uid : uids[i]) EXPECT_TRUE(zd::platform::IsValidUid(uid)) << uid;
  }
  // Each of the three UIDs differs between the two files, even though both were saved within one
  // second.
  for (int k = 0; k < 3; ++k) EXPECT_NE(uids[0][k], uids[1][k]);
}

TEST_F(FilterEntryTest, FilesThatAreNotDicomAndFailuresGiveTheKernelCodes) {
  std::vector<uint8_t> emf(200, 0);
  // One file is 200 zero bytes with " EMF" at offset 40. The other is 300 bytes of 0xFF. Both must
  // be refused as ZK_ERROR_FORMAT.
  std::memcpy(emf.data() + 40, " EMF", 4);
  std::vector<uint8_t> ff(300, 0xFF);
  std::vector<uint8_t> text(300, 'x');
  const std::pair<const char*, std::vector<uint8_t>*> files[] = {{"emf", &emf}, {"ff", &ff}};
  for (const auto& [name, bytes] : files) {
    const std::string path = Path(name);
    // The temporary stream closes at the end of the statement, so the file is complete before Info
    // reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    ZARN_FilterInfo info;
    EXPECT_EQ(Info(path, 1, &info), ZK_ERROR_FORMAT) << name;
  }
  // 0xFF preamble followed by DICM is not rejected early.
  std::memcpy(ff.data() + 128, "DICM", 4);
  std::ofstream(Path("ffdicm"), std::ios::binary).write(reinterpret_cast<const char*>(ff.data()), ff.size());
  ZARN_FilterInfo info;
  EXPECT_NE(Info(Path("ffdicm"), 1, &info), ZK_SUCCESS);

  // A data set without pixel data has no page to describe or load.
  ZDicomDS ds(nullptr);
  // This data set holds only a patient name, so it has no pixel data to describe or load.
  ds.InitDS(IOD_CLASS_NONE, 0);
  ds.FindSetValue(nullptr, 0x00100010, "Doe^John", 1, VALUE_TYPE_STRING);
  ASSERT_EQ(ds.SaveDS(Path("nopixels.dcm").c_str(), DS_METAHEADER_PRESENT), DICOM_SUCCESS);
  EXPECT_EQ(Info(Path("nopixels.dcm"), 1, &info), ZK_ERROR_FORMAT);
  Bitmap none;
  EXPECT_EQ(Load(Path("nopixels.dcm"), 1, &none), ZK_ERROR_FORMAT);
  EXPECT_EQ(Load(Path("missing.dcm"), 1, &none), ZK_ERROR_DATASET_READ);

  const Bitmap original(4, 4, 8, 1);
  // The folder does not exist, so the save fails to write and returns ZK_ERROR_FILE_WRITE.
  EXPECT_EQ(Save(Path("no/such/folder/x.dcm"), original.rec, ZK_FORMAT_DICOM_GRAY, 0), ZK_ERROR_FILE_WRITE);
  ZARN_FilterSave wrongSize = {};
  // A structSize other than the struct's own size is answered with ZK_ERROR_STRUCT_SIZE, even
  // though every other field is zero.
  wrongSize.structSize = 3;
  EXPECT_EQ(fltSave(&wrongSize), ZK_ERROR_STRUCT_SIZE);
}

}  // namespace
