// Waveform groups read out of arbitrary loaded data sets: every group of the
// Waveform Sequence into a ZDicomWaveformGroup, each channel's samples,
// definition and annotations walked. A refused group must come back empty;
// a read one must hold samples for every channel it reports. The first group
// is also written back in front and deleted again.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/waveform.h>

#include <cstdint>
#include <vector>

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void Walk(ZDicomWaveformGroup& group) {
  const uint32_t samples = group.GetNumberOfSamplesPerChannel();
  int64_t sum = 0;
  for (uint32_t c = 0; c < group.GetNumberOfChannels(); ++c) {
    ZDicomWaveformChannel* channel = group.GetChannel(c);
    Require(channel != nullptr && channel->GetIndex() == c && channel->GetWaveformGroup() == &group);
    uint32_t count = 0;
    const int32_t* values = channel->GetChannelSamples(&count);
    Require(count == samples && (count == 0 || values != nullptr));
    for (uint32_t s = 0; s < count; ++s) sum += values[s];
    channel->GetChannelLabel();
    const DICOMCODESEQUENCEITEM* source = channel->GetChannelSource();
    Require(source != nullptr && source->size == sizeof *source);
    uint32_t present = 0;
    double sensitivity = 0, factor = 0, baseline = 0;
    DICOMCODESEQUENCEITEM units;
    channel->GetChannelSensitivity(&present, &sensitivity, &units, sizeof units, &factor, &baseline);
    int32_t word = 0;
    channel->GetChannelMinimumValue(&word);
    channel->GetChannelMaximumValue(&word);
    for (uint32_t a = 0; a < channel->GetAnnotationCount(); ++a) {
      const DICOMWAVEFORMANNOTATION* note = channel->GetAnnotation(a);
      Require(note != nullptr && (note->unformattedTextValue != nullptr || note->codedName != nullptr));
      for (uint32_t i = 0; i < note->numericValueCount; ++i) sum += static_cast<int64_t>(note->numericValue[i] != 0);
      for (uint32_t i = 0; i < note->referencedCount; ++i) {
        if (note->referencedSamplePositions != nullptr) sum += note->referencedSamplePositions[i];
      }
    }
  }
  group.GetMultiplexGroupLabel();
  int32_t padding = 0;
  group.GetWaveformPaddingValue(&padding);
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 24)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  ZDicomDS ds(nullptr);
  if (ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0) != DICOM_SUCCESS) return 0;
  const uint32_t groups = ds.GetWaveformGroupCount();
  ZDicomWaveformGroup group;
  for (uint32_t i = 0; i < groups && i < 16; ++i) {
    const uint16_t rc = ds.GetWaveformGroup(i, &group);
    if (rc != DICOM_SUCCESS) {
      Require(group.GetNumberOfChannels() == 0 && group.GetNumberOfSamplesPerChannel() == 0);
      continue;
    }
    Walk(group);
  }
  Require(ds.GetWaveformGroup(groups, &group) == DICOM_ERROR_PARAMETER);
  // A read group written back before the others and deleted again: the
  // annotation pairs the file holds are renumbered both ways.
  if (groups != 0 && ds.GetWaveformGroup(0, &group) == DICOM_SUCCESS &&
      ds.AddWaveformGroup(&group, 0, 0) == DICOM_SUCCESS) {
    Require(ds.GetWaveformGroupCount() == groups + 1);
    ds.DeleteWaveformGroup(0, 0);
    Require(ds.GetWaveformGroupCount() == groups);
  }
  return 0;
}
