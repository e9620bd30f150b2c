// ZDicomDS: multiplex groups written into the Waveform Sequence (samples
// interleaved, channel definitions, annotations naming their channels) and
// deleted from it with the annotation pairs that named them.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/waveform.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "waveform/waveform_data.h"
#include "waveform/waveform_tags.h"

namespace {

using namespace zd::waveform::tags;

// Insertion index the Writer passes for every element and item it adds; only the group item in
// AddWaveformGroup gets the caller's index instead.
constexpr uint32_t kAppend = 0xFFFFFFFFu;

// Thrown by the Writer on any refusal and caught by the catch-all in AddWaveformGroup, which then
// removes the partly built group.
struct Failure {};

// Inserts elements under one parent (null: the top level); any refusal
// throws, so that the caller removes the whole half-built item.
class Writer {
 public:
  explicit Writer(ZDicomDS& ds) : ds_(ds) {}

  // The second InsertElement argument is true exactly when a parent is given, so a null parent
  // adds the element at the top level.
  DICOMELEMENT* Element(DICOMELEMENT* parent, uint32_t tag, uint16_t vr, bool sequence = false) {
    DICOMELEMENT* e = ds_.InsertElement(parent, parent != nullptr, tag, vr, sequence, kAppend);
    if (e == nullptr) throw Failure{};
    return e;
  }
  DICOMELEMENT* Item(DICOMELEMENT* sequence) {
    // Adds an item element with VR 0 under the given sequence; a null result throws like any other
    // refusal.
    DICOMELEMENT* e = ds_.InsertElement(sequence, true, TAG_ITEM, 0, true, kAppend);
    if (e == nullptr) throw Failure{};
    return e;
  }
  // count lets one buffer carry several values, as the channel status does with its NUL-separated
  // terms.
  void Text(DICOMELEMENT* parent, uint32_t tag, uint16_t vr, const char* text, uint32_t count = 1) {
    Ok(ds_.SetStringValue(Element(parent, tag, vr), text, count));
  }
  void Double(DICOMELEMENT* parent, uint32_t tag, const double* values, uint32_t count) {
    Ok(ds_.SetDoubleValue(Element(parent, tag, VR_DS), values, count));
  }
  void Long(DICOMELEMENT* parent, uint32_t tag, uint16_t vr, const uint32_t* values, uint32_t count) {
    // Unsigned values are passed bit for bit as signed, so a sample position above 0x7FFFFFFF
    // keeps its bits.
    Ok(ds_.SetLongValue(Element(parent, tag, vr), reinterpret_cast<const int32_t*>(values), count));
  }
  void Short(DICOMELEMENT* parent, uint32_t tag, const uint16_t* values, uint32_t count) {
    // Same bit-for-bit reinterpretation as Long, for US values above 0x7FFF.
    Ok(ds_.SetShortValue(Element(parent, tag, VR_US), reinterpret_cast<const int16_t*>(values), count));
  }
  void DateTime(DICOMELEMENT* parent, uint32_t tag, const VALUEDATETIME* values, uint32_t count) {
    Ok(ds_.SetDateTimeValue(Element(parent, tag, VR_DT), values, count));
  }
  // A 16-bit word as OW, or its low byte as OB.
  void Word(DICOMELEMENT* parent, uint32_t tag, bool bytes, int32_t value) {
    // The value is cut to the chosen width: -1 becomes 0xFF as OB or 0xFFFF as OW.
    if (bytes) {
      const uint8_t b = static_cast<uint8_t>(value);
      Ok(ds_.SetBinaryValue(Element(parent, tag, VR_OB), &b, 1));
    } else {
      const uint16_t w = static_cast<uint16_t>(value);
      Ok(ds_.SetShortValue(Element(parent, tag, VR_OW), reinterpret_cast<const int16_t*>(&w), 1));
    }
  }

  // A sequence of one code item. The local version and its creator are only
  // read back from an extended group, so their presence marks it extended.
  void Code(DICOMELEMENT* parent, uint32_t tag, const DICOMCODESEQUENCEITEM& code) {
    // Each call makes a new sequence that holds exactly one item.
    DICOMELEMENT* item = Item(Element(parent, tag, VR_SQ, true));
    const struct {
      uint32_t tag;
      uint16_t vr;
      const char* text;
    } kStrings[] = {
        {kCodeMeaning, VR_LO, code.codeMeaning},
        {kCodeValue, VR_SH, code.codeValue},
        {kCodingScheme, VR_SH, code.codingSchemeDesignator},
        {kCodingSchemeVersion, VR_SH, code.codingSchemeVersion},
        {kContextIdentifier, VR_CS, code.contextIdentifier},
        {kMappingResource, VR_CS, code.mappingResource},
        {kExtensionCreator, VR_UI, code.contextGroupExtensionCreatorUID},
    };
    // Null strings are skipped, so a code with every field null still gets its sequence and an
    // item with no elements.
    for (const auto& s : kStrings) {
      if (s.text != nullptr) Text(item, s.tag, s.vr, s.text);
    }
    // Dates follow the strings and the flag comes last, all appended in this order.
    if (code.contextGroupLocalVersion != nullptr) DateTime(item, kContextGroupLocalVersion, code.contextGroupLocalVersion, 1);
    if (code.contextGroupVersion != nullptr) DateTime(item, kContextGroupVersion, code.contextGroupVersion, 1);
    if (code.contextGroupLocalVersion != nullptr || code.contextGroupExtensionCreatorUID != nullptr) {
      Text(item, kExtensionFlag, VR_CS, "Y");
    }
  }

 private:
  // Setter calls report zero on refusal, and any such result aborts the whole group.
  static void Ok(uint32_t result) {
    if (result == 0) throw Failure{};
  }
  ZDicomDS& ds_;
};

// Indexed by the interpretation value; AddWaveformGroup falls back to the first term for values of
// 8 or more.
const char* const kInterpretationTerms[] = {"SS", "US", "SB", "UB", "MB", "AB", "SL", "UL"};
// Term f names bit f of the channel status; higher bits have no term and are never written.
const char* const kStatusTerms[] = {"OK", "TEST DATA", "DISCONNECTED", "QUESTIONABLE",
                                    "INVALID", "UNCALIBRATED", "UNZEROED"};
// Temporal range types 1 to 6 pick entries 0 to 5.
const char* const kRangeTerms[] = {"POINT", "MULTIPOINT", "SEGMENT", "MULTISEGMENT", "BEGIN", "END"};

// Bits per sample: SS and US take 16, SL and UL take 32, and every other value, unknown ones
// included, takes 8.
uint32_t BitsAllocated(uint16_t interpretation) {
  switch (interpretation) {
    case WAVEFORM_SS:
    case WAVEFORM_US:
      return 16;
    case WAVEFORM_SL:
    case WAVEFORM_UL:
      return 32;
    default:
      return 8;
  }
}

// Fills one channel definition item. bits is the group's Bits Allocated; it is written here as
// Bits Stored and also chooses OB or OW for the minimum and maximum.
void WriteChannel(Writer& w, DICOMELEMENT* def, ZDicomWaveformChannel* channel, uint32_t bits) {
  double d = 0;
  int32_t n = 0;
  if (const char* label = channel->GetChannelLabel()) w.Text(def, kChannelLabel, VR_SH, label);
  if (channel->GetChannelNumber(&n)) {
    const uint32_t v = static_cast<uint32_t>(n);
    w.Long(def, kChannelNumber, VR_IS, &v, 1);
  }
  // d is reused by every optional getter, and a value is written only when its getter reports one.
  if (channel->GetChannelTimeSkew(&d)) w.Double(def, kTimeSkew, &d, 1);
  if (channel->GetChannelSampleSkew(&d)) w.Double(def, kSampleSkew, &d, 1);
  const struct {
    uint32_t tag;
    uint32_t (ZDicomWaveformChannel::*get)(double*);
  } kDoubles[] = {
      {kChannelOffset, &ZDicomWaveformChannel::GetChannelOffset},
      {kFilterLow, &ZDicomWaveformChannel::GetFilterLowFrequency},
      {kFilterHigh, &ZDicomWaveformChannel::GetFilterHighFrequency},
      {kNotchFrequency, &ZDicomWaveformChannel::GetNotchFilterFrequency},
      {kNotchBandwidth, &ZDicomWaveformChannel::GetNotchFilterBandwidth},
  };
  for (const auto& k : kDoubles) {
    if ((channel->*k.get)(&d)) w.Double(def, k.tag, &d, 1);
  }
  const uint16_t stored = static_cast<uint16_t>(bits);
  w.Short(def, kBitsStored, &stored, 1);

  const DICOMCODESEQUENCEITEM* source = channel->GetChannelSource();
  // A source with neither a code value nor a code meaning is left out.
  if (source != nullptr && (source->codeValue != nullptr || source->codeMeaning != nullptr)) {
    w.Code(def, kChannelSource, *source);
  }
  if (const uint16_t status = channel->GetChannelStatus()) {
    std::string terms;
    uint32_t count = 0;
    // Example: status 5 has bits 0 and 2 set, so it gives OK and DISCONNECTED, each followed by a
    // NUL, with count 2.
    for (uint16_t f = 0; f < 7; ++f) {
      if (status & (1u << f)) {
        terms.append(kStatusTerms[f]).push_back('\0');
        ++count;
      }
    }
    // std::string keeps the embedded NULs, so c_str points at all count terms back to back.
    if (count != 0) w.Text(def, kChannelStatus, VR_CS, terms.c_str(), count);
  }
  uint32_t present = 0;
  // These initial values are what gets written for any output the getter does not fill; units.size
  // tells the getter the size of the structure.
  double sensitivity = 0, factor = 1, baseline = 0;
  DICOMCODESEQUENCEITEM units{};
  units.size = sizeof units;
  channel->GetChannelSensitivity(&present, &sensitivity, &units, sizeof units, &factor, &baseline);
  // Sensitivity, its units, the correction factor and the baseline are written together or not at
  // all. The units sequence is written even if every code field is null.
  if (present) {
    w.Double(def, kSensitivity, &sensitivity, 1);
    w.Code(def, kSensitivityUnits, units);
    w.Double(def, kCorrectionFactor, &factor, 1);
    w.Double(def, kBaseline, &baseline, 1);
  }
  // n, reused from the channel number, now holds the minimum and then the maximum.
  if (channel->GetChannelMinimumValue(&n)) w.Word(def, kChannelMinimum, bits == 8, n);
  if (channel->GetChannelMaximumValue(&n)) w.Word(def, kChannelMaximum, bits == 8, n);
}

// `pairs`: the (group, channel) numbers of Referenced Waveform Channels.
void WriteAnnotation(Writer& w, DICOMELEMENT* sequence, const DICOMWAVEFORMANNOTATION& a,
                     const std::vector<uint16_t>& pairs) {
  DICOMELEMENT* item = w.Item(sequence);
  // Pairs are written as given: {2, 1, 2, 3} for channels 1 and 3 of group 2, or {2, 0} for all of
  // its channels.
  w.Short(item, kReferencedChannels, pairs.data(), static_cast<uint32_t>(pairs.size()));
  if (a.unformattedTextValue != nullptr) {
    // ST, the element's VR, holds 1024 characters; a longer text is kept
    // whole as UT rather than cut.
    const bool fits = std::strlen(a.unformattedTextValue) <= 1024;
    w.Text(item, kText, fits ? VR_ST : VR_UT, a.unformattedTextValue);
  }
  if (a.codedName != nullptr) w.Code(item, kConceptName, *a.codedName);
  if (a.codedValue != nullptr) w.Code(item, kConceptCode, *a.codedValue);
  if (a.numericValue != nullptr && a.numericValueCount != 0) {
    w.Double(item, kNumericValue, a.numericValue, a.numericValueCount);
  }
  if (a.measurementUnits != nullptr) w.Code(item, kMeasurementUnits, *a.measurementUnits);
  // The range type needs a non-zero count. Without one, or with a type outside 1 to 6, no temporal
  // elements are written.
  if (a.temporalRangeType >= 1 && a.temporalRangeType <= 6 && a.referencedCount != 0) {
    w.Text(item, kTemporalRangeType, VR_CS, kRangeTerms[a.temporalRangeType - 1]);
    // Only the first non-null of the three reference arrays is written; if all are null, the item
    // keeps just the range type.
    if (a.referencedSamplePositions != nullptr) {
      w.Long(item, kSamplePositions, VR_UL, a.referencedSamplePositions, a.referencedCount);
    } else if (a.referencedTimeOffsets != nullptr) {
      w.Double(item, kTimeOffsets, a.referencedTimeOffsets, a.referencedCount);
    } else if (a.referencedDateTime != nullptr) {
      w.DateTime(item, kDateTimes, a.referencedDateTime, a.referencedCount);
    }
  }
  if (a.annotationGroupNumber != nullptr) w.Short(item, kAnnotationGroupNumber, a.annotationGroupNumber, 1);
}

// One item per annotation, in the group's order: channel 0 for those of
// every channel, else the number of each channel sharing it.
std::vector<std::pair<const zd::waveform::AnnotationCopy*, std::vector<uint16_t>>> AnnotationItems(
    ZDicomWaveformGroup* group, uint16_t groupNumber) {
  using zd::waveform::Access;
  // Keyed by each copy's order, so the items come out sorted by it. Copies that share an order
  // merge into one item, and their pairs accumulate.
  std::map<uint64_t, std::pair<const zd::waveform::AnnotationCopy*, std::vector<uint16_t>>> items;
  if (const zd::waveform::AnnotationList* every = Access::Every(group)) {
    // An every-channel annotation starts its pairs as (groupNumber, 0).
    for (const auto& copy : *every) items[copy->order] = {copy.get(), {groupNumber, 0}};
  }
  const uint32_t channels = group->GetNumberOfChannels();
  ZDicomWaveformChannel* channel = group->GetChannel(0);
  // Channels are walked with Access::Next from channel 0 rather than by calling GetChannel on each
  // step; channel c is numbered c + 1 in the pairs.
  for (uint32_t c = 0; c < channels; ++c, channel = Access::Next(channel)) {
    if (const zd::waveform::AnnotationList* own = Access::Own(channel)) {
      for (const auto& copy : *own) {
        auto& entry = items[copy->order];
        entry.first = copy.get();
        entry.second.push_back(groupNumber);
        entry.second.push_back(static_cast<uint16_t>(c + 1));
      }
    }
  }
  std::vector<std::pair<const zd::waveform::AnnotationCopy*, std::vector<uint16_t>>> out;
  // Only each annotation and its pairs are passed on; the order keys are dropped.
  for (auto& [order, entry] : items) out.push_back(std::move(entry));
  return out;
}

// Group numbers of Referenced Waveform Channels are positions in the
// Waveform Sequence: when groups come and go, the annotation items (but
// those in `skip`) follow. Pairs naming group `gone` (0: none) are dropped,
// an item left without pairs deleted, and group numbers from `from` on moved
// by `delta`. An item with an odd count names nothing for sure and stays.
uint16_t Renumber(ZDicomDS& ds, uint32_t gone, uint32_t from, int delta, const std::vector<DICOMELEMENT*>& skip) {
  // Without an annotation sequence there is nothing to renumber.
  DICOMELEMENT* annotations = ds.FindFirstElement(nullptr, kAnnotationSequence, false);
  if (annotations == nullptr) return DICOM_SUCCESS;
  std::vector<DICOMELEMENT*> emptied;
  for (DICOMELEMENT* e = ds.GetChildElement(annotations, true); e != nullptr; e = ds.GetNextElement(e, true, true)) {
    // Items in skip were just written with their final numbers and must not be shifted a second
    // time.
    if (e->tag != TAG_ITEM || std::find(skip.begin(), skip.end(), e) != skip.end()) continue;
    DICOMELEMENT* refs = nullptr;
    // If an item holds several Referenced Channels elements, the last one is used.
    for (DICOMELEMENT* c = ds.GetChildElement(e, true); c != nullptr; c = ds.GetNextElement(c, true, true)) {
      if (c->tag == kReferencedChannels) refs = c;
    }
    const uint32_t n = refs != nullptr && refs->length != 0 ? ds.GetCountValue(refs) : 0;
    // Missing, empty or odd-length references are left untouched.
    if (n == 0 || n % 2 != 0) continue;
    const int16_t* p = ds.GetShortValue(refs, 0, n);
    if (p == nullptr) continue;
    std::vector<uint16_t> kept;
    bool changed = false;
    // Each pair is rebuilt: dropped if its group is gone, shifted if its group is at or past from,
    // and otherwise copied.
    for (uint32_t k = 0; k + 1 < n; k += 2) {
      uint32_t group = static_cast<uint16_t>(p[k]);
      if (group == gone) {
        changed = true;
        continue;
      }
      if (group >= from) {
        // Example: deleting group 2 (gone 2, from 3, delta -1) turns pair (3, 1) into (2, 1) and
        // drops (2, 4). Inserting at number 2 (from 2, delta 1) turns (2, 1) into (3, 1) and
        // leaves (1, 1).
        group = static_cast<uint32_t>(static_cast<int64_t>(group) + delta);
        changed = true;
      }
      kept.push_back(static_cast<uint16_t>(group));
      kept.push_back(static_cast<uint16_t>(p[k + 1]));
    }
    // Runs for every item that gets this far, changed or not, after the last read through p.
    ds.FreeValue(refs);
    if (!changed) continue;
    if (kept.empty()) {
      emptied.push_back(e);
    } else if (ds.SetShortValue(refs, reinterpret_cast<const int16_t*>(kept.data()),
                                static_cast<uint32_t>(kept.size())) == 0) {
      // On this failure the walk stops. Items rewritten so far keep their new numbers, and emptied
      // items are not deleted.
      return DICOM_ERROR_MEMORY;
    }
  }
  // Deletion waits until the walk ends, so the walk never steps on from an item that has been
  // deleted.
  for (DICOMELEMENT* e : emptied) ds.DeleteElement(e);
  // An annotation sequence with no children is removed, whether or not this call emptied it.
  if (ds.GetChildElement(annotations, true) == nullptr) ds.DeleteElement(annotations);
  return DICOM_SUCCESS;
}

// Returns the zero-based position of item among the sequence's items, counting only item elements;
// if item is absent, returns the total item count.
uint32_t ItemIndex(ZDicomDS& ds, DICOMELEMENT* sequence, DICOMELEMENT* item) {
  uint32_t i = 0;
  for (DICOMELEMENT* e = ds.GetChildElement(sequence, true); e != nullptr; e = ds.GetNextElement(e, true, true)) {
    if (e == item) return i;
    if (e->tag == TAG_ITEM) ++i;
  }
  return i;
}

}  // namespace

// Checks the sizes, builds the whole group item with its channel definitions and annotation items
// inside one try block, and on success shifts the references of any groups it pushed back.
uint16_t ZDicomDS::AddWaveformGroup(ZDicomWaveformGroup* group, uint16_t /*flags*/, uint32_t index) {
  if (group == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  const uint16_t interpretation = group->GetSampleInterpretation();
  const uint32_t channels = group->GetNumberOfChannels();
  const uint32_t perChannel = group->GetNumberOfSamplesPerChannel();
  const uint32_t bits = BitsAllocated(interpretation);
  // Computed in 64 bits: 65535 channels of 100000 samples at 4 bytes come to about 26 billion
  // bytes, which is refused instead of wrapping.
  const uint64_t values = uint64_t{channels} * perChannel;
  // Past this an element's 32-bit length cannot hold the data.
  if (channels > 0xFFFF || values * (bits / 8) > 0xFFFFFFFEull) return DICOM_ERROR_PARAMETER;

  // Whether each sequence already existed decides whether a rollback deletes it.
  DICOMELEMENT* sequence = FindFirstElement(nullptr, kWaveformSequence, false);
  const bool newSequence = sequence == nullptr;
  DICOMELEMENT* annotations = FindFirstElement(nullptr, kAnnotationSequence, false);
  const bool newAnnotations = annotations == nullptr;
  DICOMELEMENT* item = nullptr;
  // Annotation items added by this call; they are removed on rollback and skipped by Renumber.
  std::vector<DICOMELEMENT*> added;
  Writer w(*this);
  try {
    if (sequence == nullptr) sequence = w.Element(nullptr, kWaveformSequence, VR_SQ, true);
    // The caller's index places the group among the existing items; a null result throws like the
    // Writer's refusals.
    item = InsertElement(sequence, true, TAG_ITEM, 0, true, index);
    if (item == nullptr) throw Failure{};
    const uint16_t bitsAllocated = static_cast<uint16_t>(bits);
    w.Short(item, kBitsAllocated, &bitsAllocated, 1);
    // Interpretations of 8 or more are written as the first term.
    w.Text(item, kInterpretation, VR_CS, kInterpretationTerms[interpretation < 8 ? interpretation : 0]);
    if (const char* label = group->GetMultiplexGroupLabel()) w.Text(item, kGroupLabel, VR_SH, label);
    const uint16_t channelCount = static_cast<uint16_t>(channels);
    w.Short(item, kNumberOfChannels, &channelCount, 1);
    w.Long(item, kNumberOfSamples, VR_UL, &perChannel, 1);
    const double frequency = group->GetSamplingFrequency();
    w.Double(item, kSamplingFrequency, &frequency, 1);
    w.Text(item, kOriginality, VR_CS,
           group->GetWaveformOriginality() == WAVEFORM_DERIVED ? "DERIVED" : "ORIGINAL");
    double d = 0;
    uint32_t position = 0;
    int32_t padding = 0;
    if (group->GetMultiplexGroupTimeOffset(&d)) w.Double(item, kGroupTimeOffset, &d, 1);
    if (group->GetTriggerTimeOffset(&d)) w.Double(item, kTriggerTimeOffset, &d, 1);
    if (group->GetTriggerSamplePosition(&position)) w.Long(item, kTriggerSamplePosition, VR_UL, &position, 1);
    if (group->GetWaveformPaddingValue(&padding)) w.Word(item, kPaddingValue, bits == 8, padding);

    // Sample s of channel c at s × channels + c, each kept to its width.
    DICOMELEMENT* data = w.Element(item, kWaveformData, bits == 8 ? VR_OB : VR_OW);
    if (values != 0) {
      // Example: 3 channels of 2 samples at 16 bits make 12 bytes. Sample 1 of channel 2 is value
      // 1 × 3 + 2 = 5, stored at bytes 10 and 11.
      std::vector<uint8_t> bytes(static_cast<size_t>(values * (bits / 8)));
      for (uint32_t c = 0; c < channels; ++c) {
        // A channel that yields no samples contributes zeros.
        const int32_t* samples = group->GetChannel(c)->GetChannelSamples(nullptr);
        for (uint32_t s = 0; s < perChannel; ++s) {
          // Values are cut to the width, so -1 stored in 16 bits becomes 0xFFFF.
          const uint32_t v = samples != nullptr ? static_cast<uint32_t>(samples[s]) : 0;
          const uint64_t at = uint64_t{s} * channels + c;
          if (bits == 8) {
            bytes[at] = static_cast<uint8_t>(v);
          } else if (bits == 16) {
            const uint16_t word = static_cast<uint16_t>(v);
            std::memcpy(&bytes[at * 2], &word, 2);
          } else {
            // Two host-order words, the low one first, as the reader takes them.
            const uint16_t words[2] = {static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16)};
            std::memcpy(&bytes[at * 4], words, 4);
          }
        }
      }
      // With no samples, the data element stays with no value set.
      if (SetBinaryValue(data, bytes.data(), static_cast<uint32_t>(bytes.size())) == 0) throw Failure{};
    }

    // No channel definition sequence is written for a group without channels.
    if (channels != 0) {
      DICOMELEMENT* definitions = w.Element(item, kChannelDefinitions, VR_SQ, true);
      for (uint32_t c = 0; c < channels; ++c) {
        WriteChannel(w, w.Item(definitions), group->GetChannel(c), bits);
      }
    }
    // Taken after insertion, so the pairs carry the group's final position.
    const uint16_t groupNumber = static_cast<uint16_t>(ItemIndex(*this, sequence, item) + 1);
    for (const auto& [copy, pairs] : AnnotationItems(group, groupNumber)) {
      if (annotations == nullptr) annotations = w.Element(nullptr, kAnnotationSequence, VR_SQ, true);
      WriteAnnotation(w, annotations, copy->record, pairs);
      // Each new item is recorded as the annotation sequence's last child right after it is
      // written.
      added.push_back(GetLastElement(GetChildElement(annotations, true), true, true));
    }
  } catch (...) {
    // Children go before their parents: annotation items, a newly made annotation sequence, the
    // group item, then a newly made waveform sequence. Every failure, bad_alloc included, reports
    // a memory error.
    for (DICOMELEMENT* e : added) {
      if (e != nullptr) DeleteElement(e);
    }
    if (newAnnotations && annotations != nullptr) DeleteElement(annotations);
    if (item != nullptr) DeleteElement(item);
    if (newSequence && sequence != nullptr) DeleteElement(sequence);
    return DICOM_ERROR_MEMORY;
  }
  // A group put before others moves their annotations' numbers up by one.
  const uint32_t number = ItemIndex(*this, sequence, item) + 1;
  // Only a group with items after it moves anything. Example: inserting at index 0 before two
  // groups gives number 1; old groups 1 and 2 become 2 and 3, and the new annotations, already
  // carrying 1, are skipped.
  if (GetNextElement(item, true, true) != nullptr) return Renumber(*this, 0, number, 1, added);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::DeleteWaveformGroup(uint32_t index, uint16_t /*flags*/) {
  DICOMELEMENT* sequence = FindFirstElement(nullptr, kWaveformSequence, false);
  if (sequence == nullptr) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* item = nullptr;
  uint32_t i = 0;
  for (DICOMELEMENT* e = GetChildElement(sequence, true); e != nullptr; e = GetNextElement(e, true, true)) {
    // index is zero-based and counts only items; an index past the end deletes nothing.
    if (e->tag == TAG_ITEM && i++ == index) {
      item = e;
      break;
    }
  }
  if (item == nullptr) return DICOM_ERROR_PARAMETER;
  DeleteElement(item);
  // Removing the last group also removes the sequence.
  if (GetChildElement(sequence, true) == nullptr) DeleteElement(sequence);

  // The deleted group's pairs go; later groups' numbers move down with them.
  const uint32_t gone = index + 1;
  // Example: index 1 deletes group 2, so pairs naming 2 are dropped and groups 3 onward move down
  // by one. This runs even when the waveform sequence was just deleted.
  return Renumber(*this, gone, gone + 1, -1, {});
}
