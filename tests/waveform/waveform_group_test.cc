// The in-memory group and channel: channel order, sample widening, the
// interpretation lock, present/absent attributes, sensitivity and annotations.
#include <zdicom/zdicom.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns an empty vector when the channel has no sample pointer, for example when there are zero
// samples per channel.
std::vector<int32_t> Samples(const ZDicomWaveformChannel* c) {
  uint32_t n = 0;
  const int32_t* p = c->GetChannelSamples(&n);
  return p != nullptr ? std::vector<int32_t>(p, p + n) : std::vector<int32_t>{};
}

// Zero-fills the item and sets size to the struct's own size, so size checks accept it. Only the
// pointers are stored, so the strings must outlive the item.
DICOMCODESEQUENCEITEM Code(const char* value, const char* scheme, const char* meaning) {
  DICOMCODESEQUENCEITEM item = {};
  item.size = sizeof item;
  item.codeValue = value;
  item.codingSchemeDesignator = scheme;
  item.codeMeaning = meaning;
  return item;
}

TEST(WaveformGroup, ChannelsInsertBeforeIndexAndRenumber) {
  ZDicomWaveformGroup g;
  // The length is set before any channel is added, so each new channel starts with three zero
  // samples.
  ASSERT_EQ(g.SetNumberOfSamplesPerChannel(3), 1u);
  ZDicomWaveformChannel* a = g.AddChannel(0xFFFFFFFF);
  // Both 0xFFFFFFFF and 7 lie past the end and append. Index 0 then inserts at the front, which
  // moves a and b to indexes 1 and 2.
  ZDicomWaveformChannel* b = g.AddChannel(7);  // past the end appends
  ZDicomWaveformChannel* first = g.AddChannel(0);
  ASSERT_TRUE(a && b && first);
  EXPECT_EQ(g.GetNumberOfChannels(), 3u);
  EXPECT_EQ(g.GetChannel(0), first);
  EXPECT_EQ(g.GetChannel(1), a);
  EXPECT_EQ(a->GetIndex(), 1u);
  EXPECT_EQ(b->GetIndex(), 2u);
  EXPECT_EQ(a->GetWaveformGroup(), &g);
  EXPECT_EQ(Samples(a), (std::vector<int32_t>{0, 0, 0}));
  double skew = -1;
  EXPECT_EQ(a->GetChannelTimeSkew(&skew), 1u);  // a new channel has a time skew of 0
  EXPECT_EQ(skew, 0.0);
  // The return is the channel count afterwards. Deleting a missing index leaves it at 3.
  EXPECT_EQ(g.DeleteChannel(9), 3u);
  EXPECT_EQ(g.DeleteChannel(0), 2u);
  // Removing the front channel renumbers a back to 0.
  EXPECT_EQ(a->GetIndex(), 0u);
  EXPECT_EQ(g.GetChannel(2), nullptr);
}

TEST(WaveformGroup, ResizingKeepsLeadingSamples) {
  ZDicomWaveformGroup g;
  g.SetSampleInterpretation(WAVEFORM_SS);
  g.SetNumberOfSamplesPerChannel(4);
  ZDicomWaveformChannel* c = g.AddChannel(0);
  const uint16_t in[4] = {1, 2, 3, 4};
  EXPECT_EQ(c->SetChannelSamples16(in, 9), 4u);  // capped at the channel length
  // Shrinking to 2 keeps 1 and 2. Growing to 3 then adds a zero and does not bring back the 3.
  g.SetNumberOfSamplesPerChannel(2);
  EXPECT_EQ(Samples(c), (std::vector<int32_t>{1, 2}));
  g.SetNumberOfSamplesPerChannel(3);
  EXPECT_EQ(Samples(c), (std::vector<int32_t>{1, 2, 0}));
  g.SetNumberOfSamplesPerChannel(0);
  EXPECT_TRUE(Samples(c).empty());
  ZDicomWaveformChannel loose;
  // A channel outside any group has length 0, so nothing is stored.
  EXPECT_EQ(loose.SetChannelSamples16(in, 4), 0u);  // no group
}

TEST(WaveformGroup, SamplesWidenByInterpretation) {
  struct Case {
    uint16_t code;
    int32_t from8, from16, from32;  // of 0xF0, 0xFF80 and 0x1234FF80
  } const cases[] = {
      {WAVEFORM_SS, -16, -128, -128},
      {WAVEFORM_US, 0xF0, 0xFF80, 0xFF80},
      {WAVEFORM_SB, -16, -128, -128},
      {WAVEFORM_UB, 0xF0, 0x80, 0x80},
      {WAVEFORM_MB, 0xF0, 0x80, 0x80},
      {WAVEFORM_AB, 0xF0, 0x80, 0x80},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    ZDicomWaveformGroup g;
    ASSERT_EQ(g.SetSampleInterpretation(k.code), 1u);
    g.SetNumberOfSamplesPerChannel(1);
    ZDicomWaveformChannel* c = g.AddChannel(0);
    const uint8_t b = 0xF0;
    const uint16_t w = 0xFF80;
    const uint32_t d = 0x1234FF80;
    c->SetChannelSamples8(&b, 1);
    EXPECT_EQ(Samples(c)[0], k.from8);
    c->SetChannelSamples16(&w, 1);
    EXPECT_EQ(Samples(c)[0], k.from16);
    c->SetChannelSamples32(&d, 1);
    EXPECT_EQ(Samples(c)[0], k.from32);
  }
}

TEST(WaveformGroup, InterpretationLocksOnceSamplesExist) {
  ZDicomWaveformGroup g;
  // Code 8 is refused even while the group is empty.
  EXPECT_EQ(g.SetSampleInterpretation(8), 0u);
  EXPECT_EQ(g.SetSampleInterpretation(WAVEFORM_MB), 1u);  // free while empty
  g.SetNumberOfSamplesPerChannel(2);
  ZDicomWaveformChannel* c = g.AddChannel(0);
  // With a channel present, every move away from MB is refused, and the interpretation stays MB.
  for (uint16_t to : {WAVEFORM_SS, WAVEFORM_US, WAVEFORM_SB, WAVEFORM_UB, WAVEFORM_AB}) {
    EXPECT_EQ(g.SetSampleInterpretation(to), 0u) << to;
  }
  EXPECT_EQ(g.GetSampleInterpretation(), WAVEFORM_MB);

  // The allowed conversions rewrite each sample.
  struct Case {
    uint16_t from, to;
    uint32_t in;
    int32_t out;
  } const cases[] = {
      {WAVEFORM_SS, WAVEFORM_US, 0xFFFF, 0xFFFF},
      {WAVEFORM_US, WAVEFORM_SS, 0xFFFF, -1},
      {WAVEFORM_SB, WAVEFORM_SS, 0xFF, 0xFF},
      {WAVEFORM_UB, WAVEFORM_SB, 0xFF, 0xFF},
  };
  for (const Case& k : cases) {
    ZDicomWaveformGroup h;
    h.SetSampleInterpretation(k.from);
    h.SetNumberOfSamplesPerChannel(1);
    ZDicomWaveformChannel* x = h.AddChannel(0);
    x->SetChannelSamples32(&k.in, 1);
    ASSERT_EQ(h.SetSampleInterpretation(k.to), 1u);
    EXPECT_EQ(Samples(x)[0], k.out) << k.from << "->" << k.to;
  }
  // Here the refusal comes from the conversion rule, because this group already has a channel.
  ZDicomWaveformGroup h;
  h.SetNumberOfSamplesPerChannel(1);
  h.AddChannel(0);
  EXPECT_EQ(h.SetSampleInterpretation(WAVEFORM_SB), 0u);  // SS to SB would lose bits
  (void)c;
}

TEST(WaveformGroup, OptionalAttributesArePresentOrAbsent) {
  ZDicomWaveformGroup g;
  double v = 5;
  // An absent attribute returns 0 and leaves the output untouched.
  EXPECT_EQ(g.GetTriggerTimeOffset(&v), 0u);
  EXPECT_EQ(v, 5.0);
  EXPECT_EQ(g.SetTriggerTimeOffset(1, 12.5), 1u);
  // A null output is allowed, and the return still reports presence.
  EXPECT_EQ(g.GetTriggerTimeOffset(nullptr), 1u);
  EXPECT_EQ(g.GetTriggerTimeOffset(&v), 1u);
  EXPECT_DOUBLE_EQ(v, 12.5);
  // Setting the present flag to 0 clears the value.
  EXPECT_EQ(g.SetTriggerTimeOffset(0, 0), 1u);
  EXPECT_EQ(g.GetTriggerTimeOffset(&v), 0u);
  uint32_t pos = 0;
  // 4000000000 is above the int32 range and comes back unchanged as unsigned.
  EXPECT_EQ(g.SetTriggerSamplePosition(1, 4000000000u), 1u);
  EXPECT_EQ(g.GetTriggerSamplePosition(&pos), 1u);
  EXPECT_EQ(pos, 4000000000u);

  EXPECT_EQ(g.GetMultiplexGroupLabel(), nullptr);
  EXPECT_EQ(g.SetMultiplexGroupLabel("RHYTHM"), 1u);
  EXPECT_STREQ(g.GetMultiplexGroupLabel(), "RHYTHM");
  EXPECT_EQ(g.SetMultiplexGroupLabel("SEVENTEEN CHARSXX"), 0u);  // over SH's 16
  EXPECT_STREQ(g.GetMultiplexGroupLabel(), "RHYTHM");
  // A null label clears it.
  EXPECT_EQ(g.SetMultiplexGroupLabel(nullptr), 1u);
  EXPECT_EQ(g.GetMultiplexGroupLabel(), nullptr);

  // The padding value is one word, narrowed by the interpretation.
  g.SetSampleInterpretation(WAVEFORM_SB);
  int32_t pad = 0;
  // 0x1FF is cut to its low byte 0xFF, which is −1 as SB.
  g.SetWaveformPaddingValue(1, 0x1FF);
  EXPECT_EQ(g.GetWaveformPaddingValue(&pad), 1u);
  EXPECT_EQ(pad, -1);

  g.SetWaveformOriginality(WAVEFORM_DERIVED);
  // 7 is not accepted, so DERIVED remains.
  g.SetWaveformOriginality(7);
  EXPECT_EQ(g.GetWaveformOriginality(), WAVEFORM_DERIVED);
  // Reset restores ORIGINAL and clears the trigger position set above.
  g.Reset();
  EXPECT_EQ(g.GetWaveformOriginality(), WAVEFORM_ORIGINAL);
  EXPECT_EQ(g.GetTriggerSamplePosition(nullptr), 0u);
}

TEST(WaveformChannel, OneSkewAtATimeAndFilters) {
  ZDicomWaveformGroup g;
  ZDicomWaveformChannel* c = g.AddChannel(0);
  double v = 0;
  // Sample skew and time skew exclude each other: setting one removes the other.
  EXPECT_EQ(c->SetChannelSampleSkew(2.5), 1u);
  EXPECT_EQ(c->GetChannelTimeSkew(&v), 0u);
  EXPECT_EQ(c->SetChannelTimeSkew(0.001), 1u);
  EXPECT_EQ(c->GetChannelSampleSkew(&v), 0u);
  EXPECT_EQ(c->GetChannelTimeSkew(&v), 1u);
  EXPECT_DOUBLE_EQ(v, 0.001);
  EXPECT_EQ(c->SetNotchFilterFrequency(1, 50), 1u);
  EXPECT_EQ(c->GetNotchFilterFrequency(&v), 1u);
  EXPECT_DOUBLE_EQ(v, 50);
  // Setting the notch frequency does not make the bandwidth present.
  EXPECT_EQ(c->GetNotchFilterBandwidth(&v), 0u);
  int32_t n = 0;
  EXPECT_EQ(c->SetChannelNumber(1, 7), 1u);
  EXPECT_EQ(c->GetChannelNumber(&n), 1u);
  EXPECT_EQ(n, 7);
  int32_t lo = 0;
  c->SetChannelMinimumValue(1, -300);
  EXPECT_EQ(c->GetChannelMinimumValue(&lo), 1u);
  EXPECT_EQ(lo, -300);
  EXPECT_EQ(c->GetChannelStatus(), WAVEFORM_STATUS_OK);
}

TEST(WaveformChannel, SourceAndSensitivityAreCopied) {
  ZDicomWaveformChannel c;
  // Changing meaning and version after the set proves the source was copied.
  std::string meaning = "Lead I";
  DICOMCODESEQUENCEITEM lead = Code("5.6.3-9-1", "SCPECG", meaning.c_str());
  VALUEDATETIME version = {2004, 1, 2, 3, 4, 5, 0, 0};
  lead.contextGroupVersion = &version;
  ASSERT_EQ(c.SetChannelSource(&lead), DICOM_SUCCESS);
  meaning = "changed";
  version.year = 1999;
  EXPECT_STREQ(c.GetChannelSource()->codeMeaning, "Lead I");
  EXPECT_EQ(c.GetChannelSource()->contextGroupVersion->year, 2004);
  EXPECT_EQ(c.GetChannelSource()->codingSchemeVersion, nullptr);
  DICOMCODESEQUENCEITEM bad = lead;
  // A size of 36 is not the struct's size, so the item is refused.
  bad.size = 36;
  EXPECT_EQ(c.SetChannelSource(&bad), DICOM_ERROR_STRUCT_SIZE);
  EXPECT_EQ(c.GetChannelSource()->codeValue, nullptr);  // the old source is gone either way

  uint32_t present = 1;
  // The present pointer is required, but the other outputs may be null.
  EXPECT_EQ(c.GetChannelSensitivity(nullptr, nullptr, nullptr, 0, nullptr, nullptr), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(c.GetChannelSensitivity(&present, nullptr, nullptr, 0, nullptr, nullptr), DICOM_SUCCESS);
  EXPECT_EQ(present, 0u);
  // A present sensitivity needs units.
  EXPECT_EQ(c.SetChannelSensitivity(1, 1.25, nullptr, 1, 0), DICOM_ERROR_NULL_ARGUMENT);
  DICOMCODESEQUENCEITEM uv = Code("uV", "UCUM", "microvolt");
  ASSERT_EQ(c.SetChannelSensitivity(1, 1.25, &uv, 0.5, -2), DICOM_SUCCESS);
  double s = 0, f = 0, b = 0;
  DICOMCODESEQUENCEITEM units = {};
  // A units buffer declared as 12 bytes is refused, while sizeof units is accepted.
  EXPECT_EQ(c.GetChannelSensitivity(&present, &s, &units, 12, &f, &b), DICOM_ERROR_STRUCT_SIZE);
  ASSERT_EQ(c.GetChannelSensitivity(&present, &s, &units, sizeof units, &f, &b), DICOM_SUCCESS);
  EXPECT_EQ(present, 1u);
  EXPECT_DOUBLE_EQ(s, 1.25);
  EXPECT_DOUBLE_EQ(f, 0.5);
  EXPECT_DOUBLE_EQ(b, -2);
  EXPECT_STREQ(units.codeValue, "uV");
  // Setting present to 0 clears the sensitivity.
  EXPECT_EQ(c.SetChannelSensitivity(0, 0, nullptr, 0, 0), DICOM_SUCCESS);
  c.GetChannelSensitivity(&present, &s, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(present, 0u);
}

TEST(WaveformChannel, AnnotationsKeepWhatTheRulesKeep) {
  ZDicomWaveformChannel c;
  DICOMWAVEFORMANNOTATION a = {};
  EXPECT_EQ(c.AddAnnotation(nullptr), DICOM_ERROR_NULL_ARGUMENT);
  // A zero size is refused before the contents are looked at.
  EXPECT_EQ(c.AddAnnotation(&a), DICOM_ERROR_STRUCT_SIZE);
  a.size = sizeof a;
  EXPECT_EQ(c.AddAnnotation(&a), DICOM_ERROR_PARAMETER);  // neither text nor name
  DICOMCODESEQUENCEITEM name = Code("5.10.2.1-3", "SCPECG", "RR Interval");
  DICOMCODESEQUENCEITEM badUnits = Code("ms", "UCUM", "milliseconds");
  // The size of the nested units item is checked too.
  badUnits.size = 8;
  a.codedName = &name;
  a.measurementUnits = &badUnits;
  EXPECT_EQ(c.AddAnnotation(&a), DICOM_ERROR_STRUCT_SIZE);

  // Text wins over a coded name; numbers are kept only beside a name.
  double values[2] = {982, 990};
  uint32_t positions[2] = {10, 20};
  a.measurementUnits = nullptr;
  a.unformattedTextValue = "SINUS RHYTHM";
  a.numericValue = values;
  a.numericValueCount = 2;
  a.temporalRangeType = WAVEFORM_RANGE_SEGMENT;
  a.referencedSamplePositions = positions;
  a.referencedCount = 2;
  ASSERT_EQ(c.AddAnnotation(&a), DICOM_SUCCESS);
  a.unformattedTextValue = nullptr;
  a.temporalRangeType = 9;  // out of range: dropped with its references
  ASSERT_EQ(c.AddAnnotation(&a), DICOM_SUCCESS);
  values[0] = 0;
  ASSERT_EQ(c.GetAnnotationCount(), 2u);
  const DICOMWAVEFORMANNOTATION* text = c.GetAnnotation(0);
  EXPECT_STREQ(text->unformattedTextValue, "SINUS RHYTHM");
  // Because text won, the coded name and numbers were dropped from the first annotation.
  EXPECT_EQ(text->codedName, nullptr);
  EXPECT_EQ(text->numericValue, nullptr);
  EXPECT_EQ(text->temporalRangeType, WAVEFORM_RANGE_SEGMENT);
  EXPECT_EQ(text->referencedSamplePositions[1], 20u);
  const DICOMWAVEFORMANNOTATION* coded = c.GetAnnotation(1);
  EXPECT_STREQ(coded->codedName->codeMeaning, "RR Interval");
  ASSERT_EQ(coded->numericValueCount, 2u);
  EXPECT_EQ(coded->numericValue[0], 982);
  // The out-of-range range type became 0, and its references were dropped with it.
  EXPECT_EQ(coded->temporalRangeType, 0u);
  EXPECT_EQ(coded->referencedCount, 0u);
  EXPECT_EQ(c.GetAnnotation(2), nullptr);
  // The return is the number left, and the coded annotation moves to index 0.
  EXPECT_EQ(c.DeleteAnnotation(0), 1u);
  EXPECT_STREQ(c.GetAnnotation(0)->codedName->codeValue, "5.10.2.1-3");
}

}  // namespace
