// ZDicomDS: multiplex groups read out of the Waveform Sequence into
// ZDicomWaveformGroup, with their channel definitions and the annotations
// that name their channels.
//
// Every size that comes from the data set (samples per channel, channel
// count, annotation value counts) is checked against the bytes the values
// really hold before anything is allocated for it.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/waveform.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "waveform/waveform_data.h"
#include "waveform/waveform_tags.h"

namespace {

using namespace zd::waveform::tags;

// Equal ignoring the case of ASCII letters (the defined terms are ASCII).
bool SameLetters(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}


struct Failure {
  uint16_t code;
};

// Reads typed values of one data set and drops the value caches it filled,
// so that reading a group leaves the data set as it was.
class Reader {
 public:
  explicit Reader(ZDicomDS& ds) : ds_(ds) {}

  DICOMELEMENT* Child(DICOMELEMENT* parent, uint32_t tag) {
    for (DICOMELEMENT* e = ds_.GetChildElement(parent, true); e != nullptr; e = ds_.GetNextElement(e, true, true)) {
      if (e->tag == tag) return e;
    }
    return nullptr;
  }

  // The index-th item of a sequence.
  DICOMELEMENT* Item(DICOMELEMENT* sequence, uint32_t index) {
    if (sequence == nullptr) return nullptr;
    uint32_t i = 0;
    for (DICOMELEMENT* e = ds_.GetChildElement(sequence, true); e != nullptr; e = ds_.GetNextElement(e, true, true)) {
      if (e->tag == TAG_ITEM && i++ == index) return e;
    }
    return nullptr;
  }

  uint32_t Count(DICOMELEMENT* e) { return e != nullptr && e->length != 0 ? ds_.GetCountValue(e) : 0; }

  std::optional<std::string> Text(DICOMELEMENT* e, uint32_t index = 0) {
    if (e == nullptr) return std::nullopt;
    std::optional<std::string> out;
    if (const char* s = ds_.GetStringValue(e, index, 1)) {
      // Trailing spaces only pad a value to an even length.
      size_t n = std::strlen(s);
      while (n != 0 && s[n - 1] == ' ') --n;
      out.emplace(s, n);
    }
    ds_.FreeValue(e);
    if (!out && index == 0) out.emplace();  // present and empty
    return out;
  }

  std::optional<double> Double(DICOMELEMENT* e) {
    std::vector<double> all = Doubles(e);
    if (e == nullptr) return std::nullopt;
    return all.empty() ? 0.0 : all[0];
  }

  std::vector<double> Doubles(DICOMELEMENT* e) {
    std::vector<double> out;
    const uint32_t n = Count(e);
    if (n == 0) return out;
    if (const double* p = ds_.GetDoubleValue(e, 0, n)) out.assign(p, p + n);
    ds_.FreeValue(e);
    return out;
  }

  std::optional<int32_t> Long(DICOMELEMENT* e) {
    if (e == nullptr) return std::nullopt;
    int32_t v = 0;
    if (Count(e) != 0) {
      if (const int32_t* p = ds_.GetLongValue(e, 0, 1)) v = *p;
      ds_.FreeValue(e);
    }
    return v;
  }

  std::vector<uint32_t> Longs(DICOMELEMENT* e) {
    std::vector<uint32_t> out;
    const uint32_t n = Count(e);
    if (n == 0) return out;
    if (const int32_t* p = ds_.GetLongValue(e, 0, n)) {
      out.resize(n);
      for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(p[i]);
    }
    ds_.FreeValue(e);
    return out;
  }

  std::vector<uint16_t> Shorts(DICOMELEMENT* e) {
    std::vector<uint16_t> out;
    const uint32_t n = Count(e);
    if (n == 0) return out;
    if (const int16_t* p = ds_.GetShortValue(e, 0, n)) {
      out.resize(n);
      for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(p[i]);
    }
    ds_.FreeValue(e);
    return out;
  }

  std::vector<VALUEDATETIME> DateTimes(DICOMELEMENT* e) {
    std::vector<VALUEDATETIME> out;
    const uint32_t n = Count(e);
    if (n == 0) return out;
    if (const VALUEDATETIME* p = ds_.GetDateTimeValue(e, 0, n)) out.assign(p, p + n);
    ds_.FreeValue(e);
    return out;
  }

  // A 16-bit word of OW (host order) or the byte of OB, as a raw value.
  std::optional<uint32_t> Word(DICOMELEMENT* e) {
    if (e == nullptr) return std::nullopt;
    if (e->vr == VR_OB) {
      uint8_t b = 0;
      if (e->length >= 1) ds_.GetBinaryValue(e, &b, 0, 1);
      return b;
    }
    uint16_t w = 0;
    if (e->length >= 2) ds_.GetBinaryValue(e, &w, 0, 2);
    return w;
  }

 private:
  ZDicomDS& ds_;
};

// A code item read from an item of the data set.
void ReadCode(Reader& r, DICOMELEMENT* from, zd::waveform::CodeItemCopy& out) {
  static constexpr uint32_t kTags[7] = {kCodeValue, kCodingScheme, kCodingSchemeVersion, kCodeMeaning,
                                        kContextIdentifier, kMappingResource, kExtensionCreator};
  // The local version and its creator only mean something in an extended group.
  std::optional<std::string> extended = r.Text(r.Child(from, kExtensionFlag));
  const bool isExtended = extended && !SameLetters(*extended, "N");
  std::optional<std::string> strings[7];
  for (int i = 0; i < 7; ++i) {
    if (kTags[i] == kExtensionCreator && !isExtended) continue;
    strings[i] = r.Text(r.Child(from, kTags[i]));
  }
  std::optional<VALUEDATETIME> version, localVersion;
  std::vector<VALUEDATETIME> v = r.DateTimes(r.Child(from, kContextGroupVersion));
  if (!v.empty()) version = v[0];
  if (isExtended) {
    v = r.DateTimes(r.Child(from, kContextGroupLocalVersion));
    if (!v.empty()) localVersion = v[0];
  }
  out.Take(strings, version, localVersion);
}

uint16_t InterpretationCode(const std::optional<std::string>& term, bool* refused) {
  *refused = false;
  if (!term) return WAVEFORM_SS;
  static const char* const kTerms[] = {"SS", "US", "SB", "UB", "MB", "AB", "SL", "UL"};
  for (uint16_t i = 0; i < 8; ++i) {
    if (*term == kTerms[i]) return i;
  }
  // 64-bit and floating point samples do not fit the 32-bit sample array.
  for (const char* wide : {"SV", "UV", "FL", "FD"}) {
    if (*term == wide) *refused = true;
  }
  return WAVEFORM_SS;
}

uint16_t StatusFlags(Reader& r, DICOMELEMENT* e) {
  static const char* const kTerms[] = {"OK", "TEST DATA", "DISCONNECTED", "QUESTIONABLE",
                                       "INVALID", "UNCALIBRATED", "UNZEROED"};
  uint16_t flags = 0;
  const uint32_t n = r.Count(e);
  for (uint32_t i = 0; i < n; ++i) {
    std::optional<std::string> term = r.Text(e, i);
    if (!term) continue;
    for (uint16_t f = 0; f < 7; ++f) {
      if (SameLetters(*term, kTerms[f])) flags |= static_cast<uint16_t>(1u << f);
    }
  }
  return flags;
}

uint32_t RangeType(const std::optional<std::string>& term) {
  if (!term) return WAVEFORM_RANGE_NONE;
  static const char* const kTerms[] = {"POINT", "MULTIPOINT", "SEGMENT", "MULTISEGMENT", "BEGIN", "END"};
  for (uint32_t i = 0; i < 6; ++i) {
    if (*term == kTerms[i]) return i + 1;
  }
  return WAVEFORM_RANGE_NONE;
}

// Channel c's values out of interleaved ones of type Word, widened as
// Widen does for their width: one loop per width and interpretation, so
// that nothing is decided per sample.
template <typename Word, typename Widening>
void Pick(const uint8_t* raw, uint64_t stride, uint64_t c, uint64_t count, int32_t* out, Widening widen) {
  const uint8_t* p = raw + c * sizeof(Word);
  const uint64_t step = stride * sizeof(Word);
  for (uint64_t s = 0; s < count; ++s, p += step) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    out[s] = widen(w);
  }
}

void Check(uint16_t code) {
  if (code != DICOM_SUCCESS) throw Failure{code};
}

// `scratch` is the channel's own, where its label is kept whole.
void ReadChannel(Reader& r, DICOMELEMENT* def, ZDicomWaveformChannel* channel, ZDicomDS* scratch,
                 uint16_t interpretation) {
  if (std::optional<std::string> label = r.Text(r.Child(def, kChannelLabel))) {
    if (!zd::waveform::StoreText(scratch, kChannelLabel, VR_SH, label->c_str())) {
      throw Failure{DICOM_ERROR_MEMORY};
    }
  }
  if (DICOMELEMENT* source = r.Item(r.Child(def, kChannelSource), 0)) {
    zd::waveform::CodeItemCopy item;
    ReadCode(r, source, item);
    Check(channel->SetChannelSource(&item.item));
  }
  if (std::optional<double> skew = r.Double(r.Child(def, kTimeSkew))) channel->SetChannelTimeSkew(*skew);
  if (std::optional<double> skew = r.Double(r.Child(def, kSampleSkew))) channel->SetChannelSampleSkew(*skew);
  if (std::optional<int32_t> number = r.Long(r.Child(def, kChannelNumber))) channel->SetChannelNumber(1, *number);
  struct {
    uint32_t tag;
    uint32_t (ZDicomWaveformChannel::*set)(uint32_t, double);
  } const kDoubles[] = {
      {kChannelOffset, &ZDicomWaveformChannel::SetChannelOffset},
      {kFilterLow, &ZDicomWaveformChannel::SetFilterLowFrequency},
      {kFilterHigh, &ZDicomWaveformChannel::SetFilterHighFrequency},
      {kNotchFrequency, &ZDicomWaveformChannel::SetNotchFilterFrequency},
      {kNotchBandwidth, &ZDicomWaveformChannel::SetNotchFilterBandwidth},
  };
  for (const auto& d : kDoubles) {
    if (std::optional<double> v = r.Double(r.Child(def, d.tag))) (channel->*d.set)(1, *v);
  }
  if (DICOMELEMENT* e = r.Child(def, kChannelMinimum)) {
    const uint32_t bits = e->vr == VR_OB ? 8 : 16;
    channel->SetChannelMinimumValue(1, zd::waveform::Widen(interpretation, *r.Word(e), bits));
  }
  if (DICOMELEMENT* e = r.Child(def, kChannelMaximum)) {
    const uint32_t bits = e->vr == VR_OB ? 8 : 16;
    channel->SetChannelMaximumValue(1, zd::waveform::Widen(interpretation, *r.Word(e), bits));
  }
  if (DICOMELEMENT* e = r.Child(def, kChannelStatus)) channel->SetChannelStatus(StatusFlags(r, e));
  if (std::optional<double> sensitivity = r.Double(r.Child(def, kSensitivity))) {
    zd::waveform::CodeItemCopy units;
    if (DICOMELEMENT* item = r.Item(r.Child(def, kSensitivityUnits), 0)) ReadCode(r, item, units);
    const double factor = r.Double(r.Child(def, kCorrectionFactor)).value_or(1.0);
    const double baseline = r.Double(r.Child(def, kBaseline)).value_or(0.0);
    Check(channel->SetChannelSensitivity(1, *sensitivity, &units.item, factor, baseline));
  }
}

// The annotation of one item of the Waveform Annotation Sequence.
struct AnnotationSource {
  std::optional<std::string> text;
  zd::waveform::CodeItemCopy name, value, units;
  std::vector<double> numbers;
  std::vector<uint32_t> positions;
  std::vector<double> offsets;
  std::vector<VALUEDATETIME> dateTimes;
  uint16_t groupNumber = 0;
  DICOMWAVEFORMANNOTATION record{};

  void Read(Reader& r, DICOMELEMENT* item) {
    record.size = sizeof record;
    text = r.Text(r.Child(item, kText));
    if (text) record.unformattedTextValue = text->c_str();
    if (DICOMELEMENT* code = r.Item(r.Child(item, kConceptName), 0)) {
      ReadCode(r, code, name);
      record.codedName = &name.item;
    }
    if (DICOMELEMENT* code = r.Item(r.Child(item, kConceptCode), 0)) {
      ReadCode(r, code, value);
      record.codedValue = &value.item;
    }
    if (DICOMELEMENT* code = r.Item(r.Child(item, kMeasurementUnits), 0)) {
      ReadCode(r, code, units);
      record.measurementUnits = &units.item;
    }
    numbers = r.Doubles(r.Child(item, kNumericValue));
    if (!numbers.empty()) {
      record.numericValue = numbers.data();
      record.numericValueCount = static_cast<uint32_t>(numbers.size());
    }
    record.temporalRangeType = RangeType(r.Text(r.Child(item, kTemporalRangeType)));
    positions = r.Longs(r.Child(item, kSamplePositions));
    offsets = r.Doubles(r.Child(item, kTimeOffsets));
    dateTimes = r.DateTimes(r.Child(item, kDateTimes));
    if (!positions.empty()) {
      record.referencedSamplePositions = positions.data();
      record.referencedCount = static_cast<uint32_t>(positions.size());
    } else if (!offsets.empty()) {
      record.referencedTimeOffsets = offsets.data();
      record.referencedCount = static_cast<uint32_t>(offsets.size());
    } else if (!dateTimes.empty()) {
      record.referencedDateTime = dateTimes.data();
      record.referencedCount = static_cast<uint32_t>(dateTimes.size());
    }
    std::vector<uint16_t> group = r.Shorts(r.Child(item, kAnnotationGroupNumber));
    if (!group.empty()) {
      groupNumber = group[0];
      record.annotationGroupNumber = &groupNumber;
    }
  }
};

// Each item naming this group becomes one shared copy: held by the group
// when it names channel 0 (every channel), else by each channel it names.
void ReadAnnotations(ZDicomDS& ds, Reader& r, uint32_t groupIndex, ZDicomWaveformGroup* group,
                     const std::vector<ZDicomWaveformChannel*>& channels) {
  DICOMELEMENT* sequence = ds.FindFirstElement(nullptr, kAnnotationSequence, false);
  if (sequence == nullptr) return;
  for (DICOMELEMENT* item = ds.GetChildElement(sequence, true); item != nullptr;
       item = ds.GetNextElement(item, true, true)) {
    if (item->tag != TAG_ITEM) continue;
    std::vector<uint16_t> pairs = r.Shorts(r.Child(item, kReferencedChannels));
    // An odd count leaves the pairs ambiguous: such an item names no channel.
    if (pairs.empty() || pairs.size() % 2 != 0) continue;
    std::vector<uint32_t> named;
    bool every = false;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i] != groupIndex + 1) continue;
      const uint32_t channel = pairs[i + 1];
      if (channel == 0) every = true;
      if (channel != 0 && channel <= channels.size()) named.push_back(channel - 1);
    }
    if (!every && named.empty()) continue;
    AnnotationSource annotation;
    annotation.Read(r, item);
    if (every) {
      const uint16_t rc = group->AddAnnotation(&annotation.record);
      // An item with neither text nor a coded name carries nothing to keep.
      if (rc != DICOM_ERROR_PARAMETER) Check(rc);
      continue;
    }
    std::shared_ptr<zd::waveform::AnnotationCopy> copy;
    const uint16_t rc = zd::waveform::CopyAnnotation(&annotation.record, &copy);
    if (rc == DICOM_ERROR_PARAMETER) continue;
    Check(rc);
    zd::waveform::Access::Order(group, copy.get());
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    for (uint32_t c : named) zd::waveform::Access::Attach(channels[c], copy);
  }
}

}  // namespace

uint32_t ZDicomDS::GetWaveformGroupCount() {
  DICOMELEMENT* sequence = FindFirstElement(nullptr, kWaveformSequence, false);
  if (sequence == nullptr) return 0;
  uint32_t n = 0;
  for (DICOMELEMENT* e = GetChildElement(sequence, true); e != nullptr; e = GetNextElement(e, true, true)) {
    if (e->tag == TAG_ITEM) ++n;
  }
  return n;
}

uint16_t ZDicomDS::GetWaveformGroup(uint32_t index, ZDicomWaveformGroup* group) {
  if (group == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  group->Reset();
  Reader r(*this);
  DICOMELEMENT* item = r.Item(FindFirstElement(nullptr, kWaveformSequence, false), index);
  if (item == nullptr) return DICOM_ERROR_PARAMETER;
  try {
    bool refused = false;
    const uint16_t interpretation = InterpretationCode(r.Text(r.Child(item, kInterpretation)), &refused);
    if (refused) throw Failure{DICOM_ERROR_FORMAT};
    group->sampleInterpretation_ = interpretation;
    group->samplingFrequency_ = r.Double(r.Child(item, kSamplingFrequency)).value_or(0.0);
    const uint32_t samples = static_cast<uint32_t>(r.Long(r.Child(item, kNumberOfSamples)).value_or(0));

    // The bytes of one sample: Waveform Bits Allocated when it says, else
    // what the VR holds (words of OW, bytes of OB).
    DICOMELEMENT* data = r.Child(item, kWaveformData);
    if (data != nullptr && data->vr != VR_OW && data->vr != VR_OB) data = nullptr;
    if (data != nullptr && data->length == UNDEFINED_LENGTH) throw Failure{DICOM_ERROR_BAD_DATA};
    uint32_t unit = data != nullptr && data->vr == VR_OW ? 2 : 1;
    std::vector<uint16_t> bits = r.Shorts(r.Child(item, kBitsAllocated));
    if (!bits.empty() && data != nullptr) {
      if (bits[0] == 8 || bits[0] == 16 || bits[0] == 32) {
        unit = bits[0] / 8u;
      } else {
        throw Failure{DICOM_ERROR_FORMAT};
      }
    }
    if ((interpretation == WAVEFORM_SL || interpretation == WAVEFORM_UL) && unit != 4) {
      throw Failure{DICOM_ERROR_FORMAT};
    }

    std::vector<DICOMELEMENT*> definitions;
    if (DICOMELEMENT* sequence = r.Child(item, kChannelDefinitions)) {
      for (DICOMELEMENT* e = GetChildElement(sequence, true); e != nullptr; e = GetNextElement(e, true, true)) {
        if (e->tag == TAG_ITEM) definitions.push_back(e);
      }
    }
    const uint64_t channels = definitions.size();

    // Interleaved: sample s of channel c at s × stride + c. Data shorter
    // than that for every declared channel is refused before anything is
    // allocated for it.
    const uint64_t values = data != nullptr ? data->length / unit : 0;
    const uint32_t perChannel = data != nullptr ? samples : 0;
    uint64_t stride = 0;
    if (perChannel != 0) {
      stride = values / perChannel;
      if (stride < channels || stride == 0) throw Failure{DICOM_ERROR_BAD_DATA};
    }
    group->samplesPerChannel_ = channels != 0 ? perChannel : 0;
    std::vector<ZDicomWaveformChannel*> list;
    if (!zd::waveform::Access::AppendChannels(group, channels, &list)) throw Failure{DICOM_ERROR_MEMORY};
    if (perChannel != 0 && channels != 0) {
      const uint64_t bytes = stride * perChannel * unit;  // at most data->length
      std::vector<uint8_t> raw;
      raw.resize(bytes);
      if (!GetBinaryValue(data, raw.data(), 0, static_cast<uint32_t>(bytes))) throw Failure{DICOM_ERROR_READ};
      // The value came in host order as 16-bit words when its VR is OW;
      // bytes and 32-bit samples are put back in stored order.
      const bool littleStored = IsStoredLittleEndian(data);
      if (data->vr == VR_OW && unit == 1 && !littleStored) {
        for (uint64_t i = 0; i + 1 < bytes; i += 2) std::swap(raw[i], raw[i + 1]);
      }
      // Words in OB bytes come as stored; make them host (little endian) order.
      if (data->vr == VR_OB && unit == 2 && !littleStored) {
        for (uint64_t i = 0; i + 1 < bytes; i += 2) std::swap(raw[i], raw[i + 1]);
      }
      for (uint64_t c = 0; c < channels; ++c) {
        int32_t* out = list[c]->samples_;
        if (unit == 1) {
          if (interpretation == WAVEFORM_SS || interpretation == WAVEFORM_SB || interpretation == WAVEFORM_SL) {
            Pick<uint8_t>(raw.data(), stride, c, perChannel, out, [](uint8_t b) { return int32_t{static_cast<int8_t>(b)}; });
          } else {
            Pick<uint8_t>(raw.data(), stride, c, perChannel, out, [](uint8_t b) { return int32_t{b}; });
          }
          continue;
        }
        if (unit == 2) {
          if (interpretation == WAVEFORM_SS || interpretation == WAVEFORM_SL) {
            Pick<uint16_t>(raw.data(), stride, c, perChannel, out, [](uint16_t w) { return int32_t{static_cast<int16_t>(w)}; });
          } else if (interpretation == WAVEFORM_US || interpretation == WAVEFORM_UL) {
            Pick<uint16_t>(raw.data(), stride, c, perChannel, out, [](uint16_t w) { return int32_t{w}; });
          } else if (interpretation == WAVEFORM_SB) {
            Pick<uint16_t>(raw.data(), stride, c, perChannel, out, [](uint16_t w) { return int32_t{static_cast<int8_t>(w)}; });
          } else {
            Pick<uint16_t>(raw.data(), stride, c, perChannel, out, [](uint16_t w) { return int32_t{w & 0xFF}; });
          }
          continue;
        }
        for (uint64_t s = 0; s < perChannel; ++s) {
          const uint8_t* p = raw.data() + (s * stride + c) * unit;
          uint32_t v;
          if (data->vr == VR_OW) {
            // OW is 16-bit words in either byte order (each word swapped on
            // its own, as DCMTK converts it): the low word comes first.
            uint16_t w[2];
            std::memcpy(w, p, 4);
            v = uint32_t{w[1]} << 16 | w[0];
          } else {
            v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
            if (!littleStored) v = __builtin_bswap32(v);
          }
          // The sample array is signed 32-bit: larger UL values do not fit.
          if (interpretation == WAVEFORM_UL && v > 0x7FFFFFFFu) throw Failure{DICOM_ERROR_FORMAT};
          out[s] = zd::waveform::Widen(interpretation, v, 32);
        }
      }
    }

    for (uint64_t c = 0; c < channels; ++c) {
      ReadChannel(r, definitions[c], list[c], list[c]->Scratch(), interpretation);
    }
    ReadAnnotations(*this, r, index, group, list);

    if (std::optional<double> v = r.Double(r.Child(item, kGroupTimeOffset))) group->SetMultiplexGroupTimeOffset(1, *v);
    if (std::optional<double> v = r.Double(r.Child(item, kTriggerTimeOffset))) group->SetTriggerTimeOffset(1, *v);
    if (std::optional<int32_t> v = r.Long(r.Child(item, kTriggerSamplePosition))) {
      group->SetTriggerSamplePosition(1, static_cast<uint32_t>(*v));
    }
    std::optional<std::string> originality = r.Text(r.Child(item, kOriginality));
    group->SetWaveformOriginality(originality && *originality == "DERIVED" ? WAVEFORM_DERIVED : WAVEFORM_ORIGINAL);
    if (std::optional<std::string> label = r.Text(r.Child(item, kGroupLabel))) {
      if (!zd::waveform::StoreText(group->Scratch(), kGroupLabel, VR_SH, label->c_str())) {
        throw Failure{DICOM_ERROR_MEMORY};
      }
    }
    if (DICOMELEMENT* e = r.Child(item, kPaddingValue)) {
      const uint32_t bits = e->vr == VR_OB ? 8 : 16;
      group->SetWaveformPaddingValue(1, zd::waveform::Widen(interpretation, *r.Word(e), bits));
    }
  } catch (const Failure& f) {
    group->Reset();
    return f.code;
  } catch (const std::bad_alloc&) {
    group->Reset();
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}
