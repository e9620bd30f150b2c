// waveform/waveform_tags.h: the tags of waveform groups, channel
// definitions, annotations and code items, shared by reading and writing.
#ifndef ZDICOM_WAVEFORM_WAVEFORM_TAGS_H
#define ZDICOM_WAVEFORM_WAVEFORM_TAGS_H

#include <cstdint>

namespace zd::waveform::tags {

// Top-level sequence with one item per multiplex group. An item's 1-based position among the items
// is the group number that annotation references carry.
inline constexpr uint32_t kWaveformSequence = 0x54000100;
// Top-level sequence of annotation items. The writer creates it when first needed and deletes it
// once it has no children left.
inline constexpr uint32_t kAnnotationSequence = 0x0040B020;
// Written as 8, 16 or 32 from the sample interpretation. A value of 8 selects OB over OW for the
// data, padding, minimum and maximum.
inline constexpr uint32_t kBitsAllocated = 0x54001004;
inline constexpr uint32_t kInterpretation = 0x54001006;
inline constexpr uint32_t kPaddingValue = 0x5400100A;
// Holds the samples of all channels interleaved, each cut to Bits Allocated.
inline constexpr uint32_t kWaveformData = 0x54001010;
inline constexpr uint32_t kOriginality = 0x003A0004;
inline constexpr uint32_t kNumberOfSamples = 0x003A0010;
inline constexpr uint32_t kSamplingFrequency = 0x003A001A;
inline constexpr uint32_t kGroupLabel = 0x003A0020;
inline constexpr uint32_t kGroupTimeOffset = 0x00181068;
inline constexpr uint32_t kTriggerTimeOffset = 0x00181069;
inline constexpr uint32_t kTriggerSamplePosition = 0x0018106E;
// Sequence with one item per channel, in channel order; omitted when the group has no channels.
inline constexpr uint32_t kChannelDefinitions = 0x003A0200;
inline constexpr uint32_t kChannelNumber = 0x003A0202;
inline constexpr uint32_t kChannelLabel = 0x003A0203;
// Multi-valued CS with one term per set status bit.
inline constexpr uint32_t kChannelStatus = 0x003A0205;
inline constexpr uint32_t kChannelSource = 0x003A0208;
inline constexpr uint32_t kSensitivity = 0x003A0210;
inline constexpr uint32_t kSensitivityUnits = 0x003A0211;
inline constexpr uint32_t kCorrectionFactor = 0x003A0212;
inline constexpr uint32_t kBaseline = 0x003A0213;
inline constexpr uint32_t kTimeSkew = 0x003A0214;
inline constexpr uint32_t kSampleSkew = 0x003A0215;
inline constexpr uint32_t kChannelOffset = 0x003A0218;
inline constexpr uint32_t kFilterLow = 0x003A0220;
inline constexpr uint32_t kFilterHigh = 0x003A0221;
inline constexpr uint32_t kNotchFrequency = 0x003A0222;
inline constexpr uint32_t kNotchBandwidth = 0x003A0223;
inline constexpr uint32_t kChannelMinimum = 0x54000110;
inline constexpr uint32_t kChannelMaximum = 0x54000112;
// US values in (group, channel) pairs; channel 0 stands for every channel of the group.
inline constexpr uint32_t kReferencedChannels = 0x0040A0B0;
// Written as ST up to 1024 characters, otherwise as UT.
inline constexpr uint32_t kText = 0x00700006;
inline constexpr uint32_t kConceptName = 0x0040A043;
inline constexpr uint32_t kConceptCode = 0x0040A168;
inline constexpr uint32_t kNumericValue = 0x0040A30A;
inline constexpr uint32_t kMeasurementUnits = 0x004008EA;
inline constexpr uint32_t kTemporalRangeType = 0x0040A130;
// Of sample positions, time offsets and date times, only the first non-null one is written, each
// with the annotation's referenced count.
inline constexpr uint32_t kSamplePositions = 0x0040A132;
inline constexpr uint32_t kTimeOffsets = 0x0040A138;
inline constexpr uint32_t kDateTimes = 0x0040A13A;
inline constexpr uint32_t kAnnotationGroupNumber = 0x0040A180;
inline constexpr uint32_t kCodeValue = 0x00080100;
inline constexpr uint32_t kCodingScheme = 0x00080102;
inline constexpr uint32_t kCodingSchemeVersion = 0x00080103;
inline constexpr uint32_t kCodeMeaning = 0x00080104;
inline constexpr uint32_t kMappingResource = 0x00080105;
inline constexpr uint32_t kContextGroupVersion = 0x00080106;
inline constexpr uint32_t kContextGroupLocalVersion = 0x00080107;
// Set to Y when a code carries a local version or an extension creator.
inline constexpr uint32_t kExtensionFlag = 0x0008010B;
inline constexpr uint32_t kExtensionCreator = 0x0008010D;
inline constexpr uint32_t kContextIdentifier = 0x0008010F;
// Written as US, so a group with more than 0xFFFF channels is refused.
inline constexpr uint32_t kNumberOfChannels = 0x003A0005;
// Written in each channel definition with the group's Bits Allocated.
inline constexpr uint32_t kBitsStored = 0x003A021A;

}  // namespace zd::waveform::tags

#endif  // ZDICOM_WAVEFORM_WAVEFORM_TAGS_H
