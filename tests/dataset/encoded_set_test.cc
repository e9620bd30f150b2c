// Saving into runs (what a network send reads as it goes): the same bytes
// as a save into a stream, whatever holds the values, and still the same
// once the data set is edited or gone.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dataset/encoded_set.h"
#include "tests/common/temp_paths.h"

namespace {

using zd::detail::EncodedSet;

constexpr uint16_t kBare = DS_METAHEADER_ABSENT | DS_EXCLUDE_METAHEADER_GROUP | DS_GROUP_LENGTHS;

class Scratch {
 public:
  Scratch() {
    dir_ = zd::test::MakeTempDir("zdicom-runs");
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string File(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

std::vector<uint8_t> SavedBytes(ZDicomDS& ds, uint16_t flags) {
  ZDicomFile memory;
  memory.Open(nullptr, FILE_CREATE | FILE_READ | FILE_WRITE | FILE_MEMORY);
  EXPECT_EQ(ds.SaveDS(&memory, flags), DICOM_SUCCESS);
  std::vector<uint8_t> out(memory.GetBuffer(), memory.GetBuffer() + memory.GetSize());
  memory.Close(true);
  return out;
}

std::vector<uint8_t> ReadAll(EncodedSet& set, uint32_t step) {
  std::vector<uint8_t> out(set.Size());
  for (uint32_t at = 0; at < out.size();) {
    const uint32_t n = std::min<uint32_t>(step, set.Size() - at);
    EXPECT_TRUE(set.ReadNext(out.data() + at, n)) << "at " << at;
    at += n;
  }
  EXPECT_EQ(set.Remaining(), 0u);
  return out;
}

// A file with a sequence, small values and one large OW value (16-bit
// samples whose two bytes differ, so a missing or extra swap shows).
std::string WriteImage(const Scratch& scratch, uint32_t samples) {
  ZDicomDS ds(nullptr);
  ds.FindSetValue(nullptr, 0x00100010, "RUNS^TEST", 9, 0);
  ds.FindSetValue(nullptr, 0x00080016, "1.2.840.10008.5.1.4.1.1.7", 25, 0);
  DICOMELEMENT* seq = ds.InsertElement(nullptr, false, 0x00081140, VR_SQ, true, 0);
  DICOMELEMENT* item = ds.InsertElement(seq, true, TAG_ITEM, VR_OB, true, 0);
  ds.InsertElement(item, true, 0x00081150, VR_UI, false, 0);
  std::vector<int16_t> pixels(samples);
  for (uint32_t i = 0; i < samples; ++i) pixels[i] = static_cast<int16_t>(i * 0x0103);
  DICOMELEMENT* pixelData = ds.InsertElement(nullptr, false, 0x7FE00010, VR_OW, false, 0);
  ds.SetShortValue(pixelData, pixels.data(), samples);
  const std::string path = scratch.File("image.dcm");
  EXPECT_EQ(ds.SaveDS(path.c_str(), DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN), DICOM_SUCCESS);
  return path;
}

struct Case {
  const char* name;
  uint16_t loadFlags;
  bool edit;          // a large value changed after loading: its bytes are in the temporary stream
  uint16_t saveFlags;
};

TEST(EncodedSet, SameBytesAsASaveWhateverHoldsTheValues) {
  Scratch scratch;
  const std::string path = WriteImage(scratch, 300000);
  const Case cases[] = {
      {"values in the source file", 0, false, kBare | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN},
      {"implicit VR", 0, false, kBare | DS_IMPLICIT_VR | DS_LITTLE_ENDIAN},
      {"big endian turns the samples around", 0, false, kBare | DS_EXPLICIT_VR | DS_BIG_ENDIAN},
      {"an edited value", 0, true, kBare | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN},
      {"edited, big endian", 0, true, kBare | DS_EXPLICIT_VR | DS_BIG_ENDIAN},
      {"values copied on load", DS_LOAD_CLOSE, false, kBare | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN},
      {"a Part 10 file with defined lengths", 0, false,
       DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN | DS_LENGTH_EXPLICIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = std::make_unique<ZDicomDS>(nullptr);
    ASSERT_EQ(ds->LoadDS(path.c_str(), c.loadFlags), DICOM_SUCCESS);
    if (c.edit) {
      DICOMELEMENT* pixels = ds->FindFirstElement(nullptr, 0x7FE00010, true);
      const uint8_t patch[4] = {1, 2, 3, 4};
      ASSERT_NE(ds->InsertBinaryValue(pixels, const_cast<uint8_t*>(patch), 1001, sizeof patch), 0u);
    }
    const std::vector<uint8_t> expected = SavedBytes(*ds, c.saveFlags);
    EncodedSet set(nullptr);
    ASSERT_EQ(ds->SaveDS(&set, c.saveFlags), DICOM_SUCCESS);
    ASSERT_EQ(set.Size(), expected.size());
    // The runs hold on their own: the data set may change or go before
    // the bytes are read.
    DICOMELEMENT* name = ds->FindFirstElement(nullptr, 0x00100010, true);
    ds->SetBinaryValue(name, "CHANGED^AFTER", 13);
    ds.reset();
    EXPECT_EQ(ReadAll(set, 4093), expected);
  }
}

TEST(EncodedSet, ReadsPastTheEndOrOfAShrunkenSourceFail) {
  Scratch scratch;
  const std::string path = WriteImage(scratch, 100000);
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
  EncodedSet set(nullptr);
  ASSERT_EQ(ds.SaveDS(&set, kBare | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN), DICOM_SUCCESS);
  std::vector<uint8_t> buffer(set.Size() + 1);
  EXPECT_FALSE(set.ReadNext(buffer.data(), set.Size() + 1));
  // Another program cuts the file short: the referred-to bytes are gone.
  std::error_code cut;
  std::filesystem::resize_file(path, 1000, cut);
#if defined(_WIN32)
  EXPECT_TRUE(cut);  // the data set's handle shares no writing: the file cannot be cut
#else
  ASSERT_FALSE(cut) << cut.message();
  EXPECT_FALSE(set.ReadNext(buffer.data(), set.Size()));
#endif
}

}  // namespace
