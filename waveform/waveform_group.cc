// ZDicomWaveformGroup and ZDicomWaveformChannel: the in-memory multiplex
// group, its channels and their optional attributes.
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>
#include <zdicom/waveform.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "waveform/waveform_data.h"

namespace zd::waveform {

// Widens one raw sample to int32 by reading only the low bits that the width and the code allow.
// Signed codes sign-extend and unsigned codes zero-extend, so raw 0xFF with bits 8 is -1 under SS
// but 255 under US. A 32-bit raw value is cut to 16 bits under SS and US; only SL and UL keep all
// 32 bits.
int32_t Widen(uint16_t code, uint32_t raw, uint32_t bits) {
  switch (code) {
    case WAVEFORM_SS:
      return bits == 8 ? static_cast<int8_t>(raw) : static_cast<int16_t>(raw);
    case WAVEFORM_US:
      return bits == 8 ? static_cast<int32_t>(raw & 0xFF) : static_cast<int32_t>(raw & 0xFFFF);
    case WAVEFORM_SB:
      // SB reads the low byte whatever width is given.
      return static_cast<int8_t>(raw);
    case WAVEFORM_SL:
      return bits == 8 ? static_cast<int8_t>(raw) : bits == 16 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
    case WAVEFORM_UL:
      // A 32-bit UL value above 0x7FFFFFFF wraps negative here. SetChannelSamples32 refuses such
      // values before they reach this function.
      return bits == 8 ? static_cast<int32_t>(raw & 0xFF)
                       : bits == 16 ? static_cast<int32_t>(raw & 0xFFFF) : static_cast<int32_t>(raw);
    default:  // UB, MB, AB
      return static_cast<int32_t>(raw & 0xFF);
  }
}

// Packs a value into the 16-bit word used for minimum, maximum and padding. SB sign-extends its
// low byte, so 200 becomes int8 -56 and the word 0xFFC8. The byte codes keep only the low byte.
// Every other code keeps the low 16 bits, so an SL value of 70000 is stored as 0x1170 (4464).
uint16_t NarrowWord(uint16_t code, int32_t value) {
  switch (code) {
    case WAVEFORM_SB: return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(value)));
    case WAVEFORM_UB: case WAVEFORM_MB: case WAVEFORM_AB: return static_cast<uint16_t>(value & 0xFF);
    default: return static_cast<uint16_t>(value);
  }
}

// Reverses NarrowWord under the same code. The word 0xFFC8 reads back as -56 under SB and 65480
// under US, and SS and SL sign-extend it.
int32_t WidenWord(uint16_t code, uint16_t word) {
  switch (code) {
    case WAVEFORM_SB: return static_cast<int8_t>(word);
    case WAVEFORM_UB: case WAVEFORM_MB: case WAVEFORM_AB: return word & 0xFF;
    case WAVEFORM_US: case WAVEFORM_UL: return word;
    default: return static_cast<int16_t>(word);
  }
}

// Drops every owned string and both versions, then re-points item so none of its pointers outlives
// the storage it pointed at.
void CodeItemCopy::Clear() {
  for (auto& s : strings_) s.reset();
  version_.reset();
  localVersion_.reset();
  Point();
}

// item holds raw pointers into strings_ and the two versions, so this runs after every change to
// them. An absent member gives a null pointer.
void CodeItemCopy::Point() {
  auto at = [this](int i) { return strings_[i] ? strings_[i]->c_str() : nullptr; };
  item.size = sizeof item;
  item.codeValue = at(0);
  item.codingSchemeDesignator = at(1);
  item.codingSchemeVersion = at(2);
  item.codeMeaning = at(3);
  item.contextIdentifier = at(4);
  item.mappingResource = at(5);
  item.contextGroupExtensionCreatorUID = at(6);
  item.contextGroupVersion = version_ ? &*version_ : nullptr;
  item.contextGroupLocalVersion = localVersion_ ? &*localVersion_ : nullptr;
}

// Copies each string and both versions of from into owned storage. If a string copy fails,
// everything is cleared before rethrowing, so item is either complete or empty.
void CodeItemCopy::Assign(const DICOMCODESEQUENCEITEM& from) {
  const char* in[7] = {from.codeValue, from.codingSchemeDesignator, from.codingSchemeVersion, from.codeMeaning,
                       from.contextIdentifier, from.mappingResource, from.contextGroupExtensionCreatorUID};
  Clear();
  try {
    for (int i = 0; i < 7; ++i) {
      if (in[i] != nullptr) strings_[i].emplace(in[i]);
    }
  } catch (const std::bad_alloc&) {
    Clear();
    throw;
  }
  if (from.contextGroupVersion != nullptr) version_ = *from.contextGroupVersion;
  if (from.contextGroupLocalVersion != nullptr) localVersion_ = *from.contextGroupLocalVersion;
  Point();
}

// The caller's strings are moved in rather than copied, then Point aims item at their new owners.
void CodeItemCopy::Take(std::optional<std::string> (&strings)[7], std::optional<VALUEDATETIME> version,
                        std::optional<VALUEDATETIME> localVersion) {
  for (int i = 0; i < 7; ++i) strings_[i] = std::move(strings[i]);
  version_ = version;
  localVersion_ = localVersion;
  Point();
}

}  // namespace zd::waveform

namespace {

using zd::waveform::NarrowWord;
using zd::waveform::WidenWord;

// DICOM tags written with the group number in the high 16 bits and the element number in the low
// 16. kAppend is the position Element passes to InsertElement.
constexpr uint32_t kAppend = 0xFFFFFFFFu;
constexpr uint32_t kGroupLabel = 0x003A0020;
constexpr uint32_t kGroupTimeOffset = 0x00181068;
constexpr uint32_t kTriggerTimeOffset = 0x00181069;
constexpr uint32_t kTriggerSamplePosition = 0x0018106E;
constexpr uint32_t kPaddingValue = 0x5400100A;
constexpr uint32_t kChannelNumber = 0x003A0202;
constexpr uint32_t kChannelLabel = 0x003A0203;
constexpr uint32_t kSensitivity = 0x003A0210;
constexpr uint32_t kCorrectionFactor = 0x003A0212;
constexpr uint32_t kBaseline = 0x003A0213;
constexpr uint32_t kTimeSkew = 0x003A0214;
constexpr uint32_t kSampleSkew = 0x003A0215;
constexpr uint32_t kChannelOffset = 0x003A0218;
constexpr uint32_t kFilterLow = 0x003A0220;
constexpr uint32_t kFilterHigh = 0x003A0221;
constexpr uint32_t kNotchFrequency = 0x003A0222;
constexpr uint32_t kNotchBandwidth = 0x003A0223;
constexpr uint32_t kChannelMinimum = 0x54000110;
constexpr uint32_t kChannelMaximum = 0x54000112;

// The present/absent rule of the scratch attributes, over one data set.
class Attributes {
 public:
  // The data set pointer may be null. Every call then behaves as if the attribute were absent,
  // except that Remove still reports success.
  explicit Attributes(ZDicomDS* ds) : ds_(ds) {}

  // Returns 1 whether or not the attribute existed, so clearing an absent attribute counts as
  // success.
  uint32_t Remove(uint32_t tag) {
    if (ds_ == nullptr) return 1;
    if (DICOMELEMENT* e = ds_->FindFirstElement(nullptr, tag, true)) ds_->DeleteElement(e);
    return 1;
  }

  // Finds or creates the element and frees its value, so each setter writes into an empty element.
  DICOMELEMENT* Element(uint32_t tag, uint16_t vr) {
    if (ds_ == nullptr) return nullptr;
    DICOMELEMENT* e = ds_->FindFirstElement(nullptr, tag, true);
    if (e == nullptr) e = ds_->InsertElement(nullptr, false, tag, vr, false, kAppend);
    if (e != nullptr) ds_->FreeValue(e);
    return e;
  }

  // Stores one number, or removes the attribute when present is 0. Returns 1 on success and 0 on
  // failure.
  uint32_t SetNumber(uint32_t tag, uint16_t vr, uint32_t present, const void* value, int16_t type) {
    if (present == 0) return Remove(tag);
    DICOMELEMENT* e = Element(tag, vr);
    if (e == nullptr || ds_->FindSetValue(nullptr, tag, value, 1, type) == nullptr) return 0;
    // FindSetValue keeps the old value when it cannot write the new one.
    const uint32_t length = e->length;
    // Element freed the value beforehand, so a length of 0 after the write is counted as failure.
    return length != 0 ? 1 : 0;
  }

  // 0 when absent; 1 otherwise, with *out written (0 for an empty value) when given.
  uint32_t GetNumber(uint32_t tag, void* out, int16_t type, size_t size) {
    // Presence depends on the element alone, and a null out turns the call into a presence test.
    if (ds_ == nullptr || ds_->FindFirstElement(nullptr, tag, true) == nullptr) return 0;
    if (out == nullptr) return 1;
    // out is zeroed first, so an empty value reads as 0.
    std::memset(out, 0, size);
    ds_->FindGetValue(nullptr, tag, out, 0, 1, type);
    return 1;
  }

  // A null text removes the attribute. With limit set, text longer than the VR's maximum length is
  // refused with 0 before anything is touched. A VR that ZDicomVR::Find does not know, or one with
  // length 0, has no limit.
  uint32_t SetText(uint32_t tag, uint16_t vr, const char* text, bool limit = true) {
    if (text == nullptr) return Remove(tag);
    const DICOMVR* rule = ZDicomVR::Find(vr);
    if (limit && rule != nullptr && rule->length != 0 && std::strlen(text) > rule->length) return 0;
    DICOMELEMENT* e = Element(tag, vr);
    return e != nullptr && ds_->SetStringValue(e, text, 1) != 0 ? 1 : 0;
  }

  // Returns null when the attribute is absent and "" when it is present without a string value, so
  // callers can tell empty from missing. The text is held by the data set.
  const char* GetText(uint32_t tag) {
    if (ds_ == nullptr) return nullptr;
    DICOMELEMENT* e = ds_->FindFirstElement(nullptr, tag, true);
    if (e == nullptr) return nullptr;
    const char* text = ds_->GetStringValue(e, 0, 1);
    return text != nullptr ? text : "";
  }

  // Stores one 16-bit word in an OW element; its bits are passed unchanged as an int16.
  uint32_t SetWord(uint32_t tag, uint32_t present, uint16_t word) {
    if (present == 0) return Remove(tag);
    DICOMELEMENT* e = Element(tag, VR_OW);
    return e != nullptr && ds_->SetShortValue(e, reinterpret_cast<const int16_t*>(&word), 1) != 0 ? 1 : 0;
  }

  // Only the first two bytes are read. A shorter value reads as 0 but still counts as present.
  uint32_t GetWord(uint32_t tag, uint16_t* out) {
    if (ds_ == nullptr) return 0;
    DICOMELEMENT* e = ds_->FindFirstElement(nullptr, tag, true);
    if (e == nullptr) return 0;
    if (out == nullptr) return 1;
    *out = 0;
    if (e->length >= 2) ds_->GetBinaryValue(e, out, 0, 2);
    return 1;
  }

 private:
  ZDicomDS* ds_;
};

}  // namespace

bool zd::waveform::StoreText(ZDicomDS* scratch, uint32_t tag, uint16_t vr, const char* text) {
  return scratch != nullptr && Attributes(scratch).SetText(tag, vr, text, false) != 0;
}

namespace {

// The buffer is value-initialised, so new samples start at zero. A count of 0 gives null without
// allocating, and a failed allocation also gives null.
int32_t* NewSamples(uint32_t count) {
  if (count == 0) return nullptr;
  return new (std::nothrow) int32_t[count]();
}

}  // namespace

// --- ZDicomWaveformChannel

ZDicomWaveformChannel::ZDicomWaveformChannel()
    : group_(nullptr), next_(nullptr), index_(0), status_(WAVEFORM_STATUS_OK), samples_(nullptr), scratch_(nullptr),
      data_(nullptr) {}

// Deleting data_ releases this channel's hold on its annotations. A copy still held by another
// list stays alive through its shared_ptr.
ZDicomWaveformChannel::~ZDicomWaveformChannel() {
  delete[] samples_;
  delete scratch_;
  delete data_;
}

// The data set is created only on the first write. Getters read scratch_ directly, so they never
// allocate, and a channel never written reports every attribute absent.
ZDicomDS* ZDicomWaveformChannel::Scratch() {
  if (scratch_ == nullptr) scratch_ = new (std::nothrow) ZDicomDS(nullptr);
  return scratch_;
}

// A channel outside any group reads as SS.
uint16_t ZDicomWaveformChannel::Interpretation() const {
  return group_ != nullptr ? group_->sampleInterpretation_ : uint16_t{WAVEFORM_SS};
}

// A null item clears the source. The earlier source is cleared before the checks, so a size
// mismatch or memory failure also leaves the channel with no source.
uint16_t ZDicomWaveformChannel::SetChannelSource(const DICOMCODESEQUENCEITEM* item) {
  if (data_ != nullptr) data_->source.Clear();
  if (item == nullptr) return DICOM_SUCCESS;
  if (item->size != sizeof(DICOMCODESEQUENCEITEM)) return DICOM_ERROR_STRUCT_SIZE;
  if (data_ == nullptr) data_ = new (std::nothrow) zd::waveform::ChannelData;
  if (data_ == nullptr) return DICOM_ERROR_MEMORY;
  try {
    data_->source.Assign(*item);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

// Never returns null: without ChannelData it returns a static item whose pointers are all null.
// The returned pointer stays valid until the source or the channel changes.
const DICOMCODESEQUENCEITEM* ZDicomWaveformChannel::GetChannelSource() const {
  static const DICOMCODESEQUENCEITEM kNone = {sizeof(DICOMCODESEQUENCEITEM), nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr};
  return data_ != nullptr ? &data_->source.item : &kNone;
}

// Time skew and sample skew exclude each other, so storing one removes the other. If the store
// fails, the other skew is kept and 0 is returned.
uint32_t ZDicomWaveformChannel::SetChannelTimeSkew(double seconds) {
  Attributes a(Scratch());
  if (!a.SetNumber(kTimeSkew, VR_DS, 1, &seconds, VALUE_TYPE_DOUBLE)) return 0;
  return a.Remove(kSampleSkew);
}
uint32_t ZDicomWaveformChannel::GetChannelTimeSkew(double* out) {
  return Attributes(scratch_).GetNumber(kTimeSkew, out, VALUE_TYPE_DOUBLE, sizeof *out);
}
uint32_t ZDicomWaveformChannel::SetChannelSampleSkew(double samples) {
  Attributes a(Scratch());
  if (!a.SetNumber(kSampleSkew, VR_DS, 1, &samples, VALUE_TYPE_DOUBLE)) return 0;
  return a.Remove(kTimeSkew);
}
uint32_t ZDicomWaveformChannel::GetChannelSampleSkew(double* out) {
  return Attributes(scratch_).GetNumber(kSampleSkew, out, VALUE_TYPE_DOUBLE, sizeof *out);
}

uint32_t ZDicomWaveformChannel::SetChannelLabel(const char* label) {
  return Attributes(Scratch()).SetText(kChannelLabel, VR_SH, label);
}
const char* ZDicomWaveformChannel::GetChannelLabel() { return Attributes(scratch_).GetText(kChannelLabel); }

// Stored as IS; present 0 removes it.
uint32_t ZDicomWaveformChannel::SetChannelNumber(uint32_t present, int32_t number) {
  return Attributes(Scratch()).SetNumber(kChannelNumber, VR_IS, present, &number, VALUE_TYPE_LONG);
}
uint32_t ZDicomWaveformChannel::GetChannelNumber(int32_t* out) {
  return Attributes(scratch_).GetNumber(kChannelNumber, out, VALUE_TYPE_LONG, sizeof *out);
}

// Defines a Set/Get pair for one DS number per attribute, following the present/absent rule of
// SetNumber and GetNumber.
#define ZD_CHANNEL_DOUBLE(Name, tag)                                                                 \
  uint32_t ZDicomWaveformChannel::Set##Name(uint32_t present, double value) {                        \
    return Attributes(Scratch()).SetNumber(tag, VR_DS, present, &value, VALUE_TYPE_DOUBLE);          \
  }                                                                                                  \
  uint32_t ZDicomWaveformChannel::Get##Name(double* out) {                                           \
    return Attributes(scratch_).GetNumber(tag, out, VALUE_TYPE_DOUBLE, sizeof *out);                 \
  }
ZD_CHANNEL_DOUBLE(ChannelOffset, kChannelOffset)
ZD_CHANNEL_DOUBLE(FilterLowFrequency, kFilterLow)
ZD_CHANNEL_DOUBLE(FilterHighFrequency, kFilterHigh)
ZD_CHANNEL_DOUBLE(NotchFilterFrequency, kNotchFrequency)
ZD_CHANNEL_DOUBLE(NotchFilterBandwidth, kNotchBandwidth)
#undef ZD_CHANNEL_DOUBLE

uint32_t ZDicomWaveformChannel::SetChannelMinimumValue(uint32_t present, int32_t value) {
  // The word is narrowed under the group's interpretation at this call and widened under the
  // interpretation at read time. A change in between rereads the same word: -1 stored under SS is
  // 0xFFFF, and it reads as 65535 once the group is US.
  return Attributes(Scratch()).SetWord(kChannelMinimum, present, NarrowWord(Interpretation(), value));
}
uint32_t ZDicomWaveformChannel::GetChannelMinimumValue(int32_t* out) {
  uint16_t word = 0;
  // A null word pointer when out is null makes this a presence test.
  const uint32_t found = Attributes(scratch_).GetWord(kChannelMinimum, out != nullptr ? &word : nullptr);
  if (found != 0 && out != nullptr) *out = WidenWord(Interpretation(), word);
  return found;
}
uint32_t ZDicomWaveformChannel::SetChannelMaximumValue(uint32_t present, int32_t value) {
  return Attributes(Scratch()).SetWord(kChannelMaximum, present, NarrowWord(Interpretation(), value));
}
uint32_t ZDicomWaveformChannel::GetChannelMaximumValue(int32_t* out) {
  uint16_t word = 0;
  const uint32_t found = Attributes(scratch_).GetWord(kChannelMaximum, out != nullptr ? &word : nullptr);
  if (found != 0 && out != nullptr) *out = WidenWord(Interpretation(), word);
  return found;
}

// With present 0, the sensitivity, correction factor, baseline and units are all removed.
// Otherwise units is required. The three numbers are written before the units are copied, and a
// failed write returns DICOM_ERROR_MEMORY with any numbers already written left as they are.
uint16_t ZDicomWaveformChannel::SetChannelSensitivity(uint32_t present, double sensitivity,
                                                      const DICOMCODESEQUENCEITEM* units, double correctionFactor,
                                                      double baseline) {
  Attributes a(Scratch());
  if (present == 0) {
    for (uint32_t tag : {kSensitivity, kCorrectionFactor, kBaseline}) a.Remove(tag);
    if (data_ != nullptr) data_->units.Clear();
    return DICOM_SUCCESS;
  }
  if (units == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (units->size != sizeof(DICOMCODESEQUENCEITEM)) return DICOM_ERROR_STRUCT_SIZE;
  if (data_ == nullptr) data_ = new (std::nothrow) zd::waveform::ChannelData;
  if (data_ == nullptr) return DICOM_ERROR_MEMORY;
  if (!a.SetNumber(kSensitivity, VR_DS, 1, &sensitivity, VALUE_TYPE_DOUBLE) ||
      !a.SetNumber(kCorrectionFactor, VR_DS, 1, &correctionFactor, VALUE_TYPE_DOUBLE) ||
      !a.SetNumber(kBaseline, VR_DS, 1, &baseline, VALUE_TYPE_DOUBLE)) {
    return DICOM_ERROR_MEMORY;
  }
  try {
    data_->units.Assign(*units);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

// Presence follows the sensitivity alone. When it is present, correctionFactor and baseline are
// zeroed and then read, so a missing one reads 0. units gets a shallow copy whose pointers point
// into the channel's own copy and stay valid only while that copy is unchanged. A wrong unitsSize
// returns DICOM_ERROR_STRUCT_SIZE after the numbers have already been written.
uint16_t ZDicomWaveformChannel::GetChannelSensitivity(uint32_t* present, double* sensitivity,
                                                      DICOMCODESEQUENCEITEM* units, uint32_t unitsSize,
                                                      double* correctionFactor, double* baseline) {
  if (present == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  Attributes a(scratch_);
  *present = a.GetNumber(kSensitivity, sensitivity, VALUE_TYPE_DOUBLE, sizeof(double));
  if (*present == 0) return DICOM_SUCCESS;
  if (correctionFactor != nullptr) *correctionFactor = 0.0;
  if (baseline != nullptr) *baseline = 0.0;
  a.GetNumber(kCorrectionFactor, correctionFactor, VALUE_TYPE_DOUBLE, sizeof(double));
  a.GetNumber(kBaseline, baseline, VALUE_TYPE_DOUBLE, sizeof(double));
  if (units != nullptr) {
    if (unitsSize != sizeof(DICOMCODESEQUENCEITEM)) return DICOM_ERROR_STRUCT_SIZE;
    if (data_ != nullptr) {
      *units = data_->units.item;
    } else {
      *units = DICOMCODESEQUENCEITEM{sizeof(DICOMCODESEQUENCEITEM), nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr};
    }
  }
  return DICOM_SUCCESS;
}

namespace {

// Widens at most capacity samples and returns how many were stored. Extra input is ignored, and
// samples beyond count keep their old values: 300 bytes given to a 256-sample channel store 256
// and return 256.
template <typename T>
uint32_t StoreSamples(int32_t* samples, uint32_t capacity, uint16_t code, const T* buffer, uint32_t count) {
  const uint32_t n = std::min(count, capacity);
  for (uint32_t i = 0; i < n; ++i) {
    samples[i] = zd::waveform::Widen(code, static_cast<uint32_t>(buffer[i]), sizeof(T) * 8);
  }
  return n;
}

}  // namespace

// Returns 0 without a group, buffer or sample storage, or for count 0; otherwise the number of
// samples stored.
uint32_t ZDicomWaveformChannel::SetChannelSamples8(const uint8_t* buffer, uint32_t count) {
  if (group_ == nullptr || buffer == nullptr || count == 0 || samples_ == nullptr) return 0;
  return StoreSamples(samples_, group_->samplesPerChannel_, Interpretation(), buffer, count);
}
uint32_t ZDicomWaveformChannel::SetChannelSamples16(const uint16_t* buffer, uint32_t count) {
  if (group_ == nullptr || buffer == nullptr || count == 0 || samples_ == nullptr) return 0;
  return StoreSamples(samples_, group_->samplesPerChannel_, Interpretation(), buffer, count);
}
// The UL range check covers every sample that would be stored and runs before any store, so a
// refused call changes nothing.
uint32_t ZDicomWaveformChannel::SetChannelSamples32(const uint32_t* buffer, uint32_t count) {
  if (group_ == nullptr || buffer == nullptr || count == 0 || samples_ == nullptr) return 0;
  // UL samples past the signed 32-bit range cannot be held: none is stored.
  if (Interpretation() == WAVEFORM_UL) {
    const uint32_t n = std::min(count, group_->samplesPerChannel_);
    for (uint32_t i = 0; i < n; ++i) {
      if (buffer[i] > 0x7FFFFFFFu) return 0;
    }
  }
  return StoreSamples(samples_, group_->samplesPerChannel_, Interpretation(), buffer, count);
}

// count gets the group's per-channel count, or 0 when the channel has no storage, in which case
// the result is null.
const int32_t* ZDicomWaveformChannel::GetChannelSamples(uint32_t* count) const {
  const uint32_t n = group_ != nullptr && samples_ != nullptr ? group_->samplesPerChannel_ : 0;
  if (count != nullptr) *count = n;
  return n != 0 ? samples_ : nullptr;
}

namespace {

// Where the index-th annotation of a channel is: its own list and the
// group's merged by order. `x` is the number of own entries before it,
// found by bisection so that a long list costs no walk per call.
struct AnnotationPlace {
  // True when the annotation is in the group's list, false when it is in the channel's own list.
  bool group;
  // Index within that list.
  size_t at;
};

// Finds the index-th annotation in the merge of the own and group lists, both sorted by order.
// Example with own orders [1,4], group orders [0,2,3] and index 2: lo 0, hi 2. x=1 tests
// group[0]=0 < own[1]=4, which is true, so hi becomes 1. x=0 tests group[1]=2 < own[0]=1, which is
// false, so lo becomes 1. With one own entry first and own[1]=4 not before group[1]=2, the result
// is group entry 1, order 2.
std::optional<AnnotationPlace> Locate(const zd::waveform::AnnotationList* own,
                                      const zd::waveform::AnnotationList* all, uint32_t index) {
  const size_t a = own != nullptr ? own->size() : 0;
  const size_t b = all != nullptr ? all->size() : 0;
  const size_t i = index;
  if (i >= a + b) return std::nullopt;
  // Smallest x with every one of the first i - x group entries before own entry x.
  size_t lo = i > b ? i - b : 0, hi = std::min(i, a);
  while (lo < hi) {
    const size_t x = lo + (hi - lo) / 2;
    // As x grows, the group entry tested moves earlier and the own entry moves later. The test
    // therefore turns from false to true only once, which bisection needs.
    if ((*all)[i - x - 1]->order < (*own)[x]->order) {
      hi = x;
    } else {
      lo = x + 1;
    }
  }
  const size_t x = lo;
  // With x own entries before it, the answer is own[x] if it exists and comes before the next
  // group entry, or if no group entries remain; otherwise it is group entry i - x.
  if (x < a && (i - x >= b || (*own)[x]->order < (*all)[i - x]->order)) return AnnotationPlace{false, x};
  return AnnotationPlace{true, i - x};
}

}  // namespace

// Validates and deep-copies an annotation. Free text or a coded name is required. Wrong struct
// sizes give STRUCT_SIZE, neither text nor name gives PARAMETER, and a failed allocation gives
// MEMORY. out is written only on success.
uint16_t zd::waveform::CopyAnnotation(const DICOMWAVEFORMANNOTATION* annotation,
                                      std::shared_ptr<AnnotationCopy>* out) {
  if (annotation == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (annotation->size != sizeof(DICOMWAVEFORMANNOTATION)) return DICOM_ERROR_STRUCT_SIZE;
  for (const DICOMCODESEQUENCEITEM* item :
       {annotation->codedName, annotation->codedValue, annotation->measurementUnits}) {
    if (item != nullptr && item->size != sizeof(DICOMCODESEQUENCEITEM)) return DICOM_ERROR_STRUCT_SIZE;
  }
  if (annotation->unformattedTextValue == nullptr && annotation->codedName == nullptr) return DICOM_ERROR_PARAMETER;
  try {
    auto copy = std::make_shared<AnnotationCopy>();
    DICOMWAVEFORMANNOTATION& r = copy->record;
    r.size = sizeof r;
    if (annotation->unformattedTextValue != nullptr) {
      // Free text stands alone: a coded name or value beside it is not kept.
      copy->text.emplace(annotation->unformattedTextValue);
      r.unformattedTextValue = copy->text->c_str();
    } else {
      copy->codedName.Assign(*annotation->codedName);
      r.codedName = &copy->codedName.item;
      // A coded value takes precedence over numbers, and numbers need both a pointer and a nonzero
      // count.
      if (annotation->codedValue != nullptr) {
        copy->codedValue.Assign(*annotation->codedValue);
        r.codedValue = &copy->codedValue.item;
      } else if (annotation->numericValue != nullptr && annotation->numericValueCount != 0) {
        copy->numbers.assign(annotation->numericValue, annotation->numericValue + annotation->numericValueCount);
        r.numericValue = copy->numbers.data();
        r.numericValueCount = annotation->numericValueCount;
      }
    }
    if (annotation->measurementUnits != nullptr) {
      copy->units.Assign(*annotation->measurementUnits);
      r.measurementUnits = &copy->units.item;
    }
    // References are kept only with a type from POINT to END, a nonzero count and one of the three
    // arrays. The arrays are tried as positions, then time offsets, then date-times, and each is
    // read for n entries. Otherwise the type and count stay 0 from the value-initialised record.
    const uint32_t type = annotation->temporalRangeType;
    const uint32_t n = annotation->referencedCount;
    if (type >= WAVEFORM_RANGE_POINT && type <= WAVEFORM_RANGE_END && n != 0) {
      bool stored = true;
      if (annotation->referencedSamplePositions != nullptr) {
        copy->positions.assign(annotation->referencedSamplePositions, annotation->referencedSamplePositions + n);
        r.referencedSamplePositions = copy->positions.data();
      } else if (annotation->referencedTimeOffsets != nullptr) {
        copy->offsets.assign(annotation->referencedTimeOffsets, annotation->referencedTimeOffsets + n);
        r.referencedTimeOffsets = copy->offsets.data();
      } else if (annotation->referencedDateTime != nullptr) {
        copy->dateTimes.assign(annotation->referencedDateTime, annotation->referencedDateTime + n);
        r.referencedDateTime = copy->dateTimes.data();
      } else {
        stored = false;
      }
      if (stored) {
        r.temporalRangeType = type;
        r.referencedCount = n;
      }
    }
    if (annotation->annotationGroupNumber != nullptr) {
      copy->groupNumber = *annotation->annotationGroupNumber;
      r.annotationGroupNumber = &copy->groupNumber;
    }
    *out = std::move(copy);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

// Adds to this channel's own list. In a group the order comes from the group counter, so own and
// group annotations interleave in the order they were added: group, own, group draws 0, 1, 2.
// Outside a group the order follows the last own entry.
uint16_t ZDicomWaveformChannel::AddAnnotation(const DICOMWAVEFORMANNOTATION* annotation) {
  std::shared_ptr<zd::waveform::AnnotationCopy> copy;
  const uint16_t rc = zd::waveform::CopyAnnotation(annotation, &copy);
  if (rc != DICOM_SUCCESS) return rc;
  if (data_ == nullptr) data_ = new (std::nothrow) zd::waveform::ChannelData;
  if (data_ == nullptr) return DICOM_ERROR_MEMORY;
  if (group_ != nullptr) {
    copy->order = group_->NextAnnotationOrder();
  } else {
    copy->order = data_->annotations.empty() ? 0 : data_->annotations.back()->order + 1;
  }
  try {
    data_->annotations.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

// The channel sees its own annotations plus every group annotation.
uint32_t ZDicomWaveformChannel::GetAnnotationCount() const {
  const uint32_t own = data_ != nullptr ? static_cast<uint32_t>(data_->annotations.size()) : 0;
  return own + (group_ != nullptr ? group_->GetAnnotationCount() : 0);
}

// Returns null past the end. The index counts over the merged order that Locate computes.
const DICOMWAVEFORMANNOTATION* ZDicomWaveformChannel::GetAnnotation(uint32_t index) const {
  const zd::waveform::AnnotationList* all =
      group_ != nullptr && group_->data_ != nullptr ? &group_->data_->annotations : nullptr;
  const std::optional<AnnotationPlace> place =
      Locate(data_ != nullptr ? &data_->annotations : nullptr, all, index);
  if (!place) return nullptr;
  return place->group ? &(*all)[place->at]->record : &data_->annotations[place->at]->record;
}

// Returns the count after the call, and an index out of range changes nothing. An own entry is
// simply erased.
uint32_t ZDicomWaveformChannel::DeleteAnnotation(uint32_t index) {
  zd::waveform::AnnotationList* all =
      group_ != nullptr && group_->data_ != nullptr ? &group_->data_->annotations : nullptr;
  const std::optional<AnnotationPlace> place =
      Locate(data_ != nullptr ? &data_->annotations : nullptr, all, index);
  if (!place) return GetAnnotationCount();
  if (!place->group) {
    data_->annotations.erase(data_->annotations.begin() + static_cast<ptrdiff_t>(place->at));
    return GetAnnotationCount();
  }
  // The group's other channels keep it, each as its own, in its place.
  std::shared_ptr<zd::waveform::AnnotationCopy> kept = (*all)[place->at];
  std::vector<ZDicomWaveformChannel*> given;
  try {
    // Each other channel gets the annotation at the place its order gives, so that channel's
    // merged order is unchanged: with own orders [1,4] and a shared order of 3, it goes between
    // them.
    for (ZDicomWaveformChannel* c = group_->channels_; c != nullptr; c = c->next_) {
      if (c == this) continue;
      if (c->data_ == nullptr) c->data_ = new zd::waveform::ChannelData;
      zd::waveform::AnnotationList& list = c->data_->annotations;
      auto at = std::lower_bound(list.begin(), list.end(), kept->order,
                                 [](const auto& p, uint64_t order) { return p->order < order; });
      list.insert(at, kept);
      given.push_back(c);
    }
  } catch (const std::bad_alloc&) {
    // On allocation failure, each channel already given the copy loses it again, and the old count
    // is returned.
    for (ZDicomWaveformChannel* c : given) {
      zd::waveform::AnnotationList& list = c->data_->annotations;
      list.erase(std::find(list.begin(), list.end(), kept));
    }
    return GetAnnotationCount();
  }
  // The entry leaves the group list only after all the other channels hold it, so only this
  // channel loses it.
  all->erase(all->begin() + static_cast<ptrdiff_t>(place->at));
  return GetAnnotationCount();
}

// --- ZDicomWaveformGroup

ZDicomWaveformGroup::ZDicomWaveformGroup()
    : channels_(nullptr), scratch_(nullptr), data_(nullptr), samplesPerChannel_(0), samplingFrequency_(0.0),
      sampleInterpretation_(WAVEFORM_SS), originality_(WAVEFORM_ORIGINAL) {}

// Reset only empties the scratch data set, so it is deleted here.
ZDicomWaveformGroup::~ZDicomWaveformGroup() {
  Reset();
  delete scratch_;
}

// Hands out increasing numbers from one counter and creates GroupData on first use. Returns 0 if
// that allocation fails; Group::AddAnnotation checks data_ afterwards.
uint64_t ZDicomWaveformGroup::NextAnnotationOrder() {
  if (data_ == nullptr) data_ = new (std::nothrow) zd::waveform::GroupData;
  return data_ != nullptr ? data_->nextOrder++ : 0;
}

// Group annotations appear on every channel. Their order comes from the same counter that in-group
// channel annotations use.
uint16_t ZDicomWaveformGroup::AddAnnotation(const DICOMWAVEFORMANNOTATION* annotation) {
  std::shared_ptr<zd::waveform::AnnotationCopy> copy;
  const uint16_t rc = zd::waveform::CopyAnnotation(annotation, &copy);
  if (rc != DICOM_SUCCESS) return rc;
  copy->order = NextAnnotationOrder();
  if (data_ == nullptr) return DICOM_ERROR_MEMORY;
  try {
    data_->annotations.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  return DICOM_SUCCESS;
}

uint32_t ZDicomWaveformGroup::GetAnnotationCount() const {
  return data_ != nullptr ? static_cast<uint32_t>(data_->annotations.size()) : 0;
}

const DICOMWAVEFORMANNOTATION* ZDicomWaveformGroup::GetAnnotation(uint32_t index) const {
  if (index >= GetAnnotationCount()) return nullptr;
  return &data_->annotations[index]->record;
}

// Removes the annotation from every channel's view at once, unlike
// ZDicomWaveformChannel::DeleteAnnotation.
uint32_t ZDicomWaveformGroup::DeleteAnnotation(uint32_t index) {
  if (index < GetAnnotationCount()) data_->annotations.erase(data_->annotations.begin() + index);
  return GetAnnotationCount();
}

ZDicomDS* ZDicomWaveformGroup::Scratch() {
  if (scratch_ == nullptr) scratch_ = new (std::nothrow) ZDicomDS(nullptr);
  return scratch_;
}

// Frees the channels and annotations and restores the scalar defaults. The scratch data set is
// kept but emptied, so the label, offsets and padding go too. A new GroupData restarts the order
// counter at 0.
void ZDicomWaveformGroup::Reset() {
  while (channels_ != nullptr) {
    ZDicomWaveformChannel* next = channels_->next_;
    delete channels_;
    channels_ = next;
  }
  if (scratch_ != nullptr) scratch_->ResetDS();
  delete data_;
  data_ = nullptr;
  samplesPerChannel_ = 0;
  samplingFrequency_ = 0.0;
  sampleInterpretation_ = WAVEFORM_SS;
  originality_ = WAVEFORM_ORIGINAL;
}

uint32_t ZDicomWaveformGroup::GetNumberOfChannels() const {
  uint32_t n = 0;
  for (const ZDicomWaveformChannel* c = channels_; c != nullptr; c = c->next_) ++n;
  return n;
}

// Walks from the head and returns null past the end.
ZDicomWaveformChannel* ZDicomWaveformGroup::GetChannel(uint32_t index) const {
  ZDicomWaveformChannel* c = channels_;
  for (uint32_t i = 0; c != nullptr && i < index; ++i) c = c->next_;
  return c;
}

// Keeps each index_ equal to the channel's list position after an insert or delete.
void ZDicomWaveformGroup::Renumber() {
  uint32_t i = 0;
  for (ZDicomWaveformChannel* c = channels_; c != nullptr; c = c->next_) c->index_ = i++;
}

// The skew is stored here, so every new channel has a time skew of 0 and an allocated scratch data
// set. Any failure returns null with nothing left allocated.
ZDicomWaveformChannel* zd::waveform::Access::NewChannel(uint32_t samples) {
  auto* channel = new (std::nothrow) ZDicomWaveformChannel;
  if (channel == nullptr) return nullptr;
  if (samples != 0 && (channel->samples_ = NewSamples(samples)) == nullptr) {
    delete channel;
    return nullptr;
  }
  if (!channel->SetChannelTimeSkew(0.0)) {
    delete channel;
    return nullptr;
  }
  return channel;
}

// An index past the end appends and 0 prepends. With channels A and B, index 1 gives A, new, B,
// renumbered 0, 1, 2.
ZDicomWaveformChannel* ZDicomWaveformGroup::AddChannel(uint32_t index) {
  ZDicomWaveformChannel* channel = zd::waveform::Access::NewChannel(samplesPerChannel_);
  if (channel == nullptr) return nullptr;
  ZDicomWaveformChannel** link = &channels_;
  for (uint32_t i = 0; *link != nullptr && i < index; ++i) link = &(*link)->next_;
  channel->next_ = *link;
  *link = channel;
  channel->group_ = this;
  Renumber();
  return channel;
}

// Appends in one walk and sets indexes directly instead of calling Renumber. out receives existing
// and new channels in list order. On false, the channels added so far stay linked and numbered.
bool zd::waveform::Access::AppendChannels(ZDicomWaveformGroup* group, uint64_t count,
                                          std::vector<ZDicomWaveformChannel*>* out) {
  ZDicomWaveformChannel** link = &group->channels_;
  uint32_t index = 0;
  for (; *link != nullptr; link = &(*link)->next_) out->push_back(*link), ++index;
  for (uint64_t c = 0; c < count; ++c) {
    ZDicomWaveformChannel* channel = NewChannel(group->samplesPerChannel_);
    if (channel == nullptr) return false;
    channel->group_ = group;
    channel->index_ = index++;
    *link = channel;
    link = &channel->next_;
    out->push_back(channel);
  }
  return true;
}

void zd::waveform::Access::Order(ZDicomWaveformGroup* group, AnnotationCopy* copy) {
  copy->order = group->NextAnnotationOrder();
}

// Both new and push_back may throw std::bad_alloc. The copy goes at the end, so lists stay sorted
// only if copies are attached in rising order.
void zd::waveform::Access::Attach(ZDicomWaveformChannel* channel, const std::shared_ptr<AnnotationCopy>& copy) {
  if (channel->data_ == nullptr) channel->data_ = new ChannelData;
  channel->data_->annotations.push_back(copy);
}

ZDicomWaveformChannel* zd::waveform::Access::Next(const ZDicomWaveformChannel* channel) { return channel->next_; }

const zd::waveform::AnnotationList* zd::waveform::Access::Own(const ZDicomWaveformChannel* channel) {
  return channel->data_ != nullptr ? &channel->data_->annotations : nullptr;
}

const zd::waveform::AnnotationList* zd::waveform::Access::Every(const ZDicomWaveformGroup* group) {
  return group->data_ != nullptr ? &group->data_->annotations : nullptr;
}

// An index past the end changes nothing. The deleted channel's own annotations go with it, while
// group annotations remain.
uint32_t ZDicomWaveformGroup::DeleteChannel(uint32_t index) {
  ZDicomWaveformChannel** link = &channels_;
  for (uint32_t i = 0; *link != nullptr && i < index; ++i) link = &(*link)->next_;
  if (*link != nullptr) {
    ZDicomWaveformChannel* gone = *link;
    *link = gone->next_;
    delete gone;
    Renumber();
  }
  return GetNumberOfChannels();
}

// A count of 0 frees every sample buffer. Otherwise each channel gets a new zeroed buffer holding
// the first min(old, count) samples.
uint32_t ZDicomWaveformGroup::SetNumberOfSamplesPerChannel(uint32_t count) {
  if (count == 0) {
    for (ZDicomWaveformChannel* c = channels_; c != nullptr; c = c->next_) {
      delete[] c->samples_;
      c->samples_ = nullptr;
    }
    samplesPerChannel_ = 0;
    return 1;
  }
  // Example: going from 100 to 150 keeps 100 samples and adds 50 zeros, and going from 100 to 60
  // keeps 60.
  const uint32_t kept = std::min(samplesPerChannel_, count);
  for (ZDicomWaveformChannel* c = channels_; c != nullptr; c = c->next_) {
    int32_t* fresh = NewSamples(count);
    if (fresh == nullptr) {
      // Channels not reached still hold at least `kept` samples.
      samplesPerChannel_ = kept;
      return 0;
    }
    if (c->samples_ != nullptr && kept != 0) std::memcpy(fresh, c->samples_, sizeof(int32_t) * kept);
    delete[] c->samples_;
    c->samples_ = fresh;
  }
  samplesPerChannel_ = count;
  return 1;
}

// Codes above UL are refused. With no channels, no samples or the same code, only the code
// changes. Otherwise the stored samples are rewritten by the listed conversion for the old and new
// pair; any other pair returns 0 and leaves samples and code unchanged.
uint32_t ZDicomWaveformGroup::SetSampleInterpretation(uint16_t code) {
  if (code > WAVEFORM_UL) return 0;
  if (channels_ == nullptr || samplesPerChannel_ == 0 || code == sampleInterpretation_) {
    sampleInterpretation_ = code;
    return 1;
  }
  // The conversions that re-read each stored sample under the new term.
  int32_t (*convert)(int32_t) = nullptr;
  const uint16_t from = sampleInterpretation_;
  auto low16zero = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFF); };
  auto low16sign = [](int32_t v) { return static_cast<int32_t>(static_cast<int16_t>(v)); };
  auto low8zero = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFF); };
  // Example: -1 stored under SS becomes 65535 under US.
  if (from == WAVEFORM_SS && code == WAVEFORM_US) convert = low16zero;
  // Example: 65535 under US becomes -1 under SS.
  if (from == WAVEFORM_US && code == WAVEFORM_SS) convert = low16sign;
  if (from == WAVEFORM_SB && code == WAVEFORM_SS) convert = low8zero;
  if (from == WAVEFORM_SB && code == WAVEFORM_US) convert = low16sign;
  if (from == WAVEFORM_UB && code == WAVEFORM_US) convert = low16sign;
  if (from == WAVEFORM_UB && code == WAVEFORM_SB) convert = low16zero;
  if (convert == nullptr) return 0;
  for (ZDicomWaveformChannel* c = channels_; c != nullptr; c = c->next_) {
    if (c->samples_ == nullptr) continue;
    for (uint32_t i = 0; i < samplesPerChannel_; ++i) c->samples_[i] = convert(c->samples_[i]);
  }
  sampleInterpretation_ = code;
  return 1;
}

// Codes above WAVEFORM_DERIVED are ignored without an error.
void ZDicomWaveformGroup::SetWaveformOriginality(uint16_t code) {
  if (code <= WAVEFORM_DERIVED) originality_ = code;
}

uint32_t ZDicomWaveformGroup::SetMultiplexGroupLabel(const char* label) {
  return Attributes(Scratch()).SetText(kGroupLabel, VR_SH, label);
}
const char* ZDicomWaveformGroup::GetMultiplexGroupLabel() { return Attributes(scratch_).GetText(kGroupLabel); }

uint32_t ZDicomWaveformGroup::SetMultiplexGroupTimeOffset(uint32_t present, double ms) {
  return Attributes(Scratch()).SetNumber(kGroupTimeOffset, VR_DS, present, &ms, VALUE_TYPE_DOUBLE);
}
uint32_t ZDicomWaveformGroup::GetMultiplexGroupTimeOffset(double* out) {
  return Attributes(scratch_).GetNumber(kGroupTimeOffset, out, VALUE_TYPE_DOUBLE, sizeof *out);
}
uint32_t ZDicomWaveformGroup::SetTriggerTimeOffset(uint32_t present, double ms) {
  return Attributes(Scratch()).SetNumber(kTriggerTimeOffset, VR_DS, present, &ms, VALUE_TYPE_DOUBLE);
}
uint32_t ZDicomWaveformGroup::GetTriggerTimeOffset(double* out) {
  return Attributes(scratch_).GetNumber(kTriggerTimeOffset, out, VALUE_TYPE_DOUBLE, sizeof *out);
}
uint32_t ZDicomWaveformGroup::SetTriggerSamplePosition(uint32_t present, uint32_t position) {
  // The position is cast to int32 for the VALUE_TYPE_LONG setter, and GetTriggerSamplePosition
  // casts it back the same way.
  const int32_t value = static_cast<int32_t>(position);
  return Attributes(Scratch()).SetNumber(kTriggerSamplePosition, VR_UL, present, &value, VALUE_TYPE_LONG);
}
uint32_t ZDicomWaveformGroup::GetTriggerSamplePosition(uint32_t* out) {
  int32_t value = 0;
  const uint32_t found =
      Attributes(scratch_).GetNumber(kTriggerSamplePosition, out != nullptr ? &value : nullptr, VALUE_TYPE_LONG,
                                     sizeof value);
  if (found != 0 && out != nullptr) *out = static_cast<uint32_t>(value);
  return found;
}
uint32_t ZDicomWaveformGroup::SetWaveformPaddingValue(uint32_t present, int32_t value) {
  // The padding word follows the rule of the channel minimum and maximum: it is narrowed and
  // widened under the group's interpretation at each call.
  return Attributes(Scratch()).SetWord(kPaddingValue, present, NarrowWord(sampleInterpretation_, value));
}
uint32_t ZDicomWaveformGroup::GetWaveformPaddingValue(int32_t* out) {
  uint16_t word = 0;
  const uint32_t found = Attributes(scratch_).GetWord(kPaddingValue, out != nullptr ? &word : nullptr);
  if (found != 0 && out != nullptr) *out = WidenWord(sampleInterpretation_, word);
  return found;
}
