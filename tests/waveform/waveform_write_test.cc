// Groups written into data sets and read back after a save and load, and
// groups deleted with the annotation pairs that named them.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/temp_paths.h"

namespace {

std::string TempFile() {
  // Each call asks the shared helper for a path under this prefix.
  return zd::test::MakeTempFile("zdicom-wave-write");
}

// size is set to the structure's size. The strings are kept as pointers, not copied, so they must
// outlive the item; every caller passes literals.
DICOMCODESEQUENCEITEM Code(const char* value, const char* scheme, const char* meaning) {
  DICOMCODESEQUENCEITEM c{};
  c.size = sizeof c;
  c.codeValue = value;
  c.codingSchemeDesignator = scheme;
  c.codeMeaning = meaning;
  return c;
}

// Maps null to "(null)", so an absent string compares unequal to an empty one and EXPECT_EQ prints
// either.
std::string Str(const char* s) { return s != nullptr ? s : "(null)"; }

// Every member a group can carry, compared between two groups.
void ExpectSameGroup(ZDicomWaveformGroup& a, ZDicomWaveformGroup& b) {
  // Asserted rather than expected, because the loop below indexes both groups by a's channel
  // count.
  ASSERT_EQ(a.GetNumberOfChannels(), b.GetNumberOfChannels());
  EXPECT_EQ(a.GetNumberOfSamplesPerChannel(), b.GetNumberOfSamplesPerChannel());
  EXPECT_EQ(a.GetSampleInterpretation(), b.GetSampleInterpretation());
  EXPECT_EQ(a.GetSamplingFrequency(), b.GetSamplingFrequency());
  EXPECT_EQ(a.GetWaveformOriginality(), b.GetWaveformOriginality());
  EXPECT_EQ(Str(a.GetMultiplexGroupLabel()), Str(b.GetMultiplexGroupLabel()));
  // Each pair of getters is compared first on its presence result, then on the value written. da
  // and db start equal, so an absent value on both sides still passes.
  double da = -1, db = -1;
  EXPECT_EQ(a.GetMultiplexGroupTimeOffset(&da), b.GetMultiplexGroupTimeOffset(&db));
  EXPECT_EQ(da, db);
  EXPECT_EQ(a.GetTriggerTimeOffset(&da), b.GetTriggerTimeOffset(&db));
  EXPECT_EQ(da, db);
  uint32_t ua = 0, ub = 0;
  EXPECT_EQ(a.GetTriggerSamplePosition(&ua), b.GetTriggerSamplePosition(&ub));
  EXPECT_EQ(ua, ub);
  EXPECT_EQ(a.GetAnnotationCount(), b.GetAnnotationCount());
  int32_t ia = 0, ib = 0;
  EXPECT_EQ(a.GetWaveformPaddingValue(&ia), b.GetWaveformPaddingValue(&ib));
  EXPECT_EQ(ia, ib);
  for (uint32_t c = 0; c < a.GetNumberOfChannels(); ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    ZDicomWaveformChannel* x = a.GetChannel(c);
    ZDicomWaveformChannel* y = b.GetChannel(c);
    uint32_t nx = 0, ny = 0;
    const int32_t* sx = x->GetChannelSamples(&nx);
    const int32_t* sy = y->GetChannelSamples(&ny);
    ASSERT_EQ(nx, ny);
    EXPECT_EQ(std::vector<int32_t>(sx, sx + nx), std::vector<int32_t>(sy, sy + ny));
    EXPECT_EQ(Str(x->GetChannelLabel()), Str(y->GetChannelLabel()));
    EXPECT_EQ(x->GetChannelStatus(), y->GetChannelStatus());
    EXPECT_EQ(Str(x->GetChannelSource()->codeValue), Str(y->GetChannelSource()->codeValue));
    EXPECT_EQ(Str(x->GetChannelSource()->codingSchemeDesignator), Str(y->GetChannelSource()->codingSchemeDesignator));
    EXPECT_EQ(Str(x->GetChannelSource()->codeMeaning), Str(y->GetChannelSource()->codeMeaning));
    EXPECT_EQ(x->GetChannelTimeSkew(&da), y->GetChannelTimeSkew(&db));
    EXPECT_EQ(x->GetChannelSampleSkew(&da), y->GetChannelSampleSkew(&db));
    EXPECT_EQ(da, db);
    EXPECT_EQ(x->GetChannelNumber(&ia), y->GetChannelNumber(&ib));
    EXPECT_EQ(ia, ib);
    EXPECT_EQ(x->GetFilterLowFrequency(&da), y->GetFilterLowFrequency(&db));
    EXPECT_EQ(da, db);
    EXPECT_EQ(x->GetFilterHighFrequency(&da), y->GetFilterHighFrequency(&db));
    EXPECT_EQ(da, db);
    EXPECT_EQ(x->GetNotchFilterFrequency(&da), y->GetNotchFilterFrequency(&db));
    EXPECT_EQ(da, db);
    EXPECT_EQ(x->GetChannelOffset(&da), y->GetChannelOffset(&db));
    EXPECT_EQ(da, db);
    EXPECT_EQ(x->GetChannelMinimumValue(&ia), y->GetChannelMinimumValue(&ib));
    EXPECT_EQ(ia, ib);
    EXPECT_EQ(x->GetChannelMaximumValue(&ia), y->GetChannelMaximumValue(&ib));
    EXPECT_EQ(ia, ib);
    // px and py start at 9 so that both getters have to write the presence flag.
    uint32_t px = 9, py = 9;
    double sens[2] = {0, 0}, fac[2] = {0, 0}, base[2] = {0, 0};
    DICOMCODESEQUENCEITEM ux{}, uy{};
    ux.size = uy.size = sizeof ux;
    x->GetChannelSensitivity(&px, &sens[0], &ux, sizeof ux, &fac[0], &base[0]);
    y->GetChannelSensitivity(&py, &sens[1], &uy, sizeof uy, &fac[1], &base[1]);
    EXPECT_EQ(px, py);
    EXPECT_EQ(sens[0], sens[1]);
    EXPECT_EQ(fac[0], fac[1]);
    EXPECT_EQ(base[0], base[1]);
    EXPECT_EQ(Str(ux.codeValue), Str(uy.codeValue));
    ASSERT_EQ(x->GetAnnotationCount(), y->GetAnnotationCount());
    for (uint32_t n = 0; n < x->GetAnnotationCount(); ++n) {
      const DICOMWAVEFORMANNOTATION* p = x->GetAnnotation(n);
      const DICOMWAVEFORMANNOTATION* q = y->GetAnnotation(n);
      EXPECT_EQ(Str(p->unformattedTextValue), Str(q->unformattedTextValue));
      // Coded names are compared by presence first, and by code value only when both have one.
      EXPECT_EQ(p->codedName == nullptr, q->codedName == nullptr);
      if (p->codedName && q->codedName) {
        EXPECT_EQ(Str(p->codedName->codeValue), Str(q->codedName->codeValue));
      }
      EXPECT_EQ(p->numericValueCount, q->numericValueCount);
      EXPECT_EQ(p->temporalRangeType, q->temporalRangeType);
      ASSERT_EQ(p->referencedCount, q->referencedCount);
      EXPECT_EQ(p->referencedSamplePositions == nullptr, q->referencedSamplePositions == nullptr);
      // The loop runs only while both position arrays exist; their presence is already compared
      // above.
      for (uint32_t k = 0; k < p->referencedCount && p->referencedSamplePositions && q->referencedSamplePositions;
           ++k) {
        EXPECT_EQ(p->referencedSamplePositions[k], q->referencedSamplePositions[k]);
      }
    }
  }
}

// A group of `channels` channels and `samples` samples with every optional
// attribute set and an annotation on the first channel.
void Build(ZDicomWaveformGroup& g, uint16_t interpretation, uint32_t channels, uint32_t samples) {
  g.SetSampleInterpretation(interpretation);
  ASSERT_EQ(g.SetMultiplexGroupLabel("RHYTHM"), 1u);
  g.SetSamplingFrequency(500);
  g.SetWaveformOriginality(WAVEFORM_DERIVED);
  g.SetMultiplexGroupTimeOffset(1, 12.5);
  g.SetTriggerTimeOffset(1, 3.25);
  g.SetTriggerSamplePosition(1, 7);
  // The padding value is SS's minimum for SS and 0 for every other interpretation.
  g.SetWaveformPaddingValue(1, interpretation == WAVEFORM_SS ? -32768 : 0);
  for (uint32_t c = 0; c < channels; ++c) ASSERT_NE(g.AddChannel(c), nullptr);
  // Set once the channels exist and before any samples are stored.
  ASSERT_EQ(g.SetNumberOfSamplesPerChannel(samples), 1u);
  // Static so that the pointers the group keeps stay valid for every Build call.
  static const DICOMCODESEQUENCEITEM kLead = Code("5.6.3-9-1", "SCPECG", "Lead I (Einthoven)");
  static const DICOMCODESEQUENCEITEM kUv = Code("uV", "UCUM", "microvolt");
  for (uint32_t c = 0; c < channels; ++c) {
    ZDicomWaveformChannel* ch = g.GetChannel(c);
    std::vector<uint32_t> values(samples);
    // For c = 0 and s = 0 this is 0 − 20000, wrapping to 0xFFFFB1E0, i.e. −20000 as signed. With
    // 12 channels and 100 samples the largest is 99 × 37 + 11000 − 20000 = −5337. The ASSERT needs
    // the setter to accept every value for each interpretation tested.
    for (uint32_t s = 0; s < samples; ++s) values[s] = static_cast<uint32_t>((s * 37 + c * 1000) % 65536) - 20000u;
    ASSERT_EQ(ch->SetChannelSamples32(values.data(), samples), samples);
    ASSERT_EQ(ch->SetChannelLabel(("Lead " + std::to_string(c + 1)).c_str()), 1u);
    ASSERT_EQ(ch->SetChannelSource(&kLead), DICOM_SUCCESS);
    // Odd channel indices add UNZEROED to OK, so the status round trip covers both forms.
    ch->SetChannelStatus(c % 2 ? WAVEFORM_STATUS_OK | WAVEFORM_STATUS_UNZEROED : WAVEFORM_STATUS_OK);
    ch->SetChannelTimeSkew(0.001 * c);
    ch->SetChannelNumber(1, static_cast<int32_t>(c + 1));
    ch->SetFilterLowFrequency(1, 0.05);
    ch->SetFilterHighFrequency(1, 150);
    ch->SetNotchFilterFrequency(1, 50);
    ch->SetChannelOffset(1, 0);
    // SS gets a negative minimum; the other interpretations get 1.
    ch->SetChannelMinimumValue(1, interpretation == WAVEFORM_SS ? -20000 : 1);
    ch->SetChannelMaximumValue(1, 120);
    ASSERT_EQ(ch->SetChannelSensitivity(1, 2.5, &kUv, 1.0, 0.0), DICOM_SUCCESS);
  }
  static const DICOMCODESEQUENCEITEM kName = Code("8867-4", "LN", "Heart rate");
  static const DICOMCODESEQUENCEITEM kPerMin = Code("/min", "UCUM", "per minute");
  double rate = 72;
  uint32_t positions[2] = {10, 20};
  // A coded measurement of 72 per minute over the segment between sample positions 10 and 20, set
  // on channel 0 only.
  DICOMWAVEFORMANNOTATION a{};
  a.size = sizeof a;
  // The annotation's pointer fields are not const, so the static codes are cast.
  a.codedName = const_cast<DICOMCODESEQUENCEITEM*>(&kName);
  a.numericValue = &rate;
  a.numericValueCount = 1;
  a.measurementUnits = const_cast<DICOMCODESEQUENCEITEM*>(&kPerMin);
  a.temporalRangeType = WAVEFORM_RANGE_SEGMENT;
  a.referencedSamplePositions = positions;
  a.referencedCount = 2;
  ASSERT_EQ(g.GetChannel(0)->AddAnnotation(&a), DICOM_SUCCESS);
  DICOMWAVEFORMANNOTATION t{};
  t.size = sizeof t;
  t.unformattedTextValue = "every lead";
  // Added to the group, so every channel shows it.
  ASSERT_EQ(g.AddAnnotation(&t), DICOM_SUCCESS);
  // t is reused after each add. The later checks that read "every lead" back show the stored
  // record does not follow the change.
  t.unformattedTextValue = "sinus rhythm";
  // With a single channel (the MB case), channel 0 takes this annotation as well as its own.
  ASSERT_EQ(g.GetChannel(channels - 1)->AddAnnotation(&t), DICOM_SUCCESS);
}

// The Referenced Waveform Channels values of every annotation item.
std::vector<std::vector<uint16_t>> AnnotationPairs(ZDicomDS& ds) {
  std::vector<std::vector<uint16_t>> out;
  // With no annotation sequence the result is an empty list.
  DICOMELEMENT* annotations = ds.FindFirstElement(nullptr, 0x0040B020, false);
  if (annotations == nullptr) return out;
  // The walk goes on past the first match and keeps only Referenced Waveform Channels elements,
  // skipping every other tag it meets.
  for (DICOMELEMENT* e = ds.FindFirstElement(annotations, 0x0040A0B0, false); e != nullptr;
       e = ds.FindNextElement(e, false)) {
    if (e->tag != 0x0040A0B0) continue;
    const uint32_t n = ds.GetCountValue(e);
    const int16_t* p = ds.GetShortValue(e, 0, n);
    // One unreadable value empties the whole result, so a comparison against the expected pairs
    // fails.
    if (p == nullptr) return {};
    // The values are stored as uint16 so they compare against the expected lists.
    out.emplace_back(p, p + n);
  }
  return out;
}

TEST(WaveformWrite, GroupsReadBackIdenticallyAfterSaveAndLoad) {
  struct Case {
    uint16_t interpretation;
    uint32_t channels, samples;
  } const cases[] = {{WAVEFORM_SS, 12, 100}, {WAVEFORM_US, 3, 5}, {WAVEFORM_SB, 3, 7},
                     {WAVEFORM_UB, 2, 9},    {WAVEFORM_MB, 1, 4}, {WAVEFORM_AB, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("interpretation " + std::to_string(c.interpretation));
    ZDicomWaveformGroup g;
    Build(g, c.interpretation, c.channels, c.samples);
    ZDicomDS ds(nullptr);
    // The data set is initialised without flags before the groups go in.
    ASSERT_EQ(ds.InitDS(87, 0), DICOM_SUCCESS);
    // The class template's empty group is no group of ours.
    while (ds.GetWaveformGroupCount() != 0) ASSERT_EQ(ds.DeleteWaveformGroup(0, 0), DICOM_SUCCESS);
    // Adding the same group twice gives two identical groups. Both must read back equal to the
    // source.
    ASSERT_EQ(ds.AddWaveformGroup(&g, 0, 0xFFFFFFFF), DICOM_SUCCESS);
    ASSERT_EQ(ds.AddWaveformGroup(&g, 0, 0xFFFFFFFF), DICOM_SUCCESS);
    EXPECT_EQ(ds.GetWaveformGroupCount(), 2u);
    const std::string path = TempFile();
    // Saved with no flags, then loaded into a second data set.
    ASSERT_EQ(ds.SaveDS(path.c_str(), 0), DICOM_SUCCESS);
    ZDicomDS again(nullptr);
    ASSERT_EQ(again.LoadDS(path.c_str(), DS_LOAD_CLOSE), DICOM_SUCCESS);
    std::remove(path.c_str());
    for (uint32_t i = 0; i < 2; ++i) {
      ZDicomWaveformGroup back;
      ASSERT_EQ(again.GetWaveformGroup(i, &back), DICOM_SUCCESS);
      ExpectSameGroup(g, back);
    }
    // Interleaved as sample × channels + channel, of the interpretation's width.
    DICOMELEMENT* data = again.FindFirstElement(nullptr, 0x54001010, false);
    ASSERT_NE(data, nullptr);
    // Relies on SS and US coming first among the interpretation codes, so only they take 2-byte
    // words.
    const uint32_t width = c.interpretation <= WAVEFORM_US ? 2 : 1;
    EXPECT_EQ(data->vr, width == 2 ? VR_OW : VR_OB);
    // Only the first group's data element is checked. An odd byte count may gain one pad byte: SB
    // with 3 × 7 × 1 gives 21 bytes, so 21 or 22 is accepted.
    EXPECT_GE(data->length, c.channels * c.samples * width);
    EXPECT_LE(data->length, c.channels * c.samples * width + 1);
  }
}

// Annotations of every channel stay one item naming channel 0 through a
// read and write (the 12-lead fixture's 77, not 77 per lead); one shared by
// some channels stays one item naming each of them.
TEST(WaveformWrite, AnnotationsKeepTheChannelsTheyName) {
  ZDicomDS fixture(nullptr);
  ASSERT_EQ(fixture.LoadDS(ZDICOM_TEST_DATA_DIR "/pydicom/test_files/waveform_ecg.dcm", 0), DICOM_SUCCESS);
  ZDicomDS copy(nullptr);
  // Each fixture group is read and added to an empty data set. The annotation items written must
  // match the fixture's item for item.
  for (uint32_t i = 0; i < fixture.GetWaveformGroupCount(); ++i) {
    ZDicomWaveformGroup g;
    ASSERT_EQ(fixture.GetWaveformGroup(i, &g), DICOM_SUCCESS);
    ASSERT_EQ(copy.AddWaveformGroup(&g, 0, 0xFFFFFFFF), DICOM_SUCCESS);
  }
  EXPECT_EQ(AnnotationPairs(copy), AnnotationPairs(fixture));
  // The 77 every-channel annotations stay 77 items rather than 77 per lead.
  EXPECT_EQ(AnnotationPairs(copy).size(), 77u);

  ZDicomDS ds(nullptr);
  ZDicomWaveformGroup g;
  for (int c = 0; c < 3; ++c) ASSERT_NE(g.AddChannel(0xFFFFFFFF), nullptr);
  DICOMWAVEFORMANNOTATION t{};
  t.size = sizeof t;
  t.unformattedTextValue = "every lead";
  // Both group-level annotations go on every channel, including the ones added later.
  ASSERT_EQ(g.AddAnnotation(&t), DICOM_SUCCESS);
  t.unformattedTextValue = "also every lead";
  ASSERT_EQ(g.AddAnnotation(&t), DICOM_SUCCESS);
  // A channel added later is one of every channel too.
  ZDicomWaveformChannel* late = g.AddChannel(0xFFFFFFFF);
  ASSERT_NE(late, nullptr);
  ASSERT_EQ(late->GetAnnotationCount(), 2u);
  // Deleted from one channel, the first stays on the three others, in its place.
  t.unformattedTextValue = "lead 2";
  ASSERT_EQ(g.GetChannel(1)->AddAnnotation(&t), DICOM_SUCCESS);
  // Deleting the shared record from one channel returns 1. The record leaves the group's own list
  // but stays on channels 0 to 2 at index 0.
  EXPECT_EQ(g.GetChannel(3)->DeleteAnnotation(0), 1u);
  EXPECT_EQ(g.GetAnnotationCount(), 1u);
  ASSERT_EQ(g.GetChannel(1)->GetAnnotationCount(), 3u);
  EXPECT_STREQ(g.GetChannel(1)->GetAnnotation(0)->unformattedTextValue, "every lead");
  EXPECT_STREQ(g.GetChannel(1)->GetAnnotation(1)->unformattedTextValue, "also every lead");
  EXPECT_STREQ(g.GetChannel(1)->GetAnnotation(2)->unformattedTextValue, "lead 2");
  ASSERT_EQ(ds.AddWaveformGroup(&g, 0, 0xFFFFFFFF), DICOM_SUCCESS);
  // The first record now names channels 1 to 3 in one item. The second still names channel 0.
  // Channel 2's own note is a third item, in record order.
  const std::vector<std::vector<uint16_t>> pairs = {{1, 1, 1, 2, 1, 3}, {1, 0}, {1, 2}};
  EXPECT_EQ(AnnotationPairs(ds), pairs);
  ZDicomWaveformGroup back;
  ASSERT_EQ(ds.GetWaveformGroup(0, &back), DICOM_SUCCESS);
  ExpectSameGroup(g, back);
  // The item naming three channels reads back as one record shared by pointer, not a group-level
  // one.
  EXPECT_EQ(back.GetAnnotationCount(), 1u);
  EXPECT_EQ(back.GetChannel(0)->GetAnnotation(0), back.GetChannel(2)->GetAnnotation(0));
}

// Unformatted Text Value is ST; a text longer than ST holds is kept whole as UT.
TEST(WaveformWrite, AnnotationTextIsStUnlessTooLong) {
  ZDicomWaveformGroup g;
  ASSERT_NE(g.AddChannel(0), nullptr);
  // 1024 characters is the most ST holds, so the short text stays ST and the 1500-character one
  // goes out as UT.
  const std::string shortText(1024, 's'), longText(1500, 'l');
  DICOMWAVEFORMANNOTATION t{};
  t.size = sizeof t;
  t.unformattedTextValue = shortText.c_str();
  ASSERT_EQ(g.AddAnnotation(&t), DICOM_SUCCESS);
  t.unformattedTextValue = longText.c_str();
  ASSERT_EQ(g.AddAnnotation(&t), DICOM_SUCCESS);
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.AddWaveformGroup(&g, 0, 0xFFFFFFFF), DICOM_SUCCESS);
  std::vector<uint16_t> vrs;
  // Walks every element after the first match and collects the VR of each Unformatted Text Value
  // it finds.
  for (DICOMELEMENT* e = ds.FindFirstElement(nullptr, 0x00700006, false); e != nullptr;
       e = ds.FindNextElement(e, false)) {
    if (e->tag == 0x00700006) vrs.push_back(e->vr);
  }
  EXPECT_EQ(vrs, (std::vector<uint16_t>{VR_ST, VR_UT}));
  ZDicomWaveformGroup back;
  ASSERT_EQ(ds.GetWaveformGroup(0, &back), DICOM_SUCCESS);
  ASSERT_EQ(back.GetAnnotationCount(), 2u);
  // Comparing against std::string checks content, not pointers.
  EXPECT_EQ(back.GetAnnotation(0)->unformattedTextValue, shortText);
  EXPECT_EQ(back.GetAnnotation(1)->unformattedTextValue, longText);
}

TEST(WaveformWrite, DeleteDropsTheGroupAndThePairsNamingIt) {
  ZDicomWaveformGroup g;
  Build(g, WAVEFORM_SS, 2, 4);
  ZDicomDS ds(nullptr);
  // Deleting from an empty data set is refused as a bad index.
  ASSERT_EQ(ds.DeleteWaveformGroup(0, 0), DICOM_ERROR_PARAMETER);
  // A null group is refused as a null argument before anything is inserted.
  ASSERT_EQ(ds.AddWaveformGroup(nullptr, 0, 0), DICOM_ERROR_NULL_ARGUMENT);
  ASSERT_EQ(ds.AddWaveformGroup(&g, 0, 0), DICOM_SUCCESS);
  // One group exists, so index 1 is out of range.
  ASSERT_EQ(ds.DeleteWaveformGroup(1, 0), DICOM_ERROR_PARAMETER);
  // One group with its annotations: both sequences go.
  ASSERT_EQ(ds.DeleteWaveformGroup(0, 0), DICOM_SUCCESS);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x54000100, false), nullptr);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x0040B020, false), nullptr);

  // Three groups, each with three annotation items: channel 1's own, the
  // one of every channel (channel 0) and channel 2's own. The middle group
  // goes; the third becomes the second and its items name group 2, so that
  // they stay with it.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ds.AddWaveformGroup(&g, 0, 0xFFFFFFFF), DICOM_SUCCESS);
  // Each Build group writes three items: channel 1's own, channel 0's (every channel) and the last
  // channel's own. Three groups make 9 items.
  ASSERT_EQ(AnnotationPairs(ds).size(), 9u);
  ASSERT_EQ(ds.DeleteWaveformGroup(1, 0), DICOM_SUCCESS);
  EXPECT_EQ(ds.GetWaveformGroupCount(), 2u);
  // The third group's items were renumbered from 3 to 2.
  const std::vector<std::vector<uint16_t>> pairs = {{1, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {2, 2}};
  EXPECT_EQ(AnnotationPairs(ds), pairs);
  ZDicomWaveformGroup back;
  ASSERT_EQ(ds.GetWaveformGroup(1, &back), DICOM_SUCCESS);
  EXPECT_EQ(back.GetAnnotationCount(), 1u);
  // Each channel shows its own note plus the shared every-channel one.
  EXPECT_EQ(back.GetChannel(0)->GetAnnotationCount(), 2u);
  EXPECT_EQ(back.GetChannel(1)->GetAnnotationCount(), 2u);

  // An item naming two groups loses only the deleted group's pair; one with
  // an odd count names nothing for sure and is left as it is.
  DICOMELEMENT* annotations = ds.FindFirstElement(nullptr, 0x0040B020, false);
  ASSERT_NE(annotations, nullptr);
  // The first item names group 1 channel 2 and group 2 channel 1; the second has an odd count of
  // three values.
  for (const std::vector<int16_t>& values : {std::vector<int16_t>{1, 2, 2, 1}, std::vector<int16_t>{2, 1, 2}}) {
    DICOMELEMENT* item = ds.InsertElement(annotations, true, TAG_ITEM, 0, true, 0xFFFFFFFF);
    ASSERT_NE(item, nullptr);
    DICOMELEMENT* refs = ds.InsertElement(item, true, 0x0040A0B0, VR_US, false, 0xFFFFFFFF);
    ASSERT_NE(refs, nullptr);
    ASSERT_NE(ds.SetShortValue(refs, values.data(), static_cast<uint32_t>(values.size())), 0u);
  }
  ASSERT_EQ(ds.DeleteWaveformGroup(0, 0), DICOM_SUCCESS);
  // Deleting group 1 drops its three items. Group 2's items become group 1's. The two-group item
  // keeps only (2,1), renumbered to (1,1). The odd one is untouched.
  const std::vector<std::vector<uint16_t>> left = {{1, 1}, {1, 0}, {1, 2}, {1, 1}, {2, 1, 2}};
  EXPECT_EQ(AnnotationPairs(ds), left);
}

// A group put before others: their annotations follow them to their new numbers.
TEST(WaveformWrite, InsertedGroupMovesLaterGroupsAnnotations) {
  ZDicomWaveformGroup first, second;
  Build(first, WAVEFORM_SS, 2, 4);
  Build(second, WAVEFORM_UB, 3, 5);
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.AddWaveformGroup(&first, 0, 0xFFFFFFFF), DICOM_SUCCESS);
  // Position 0 puts second before first. The earlier group's items are renumbered from 1 to 2 and
  // keep their place at the front, while the new group's items are appended after them.
  ASSERT_EQ(ds.AddWaveformGroup(&second, 0, 0), DICOM_SUCCESS);
  const std::vector<std::vector<uint16_t>> pairs = {{2, 1}, {2, 0}, {2, 2}, {1, 1}, {1, 0}, {1, 3}};
  EXPECT_EQ(AnnotationPairs(ds), pairs);
  for (uint32_t i = 0; i < 2; ++i) {
    ZDicomWaveformGroup back;
    ASSERT_EQ(ds.GetWaveformGroup(i, &back), DICOM_SUCCESS);
    // Index 0 now reads back as second and index 1 as first.
    ExpectSameGroup(i == 0 ? second : first, back);
  }
}

}  // namespace
