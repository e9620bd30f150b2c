// Groups read out of data sets: interleaved OB and OW data, channel
// definitions, annotations by their channel pairs, bad sizes refused, and
// the 12-lead ECG fixture.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Passed as the position argument of InsertElement and AddWaveformGroup wherever the new element
// or group goes after all others; position 0 puts a group first.
constexpr uint32_t kAppend = 0xFFFFFFFF;

// At top level, an existing sequence with the tag is reused, so repeated AddGroup calls add items
// to one Waveform Sequence. A nested sequence is inserted fresh under its parent each time.
DICOMELEMENT* Sequence(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag) {
  DICOMELEMENT* s = parent == nullptr ? ds.FindFirstElement(nullptr, tag, true) : nullptr;
  if (s == nullptr) s = ds.InsertElement(parent, parent != nullptr, tag, VR_SQ, true, kAppend);
  return s;
}

// Appends one item to the sequence; items take VR 0.
DICOMELEMENT* Item(ZDicomDS& ds, DICOMELEMENT* sequence) {
  return ds.InsertElement(sequence, true, TAG_ITEM, 0, true, kAppend);
}

// `count` values lying one after another, each NUL-terminated.
void Text(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag, uint16_t vr, const char* text, uint32_t count = 1) {
  DICOMELEMENT* e = ds.InsertElement(item, true, tag, vr, false, kAppend);
  ASSERT_NE(e, nullptr);
  // DS text goes through SetConvertValue as a single value, so `count` is ignored for DS. Other
  // VRs take `count` NUL-separated values, as in the two-value status at the channel definition. A
  // zero return is a failure and stops the test.
  const uint32_t ok = vr == VR_DS ? ds.SetConvertValue(e, text, 1) : ds.SetStringValue(e, text, count);
  ASSERT_NE(ok, 0u);
}

// Values are int16 even though the element is US, so callers cast. The setter's result is not
// checked.
void Shorts(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag, std::vector<int16_t> values) {
  DICOMELEMENT* e = ds.InsertElement(item, true, tag, VR_US, false, kAppend);
  ASSERT_NE(e, nullptr);
  ds.SetShortValue(e, values.data(), static_cast<uint32_t>(values.size()));
}

void Long(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag, uint32_t value) {
  DICOMELEMENT* e = ds.InsertElement(item, true, tag, VR_UL, false, kAppend);
  ASSERT_NE(e, nullptr);
  // SetLongValue takes int32, so a UL value above INT32_MAX is stored by its bit pattern. The wide
  // UL case below relies on 0x80000000 getting through this way.
  const int32_t v = static_cast<int32_t>(value);
  ds.SetLongValue(e, &v, 1);
}

// Describes one group as it will appear in the data set. Every count is written as given rather
// than derived from `data`, so a test can make the counts and the bytes disagree.
struct GroupSpec {
  const char* interpretation;
  uint16_t bitsAllocated;  // 0: absent
  uint16_t vr;             // of Waveform Data
  std::vector<uint8_t> data;
  // Written as the Number of Waveform Samples, whatever `data` holds.
  uint32_t samples;
  // Also written as the Number of Waveform Channels, even when it is 0.
  uint32_t channels;  // channel definition items
};

// One Waveform Sequence item; its channel definitions are labelled C1, C2 ...
DICOMELEMENT* AddGroup(ZDicomDS& ds, const GroupSpec& g) {
  DICOMELEMENT* item = Item(ds, Sequence(ds, nullptr, 0x54000100));
  // A spec with bitsAllocated 0 leaves the element out entirely, rather than writing 0.
  if (g.bitsAllocated != 0) Shorts(ds, item, 0x54001004, {static_cast<int16_t>(g.bitsAllocated)});
  Text(ds, item, 0x54001006, VR_CS, g.interpretation);
  // The channel count is written even when there are no channel definition items.
  Shorts(ds, item, 0x003A0005, {static_cast<int16_t>(g.channels)});
  Long(ds, item, 0x003A0010, g.samples);
  // Every group gets the same sampling frequency text, which reads back as 500.0.
  Text(ds, item, 0x003A001A, VR_DS, "500");
  DICOMELEMENT* data = ds.InsertElement(item, true, 0x54001010, g.vr, false, kAppend);
  // The bytes are stored raw, already interleaved by the caller. The return value is not checked.
  ds.SetBinaryValue(data, g.data.data(), static_cast<uint32_t>(g.data.size()));
  // With zero channels no definition sequence is made at all.
  DICOMELEMENT* defs = g.channels != 0 ? Sequence(ds, item, 0x003A0200) : nullptr;
  for (uint32_t c = 0; c < g.channels; ++c) {
    DICOMELEMENT* def = Item(ds, defs);
    // Labels are 1-based: channel index 0 gets "C1".
    Text(ds, def, 0x003A0203, VR_SH, ("C" + std::to_string(c + 1)).c_str());
  }
  return item;
}

// Copies channel c's samples, or gives an empty vector when the channel has none. It calls
// GetChannel(c) directly, so channel c has to exist.
std::vector<int32_t> Samples(ZDicomWaveformGroup& g, uint32_t c) {
  uint32_t n = 0;
  const int32_t* p = g.GetChannel(c)->GetChannelSamples(&n);
  return p != nullptr ? std::vector<int32_t>(p, p + n) : std::vector<int32_t>{};
}

// Twelve bytes as 4 samples of 3 channels, stored sample by sample. Channel 0 takes bytes 0, 3, 6
// and 9 (1, 4, 7, 10). Channel 2 takes bytes 2, 5, 8 and 11 (3, 6, 9, 0xFF). UB reads 0xFF as 255,
// not -1.
TEST(WaveformRead, ObDataGivesEachChannelEveryThirdByte) {
  ZDicomDS ds(nullptr);
  AddGroup(ds, {"UB", 8, VR_OB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF}, 4, 3});
  ASSERT_EQ(ds.GetWaveformGroupCount(), 1u);
  ZDicomWaveformGroup g;
  ASSERT_EQ(ds.GetWaveformGroup(0, &g), DICOM_SUCCESS);
  ASSERT_EQ(g.GetNumberOfChannels(), 3u);
  EXPECT_EQ(g.GetSampleInterpretation(), WAVEFORM_UB);
  EXPECT_EQ(g.GetSamplingFrequency(), 500.0);
  EXPECT_EQ(Samples(g, 0), (std::vector<int32_t>{1, 4, 7, 10}));
  EXPECT_EQ(Samples(g, 2), (std::vector<int32_t>{3, 6, 9, 255}));
  EXPECT_STREQ(g.GetChannel(1)->GetChannelLabel(), "C2");
}

TEST(WaveformRead, OwWordsAreSignedForSs) {
  ZDicomDS ds(nullptr);
  // Two channels, two samples: 1, -2 / 0x7FFF, -32768, little endian words.
  AddGroup(ds, {"SS", 16, VR_OW, {1, 0, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80}, 2, 2});
  ZDicomWaveformGroup g;
  ASSERT_EQ(ds.GetWaveformGroup(0, &g), DICOM_SUCCESS);
  // Words 0 and 2 (0x0001 and 0x7FFF) belong to channel 0; words 1 and 3 belong to channel 1.
  EXPECT_EQ(Samples(g, 0), (std::vector<int32_t>{1, 0x7FFF}));
  // Read as signed SS, 0xFFFE becomes -2 and 0x8000 becomes -32768.
  EXPECT_EQ(Samples(g, 1), (std::vector<int32_t>{-2, -32768}));
}

TEST(WaveformRead, ThirtyTwoBitSamplesAndWideOnesRefused) {
  ZDicomDS ds(nullptr);
  // Little endian, 00 00 01 00 is 0x00010000 and FF FF FF FF is -1 as SL.
  AddGroup(ds, {"SL", 32, VR_OW, {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 2, 1});
  AddGroup(ds, {"FL", 32, VR_OW, {0, 0, 0x80, 0x3F}, 1, 1});
  AddGroup(ds, {"SV", 64, VR_OW, std::vector<uint8_t>(8), 1, 1});
  AddGroup(ds, {"SS", 12, VR_OW, std::vector<uint8_t>(8), 1, 1});
  ZDicomWaveformGroup g;
  ASSERT_EQ(ds.GetWaveformGroup(0, &g), DICOM_SUCCESS);
  EXPECT_EQ(g.GetSampleInterpretation(), WAVEFORM_SL);
  EXPECT_EQ(Samples(g, 0), (std::vector<int32_t>{0x10000, -1}));
  // Groups 1 to 3 are FL, 64-bit SV and 12-bit SS, and each is refused with a format error. The
  // same g is reused after group 0 filled it. Its channel count dropping to 0 shows that a refused
  // read empties the group.
  for (uint32_t i : {1u, 2u, 3u}) {
    EXPECT_EQ(ds.GetWaveformGroup(i, &g), DICOM_ERROR_FORMAT) << i;
    EXPECT_EQ(g.GetNumberOfChannels(), 0u);
  }
}

// 32-bit samples in OW are two 16-bit words, low word first, each word in
// the file's byte order (as DCMTK converts OW); through a big endian save
// and load they come back the same, and UL past the signed range is refused.
TEST(WaveformRead, ThirtyTwoBitSamplesThroughBigEndian) {
  // These cover both int32 extremes and a value whose two 16-bit words differ.
  const std::vector<int32_t> sl = {0x12345678, -2, INT32_MIN, INT32_MAX};
  // Every value stays within the int32 range, so the UL setter accepts all of them.
  const std::vector<uint32_t> ul = {0x7FFFFFFFu, 1, 0x00010000u, 0};
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.InitDS(0xFFFF, DS_EXPLICIT_VR | DS_LITTLE_ENDIAN), DICOM_SUCCESS);
  // Builds two groups, SL then UL, each with 2 channels of 4 samples. Channel 1 always takes the
  // `ul` values.
  for (uint16_t code : {WAVEFORM_SL, WAVEFORM_UL}) {
    ZDicomWaveformGroup g;
    ASSERT_EQ(g.SetSampleInterpretation(code), 1u);
    ASSERT_NE(g.AddChannel(0), nullptr);
    ASSERT_NE(g.AddChannel(1), nullptr);
    ASSERT_EQ(g.SetNumberOfSamplesPerChannel(4), 1u);
    // The SL values are handed to the 32-bit setter by their bit patterns.
    const uint32_t* first = code == WAVEFORM_SL ? reinterpret_cast<const uint32_t*>(sl.data()) : ul.data();
    ASSERT_EQ(g.GetChannel(0)->SetChannelSamples32(first, 4), 4u);
    ASSERT_EQ(g.GetChannel(1)->SetChannelSamples32(ul.data(), 4), 4u);
    ASSERT_EQ(ds.AddWaveformGroup(&g, 0, kAppend), DICOM_SUCCESS);
  }
  const std::string path = ::testing::TempDir() + "/zdicom-wave-32-big.dcm";
  ASSERT_EQ(ds.SaveDS(path.c_str(), DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_BIG_ENDIAN), DICOM_SUCCESS);
  // In the file: 0x12345678 as the words 0x5678, 0x1234, each big endian.
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(1 << 16);
  // The buffer holds at most 64 KiB and is cut down to what fread returned.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  // This is sample 0 of channel 0 followed by sample 0 of channel 1. 0x12345678 is written as
  // words 0x5678 and 0x1234, each big endian. 0x7FFFFFFF is written as words 0xFFFF and 0x7FFF,
  // giving FF FF 7F FF.
  const uint8_t interleaved[] = {0x56, 0x78, 0x12, 0x34, 0xFF, 0xFF, 0x7F, 0xFF};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(interleaved), std::end(interleaved)), bytes.end());

  ZDicomDS back(nullptr);
  ASSERT_EQ(back.LoadDS(path.c_str(), DS_LOAD_CLOSE), DICOM_SUCCESS);
  // The file is removed once loaded, so later failures leave nothing behind.
  std::remove(path.c_str());
  ZDicomWaveformGroup g;
  ASSERT_EQ(back.GetWaveformGroup(0, &g), DICOM_SUCCESS);
  EXPECT_EQ(g.GetSampleInterpretation(), WAVEFORM_SL);
  EXPECT_EQ(Samples(g, 0), sl);
  // The UL values stored in the SL group's second channel come back unchanged as int32.
  EXPECT_EQ(Samples(g, 1), (std::vector<int32_t>{0x7FFFFFFF, 1, 0x10000, 0}));
  ASSERT_EQ(back.GetWaveformGroup(1, &g), DICOM_SUCCESS);
  EXPECT_EQ(g.GetSampleInterpretation(), WAVEFORM_UL);
  EXPECT_EQ(Samples(g, 0), (std::vector<int32_t>{0x7FFFFFFF, 1, 0x10000, 0}));

  // A UL sample the array cannot hold: refused on reading, not stored by the setter.
  ZDicomDS wide(nullptr);
  // 0x80000000 fits UL but not the int32 sample array.
  AddGroup(wide, {"UL", 32, VR_OW, {0x00, 0x00, 0x00, 0x80}, 1, 1});
  // As in the 64-bit case, the refused read leaves g with no channels.
  EXPECT_EQ(wide.GetWaveformGroup(0, &g), DICOM_ERROR_FORMAT);
  EXPECT_EQ(g.GetNumberOfChannels(), 0u);
  // The emptied g is rebuilt by hand. Its two samples start at 0 before any setter call.
  ASSERT_EQ(g.SetSampleInterpretation(WAVEFORM_UL), 1u);
  ASSERT_NE(g.AddChannel(0), nullptr);
  ASSERT_EQ(g.SetNumberOfSamplesPerChannel(2), 1u);
  const uint32_t tooLarge[2] = {5, 0x80000000u};
  // A zero return means nothing was stored, not even the in-range 5.
  EXPECT_EQ(g.GetChannel(0)->SetChannelSamples32(tooLarge, 2), 0u);
  EXPECT_EQ(Samples(g, 0), (std::vector<int32_t>{0, 0}));
}

// Each case declares more samples than the data holds. Case 1 needs 3 × 2 × 2 = 12 bytes but has
// 10. Case 2 needs 0x80000000 × 2 bytes but has 4. In case 3, 0xFFFFFFFF × 3 overflows 32 bits.
// Case 4 needs 2 × 2000 bytes but has 64. All must be refused as bad data.
TEST(WaveformRead, BadSizesAreRefusedBeforeAllocation) {
  struct Case {
    const char* what;
    GroupSpec spec;
    uint16_t rc;
  } const cases[] = {
      {"data shorter than channels x samples", {"SS", 16, VR_OW, std::vector<uint8_t>(10), 3, 2}, DICOM_ERROR_BAD_DATA},
      // 0x80000000 samples would be 8 GiB a channel: the data holds two words.
      {"samples past the data", {"SS", 16, VR_OW, std::vector<uint8_t>(4), 0x80000000u, 1}, DICOM_ERROR_BAD_DATA},
      {"samples x channels past 32 bits", {"UB", 8, VR_OB, std::vector<uint8_t>(6), 0xFFFFFFFFu, 3},
       DICOM_ERROR_BAD_DATA},
      {"thousands of channels on little data", {"UB", 8, VR_OB, std::vector<uint8_t>(64), 2, 2000},
       DICOM_ERROR_BAD_DATA},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZDicomDS ds(nullptr);
    AddGroup(ds, k.spec);
    ZDicomWaveformGroup g;
    // g holds a channel beforehand, so the checks below show the refusal clears both the channels
    // and the sample count.
    g.AddChannel(0);
    EXPECT_EQ(ds.GetWaveformGroup(0, &g), k.rc);
    EXPECT_EQ(g.GetNumberOfChannels(), 0u);
    EXPECT_EQ(g.GetNumberOfSamplesPerChannel(), 0u);
  }
  ZDicomDS ds(nullptr);
  ZDicomWaveformGroup g;
  // A null group is refused before the index is looked at, even on an empty data set.
  EXPECT_EQ(ds.GetWaveformGroup(0, nullptr), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ds.GetWaveformGroupCount(), 0u);
  // On an empty data set, index 0 is out of range.
  EXPECT_EQ(ds.GetWaveformGroup(0, &g), DICOM_ERROR_PARAMETER);
  // No channels and data without samples are empty groups, not errors.
  AddGroup(ds, {"SS", 16, VR_OW, std::vector<uint8_t>(8), 4, 0});
  // Eight bytes for 4 samples with 0 channels read as a group with no channels.
  EXPECT_EQ(ds.GetWaveformGroup(0, &g), DICOM_SUCCESS);
  EXPECT_EQ(g.GetNumberOfChannels(), 0u);
  // There is only the one group, so index 1 is out of range.
  EXPECT_EQ(ds.GetWaveformGroup(1, &g), DICOM_ERROR_PARAMETER);
}

TEST(WaveformRead, ChannelDefinitionIsRead) {
  ZDicomDS ds(nullptr);
  DICOMELEMENT* item = AddGroup(ds, {"SS", 16, VR_OW, std::vector<uint8_t>(8), 2, 2});
  Text(ds, item, 0x003A0004, VR_CS, "DERIVED");
  Text(ds, item, 0x003A0020, VR_SH, "RHYTHM STRIP OF TEN SECONDS");  // over SH's 16: kept whole
  Long(ds, item, 0x0018106E, 17);
  // Reaches the first channel definition item by taking the group item's first child, finding the
  // definition sequence among its elements, then taking that sequence's first item.
  DICOMELEMENT* def = ds.GetChildElement(ds.FindFirstElement(ds.GetChildElement(item, true), 0x003A0200, true), true);
  ASSERT_NE(def, nullptr);
  DICOMELEMENT* source = Item(ds, Sequence(ds, def, 0x003A0208));
  Text(ds, source, 0x00080100, VR_SH, "5.6.3-9-1");
  Text(ds, source, 0x00080102, VR_SH, "SCPECG");
  Text(ds, source, 0x00080104, VR_LO, "Lead I (Einthoven)");
  Text(ds, source, 0x0008010D, VR_UI, "1.2.3");  // no extension flag: not read
  // Two CS values read as two flags ORed together. Channel 1 has no status element and reads as
  // WAVEFORM_STATUS_OK.
  Text(ds, def, 0x003A0205, VR_CS, "test data\0UNZEROED", 2);
  Text(ds, def, 0x003A0210, VR_DS, "1.25");
  DICOMELEMENT* units = Item(ds, Sequence(ds, def, 0x003A0211));
  Text(ds, units, 0x00080100, VR_SH, "uV");
  Text(ds, def, 0x003A0215, VR_DS, "3");
  Text(ds, def, 0x003A0220, VR_DS, "0.05");

  ZDicomWaveformGroup g;
  ASSERT_EQ(ds.GetWaveformGroup(0, &g), DICOM_SUCCESS);
  EXPECT_EQ(g.GetWaveformOriginality(), WAVEFORM_DERIVED);
  EXPECT_STREQ(g.GetMultiplexGroupLabel(), "RHYTHM STRIP OF TEN SECONDS");
  uint32_t trigger = 0;
  EXPECT_EQ(g.GetTriggerSamplePosition(&trigger), 1u);
  EXPECT_EQ(trigger, 17u);
  ZDicomWaveformChannel* c = g.GetChannel(0);
  EXPECT_STREQ(c->GetChannelSource()->codeMeaning, "Lead I (Einthoven)");
  EXPECT_EQ(c->GetChannelSource()->contextGroupExtensionCreatorUID, nullptr);
  EXPECT_EQ(c->GetChannelStatus(), WAVEFORM_STATUS_TEST_DATA | WAVEFORM_STATUS_UNZEROED);
  EXPECT_EQ(g.GetChannel(1)->GetChannelStatus(), WAVEFORM_STATUS_OK);
  // baseline starts at 7, so reading 0.0 back shows the sensitivity getter writes it.
  double skew = 0, sensitivity = 0, factor = 0, baseline = 7, low = 0;
  // These getters report presence by their return value. Time skew was never written, so the call
  // returns 0, while sample skew returns 1.
  EXPECT_EQ(c->GetChannelTimeSkew(&skew), 0u);
  EXPECT_EQ(c->GetChannelSampleSkew(&skew), 1u);
  EXPECT_EQ(skew, 3.0);
  EXPECT_EQ(c->GetFilterLowFrequency(&low), 1u);
  EXPECT_DOUBLE_EQ(low, 0.05);
  uint32_t present = 0;
  // Zero-initialised, so any field the getter leaves alone stays null. The buffer size goes in as
  // its own argument.
  DICOMCODESEQUENCEITEM u = {};
  ASSERT_EQ(c->GetChannelSensitivity(&present, &sensitivity, &u, sizeof u, &factor, &baseline), DICOM_SUCCESS);
  EXPECT_EQ(present, 1u);
  EXPECT_DOUBLE_EQ(sensitivity, 1.25);
  EXPECT_DOUBLE_EQ(factor, 1.0);  // absent: 1
  EXPECT_DOUBLE_EQ(baseline, 0.0);
  EXPECT_STREQ(u.codeValue, "uV");
}

TEST(WaveformRead, AnnotationsFollowTheirChannelPairs) {
  ZDicomDS ds(nullptr);
  // Two groups of 2 channels. Pairs are 1-based (group, channel), and channel 0 stands for every
  // channel of the group.
  AddGroup(ds, {"SS", 16, VR_OW, std::vector<uint8_t>(8), 2, 2});
  AddGroup(ds, {"SS", 16, VR_OW, std::vector<uint8_t>(8), 2, 2});
  DICOMELEMENT* annotations = Sequence(ds, nullptr, 0x0040B020);
  struct Note {
    const char* text;
    std::vector<int16_t> pairs;
  } const notes[] = {
      {"all of group 1", {1, 0}},
      {"group 1 channel 2", {2, 1, 1, 2}},
      {"odd count", {1, 1, 1}},
      {"channel out of range", {1, 3}},
      {"group out of range", {9, 1}},
      {"group 2 channel 1", {2, 1}},
  };
  for (const Note& n : notes) {
    DICOMELEMENT* item = Item(ds, annotations);
    Shorts(ds, item, 0x0040A0B0, n.pairs);
    Text(ds, item, 0x00700006, VR_ST, n.text);
  }
  ZDicomWaveformGroup g;
  ASSERT_EQ(ds.GetWaveformGroup(0, &g), DICOM_SUCCESS);
  ASSERT_EQ(g.GetChannel(0)->GetAnnotationCount(), 1u);
  EXPECT_STREQ(g.GetChannel(0)->GetAnnotation(0)->unformattedTextValue, "all of group 1");
  // Channel 1's count includes the all-channel record, which comes first because its item comes
  // first.
  ASSERT_EQ(g.GetChannel(1)->GetAnnotationCount(), 2u);
  EXPECT_STREQ(g.GetChannel(1)->GetAnnotation(1)->unformattedTextValue, "group 1 channel 2");
  // Channel 0 names every channel: the group holds it, each channel shows that one record.
  ASSERT_EQ(g.GetAnnotationCount(), 1u);
  EXPECT_EQ(g.GetChannel(0)->GetAnnotation(0), g.GetAnnotation(0));
  EXPECT_EQ(g.GetChannel(1)->GetAnnotation(0), g.GetAnnotation(0));
  ASSERT_EQ(ds.GetWaveformGroup(1, &g), DICOM_SUCCESS);
  // The item naming (2,1) and (1,2) lands on channels of both groups.
  ASSERT_EQ(g.GetChannel(0)->GetAnnotationCount(), 2u);
  EXPECT_STREQ(g.GetChannel(0)->GetAnnotation(0)->unformattedTextValue, "group 1 channel 2");
  EXPECT_STREQ(g.GetChannel(0)->GetAnnotation(1)->unformattedTextValue, "group 2 channel 1");
  EXPECT_EQ(g.GetChannel(1)->GetAnnotationCount(), 0u);
}

// Annotations naming every channel, or many channels at once, are held once
// however many channels there are: a file cannot make the reader hold
// channels × annotations records.
TEST(WaveformRead, AnnotationsOfManyChannelsAreHeldOnce) {
  constexpr uint32_t kChannels = 3000, kNotes = 3000;
  ZDicomDS ds(nullptr);
  // One SB sample for each of 3000 channels, so the data is exactly 3000 bytes.
  AddGroup(ds, {"SB", 8, VR_OB, std::vector<uint8_t>(kChannels), 1, kChannels});
  DICOMELEMENT* annotations = Sequence(ds, nullptr, 0x0040B020);
  std::vector<int16_t> many;
  // Names the odd channel numbers 1, 3 … 2999, which makes 1500 pairs in a single item.
  for (uint32_t c = 1; c <= kChannels; c += 2) {
    many.push_back(1);
    many.push_back(static_cast<int16_t>(c));
  }
  for (uint32_t n = 0; n < kNotes; ++n) {
    DICOMELEMENT* item = Item(ds, annotations);
    // Only item 1 is the odd-channel note; the other 2999 name every channel.
    Shorts(ds, item, 0x0040A0B0, n == 1 ? many : std::vector<int16_t>{1, 0});
    Text(ds, item, 0x00700006, VR_ST, n == 1 ? "odd channels" : "every channel");
  }
  ZDicomWaveformGroup g;
  ASSERT_EQ(ds.GetWaveformGroup(0, &g), DICOM_SUCCESS);
  ASSERT_EQ(g.GetNumberOfChannels(), kChannels);
  // The group holds only the every-channel records, so the odd-channel note is not counted here.
  EXPECT_EQ(g.GetAnnotationCount(), kNotes - 1);
  ZDicomWaveformChannel* first = g.GetChannel(0);
  ZDicomWaveformChannel* last = g.GetChannel(kChannels - 1);
  ZDicomWaveformChannel* second = g.GetChannel(1);
  // Channel number 1 is odd and shows all 3000 records. Channel number 2 shows only the 2999
  // every-channel ones.
  ASSERT_EQ(first->GetAnnotationCount(), kNotes);
  ASSERT_EQ(second->GetAnnotationCount(), kNotes - 1);
  // One record for every channel, in the order of the items.
  EXPECT_EQ(first->GetAnnotation(kNotes - 1), last->GetAnnotation(kNotes - 2));
  // Index 2998 is channel number 2999, an odd channel. It shares the odd-channel record with the
  // first channel by pointer.
  EXPECT_EQ(first->GetAnnotation(1), g.GetChannel(kChannels - 2)->GetAnnotation(1));
  EXPECT_STREQ(first->GetAnnotation(1)->unformattedTextValue, "odd channels");
  EXPECT_STREQ(second->GetAnnotation(1)->unformattedTextValue, "every channel");
  // An index past the end gives null.
  EXPECT_EQ(first->GetAnnotation(kNotes), nullptr);
}

TEST(WaveformRead, TwelveLeadEcgFixture) {
  ZDicomDS ds(nullptr);
  // The fixture directory comes from the build as a string literal macro.
  ASSERT_EQ(ds.LoadDS(ZDICOM_TEST_DATA_DIR "/pydicom/test_files/waveform_ecg.dcm", 0), DICOM_SUCCESS);
  ASSERT_EQ(ds.GetWaveformGroupCount(), 2u);
  ZDicomWaveformGroup g;
  ASSERT_EQ(ds.GetWaveformGroup(0, &g), DICOM_SUCCESS);
  EXPECT_STREQ(g.GetMultiplexGroupLabel(), "RHYTHM");
  EXPECT_EQ(g.GetNumberOfChannels(), 12u);
  EXPECT_EQ(g.GetNumberOfSamplesPerChannel(), 10000u);
  EXPECT_EQ(g.GetSamplingFrequency(), 1000.0);
  // pydicom's waveform_array(0)[0] is 100, 112.5 ... at 1.25 uV a step.
  const int32_t* lead = g.GetChannel(0)->GetChannelSamples(nullptr);
  // These are stored integers, not scaled by sensitivity: 80 steps of 1.25 give the 100 quoted
  // above.
  EXPECT_EQ(lead[0], 80);
  EXPECT_EQ(lead[1], 65);
  EXPECT_EQ(g.GetChannel(1)->GetChannelSamples(nullptr)[0], 90);
  EXPECT_STREQ(g.GetChannel(0)->GetChannelSource()->codeMeaning, "Lead I (Einthoven)");
  // Every annotation names group 1 with channel 0, so each lead has them all.
  EXPECT_EQ(g.GetAnnotationCount(), 77u);
  EXPECT_EQ(g.GetChannel(11)->GetAnnotationCount(), 77u);
  EXPECT_STREQ(g.GetChannel(11)->GetAnnotation(0)->unformattedTextValue, "RITMO SINUSALE");
  ASSERT_EQ(ds.GetWaveformGroup(1, &g), DICOM_SUCCESS);
  // The second group differs from the first in its sample count.
  EXPECT_EQ(g.GetNumberOfSamplesPerChannel(), 1200u);
}

}  // namespace
