// ZDicomDS: the value cache. The first typed read parses the whole raw
// value once, by VR, into a typed array kept in the element (`value`,
// `valueCount`); every getter then points into it until FreeValue.
#include <zdicom/dataset.h>

#include <cstring>
#include <limits>

#include "dataset/value_codec.h"

namespace {

using zd::values::Block;
using zd::values::CountValues;
using zd::values::Layout;

// A valueCount equal to this marks an element whose raw value has not yet been parsed;
// GetTypeValue and VerifyTypeValue both test for it, so no parse may ever leave this count behind.
constexpr uint32_t kUnparsed = 0xFFFFFFFFu;
// As a count, asks for every value from index to the end; VerifyTypeValue turns it into n - index.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// One array entry per value of the split text, filled by `convert`.
template <class T, class Convert>
T* ConvertValues(char* text, uint32_t length, uint32_t count, Convert convert) {
  // Zeroed, so an entry that SplitValues never reaches keeps all-zero fields instead of garbage.
  auto* out = static_cast<T*>(zd::values::AllocateZeroed(count, sizeof(T)));
  if (out == nullptr) return nullptr;
  uint32_t i = 0;
  zd::values::SplitValues(text, length, [&](char* value) {
    // The i < count guard keeps a split that yields more values than CountValues counted from
    // writing past the array.
    if (i < count) convert(value, &out[i]);
    ++i;
  });
  return out;
}

}  // namespace

// Falls back to 1 for a VR missing from the table or listed with unitSize 0, so a caller dividing
// by the result never divides by zero.
uint16_t ZDicomDS::GetSizeVR(uint16_t vr) {
  const DICOMVR* row = ZDicomVR::Find(vr);
  return row != nullptr && row->unitSize != 0 ? row->unitSize : uint16_t{1};
}

void ZDicomDS::DelSpaces(char* text) {
  if (text != nullptr) zd::values::TrimSpaces(text, std::strlen(text));
}

void ZDicomDS::DelSpaces(char* text, uint32_t length) {
  if (text != nullptr) zd::values::TrimSpaces(text, length);
}

// Returns 1 when the element's VR belongs to the family named by type. AT and IS both pass the
// LONG family, so they are read as int32 through the cache; only IS passes LONG64.
uint32_t ZDicomDS::VerifyVR(DICOMELEMENT* element, uint16_t type) {
  if (element == nullptr) return 0;
  const uint16_t vr = element->vr;
  switch (type) {
    case VALUE_TYPE_CHAR: return vr == VR_OB || vr == VR_SQ || vr == VR_UN;
    case VALUE_TYPE_SHORT: return vr == VR_OW || vr == VR_SS || vr == VR_US;
    case VALUE_TYPE_LONG: return vr == VR_AT || vr == VR_IS || vr == VR_SL || vr == VR_UL;
    case VALUE_TYPE_FLOAT: return vr == VR_FL || vr == VR_OF;
    case VALUE_TYPE_DOUBLE: return vr == VR_DS || vr == VR_FD;
    case VALUE_TYPE_STRING:
      return vr == VR_AE || vr == VR_CS || vr == VR_LO || vr == VR_LT || vr == VR_SH || vr == VR_ST ||
             vr == VR_UI || vr == VR_UT || vr == VR_PN;
    case VALUE_TYPE_AGE: return vr == VR_AS;
    case VALUE_TYPE_DATE: return vr == VR_DA;
    case VALUE_TYPE_TIME: return vr == VR_TM;
    case VALUE_TYPE_DATETIME: return vr == VR_DT;
    case VALUE_TYPE_LONG64: return vr == VR_IS;
    default: return 1;  // no family: any VR
  }
}

// Parses on first use, then checks the range. With n = 3: index 3 with count kAll gives count 0
// and is accepted; index 3 with count 1 and index 4 are both refused.
uint32_t ZDicomDS::VerifyTypeValue(DICOMELEMENT* element, uint32_t index, uint32_t* count, uint16_t type) {
  if (count == nullptr || !VerifyVR(element, type)) return 0;
  if (element->valueCount == kUnparsed && !GetTypeValue(element)) return 0;
  const uint32_t n = element->valueCount;
  if (index > n) return 0;
  if (*count == kAll) *count = n - index;
  return *count <= n - index;
}

uint32_t ZDicomDS::GetTypeValue(DICOMELEMENT* element) {
  // Undefined-length values are never parsed; an element already parsed returns 1 at once without
  // reading the stored value again.
  if (element == nullptr || element->length == UNDEFINED_LENGTH) return 0;
  if (element->valueCount != kUnparsed) return 1;
  const uint32_t length = element->length;
  // Zero length parses to valueCount 0 with no cache, so EntryAt later finds no entry and the
  // getters return null.
  if (length == 0) {
    FreeCachedValue(element);
    element->valueCount = 0;
    return 1;
  }

  // The raw value in host order, terminated so text can be walked safely.
  Block<char> raw(static_cast<char*>(zd::values::AllocateZeroed(uint64_t{length} + 1, 1)));
  // On a failed read the Block frees the buffer and the element stays unparsed, so the next read
  // tries again.
  if (!raw || !GetFileBinaryValue(element, raw.get(), 0, length)) return 0;

  const zd::values::VrLayout layout = zd::values::LayoutOf(element->vr);
  void* cache = nullptr;
  uint32_t count = 0;
  switch (layout.layout) {
    case Layout::kBinary:
      // Only whole units are counted: length 7 with unit 2 gives 3 values, and the last byte is
      // kept but never reached. The release hands the buffer to the cache, so the Block does not
      // free it.
      count = length / layout.unit;  // whole units only
      cache = raw.release();
      break;
    case Layout::kTag: {
      // The piece layer gave two host-order 16-bit words per tag, group first.
      count = length / 4;
      // A separate array holds the tags, and the raw buffer is freed when raw goes out of scope.
      // Words 0x0008 and 0x0016 give 0x00080016.
      auto* tags = static_cast<uint32_t*>(zd::values::AllocateZeroed(count, sizeof(uint32_t)));
      if (tags == nullptr) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        uint16_t words[2];
        std::memcpy(words, raw.get() + size_t{i} * 4, 4);
        tags[i] = (uint32_t{words[0]} << 16) | words[1];
      }
      cache = tags;
      break;
    }
    case Layout::kText:
      // The raw buffer, terminated at length, serves as the one string.
      count = 1;  // LT, ST, UT: backslashes are text
      cache = raw.release();
      break;
    case Layout::kStrings: {
      // Packed in place, one NUL-terminated string after another.
      size_t at = 0;
      char* text = raw.get();
      // Source and destination lie in the same buffer and may overlap, hence memmove. The count is
      // the number of values SplitValues reports.
      count = zd::values::SplitValues(text, length, [&](char* value) {
        const size_t n = std::strlen(value);
        std::memmove(text + at, value, n + 1);
        at += n + 1;
      });
      cache = raw.release();
      break;
    }
    case Layout::kInteger:
      count = CountValues(raw.get(), length);
      // Parsing is bounded to the int32 range, so the cast keeps the parsed value unchanged.
      cache = ConvertValues<int32_t>(raw.get(), length, count, [](const char* v, int32_t* out) {
        *out = static_cast<int32_t>(zd::values::ParseInteger(v, std::numeric_limits<int32_t>::min(),
                                                             std::numeric_limits<int32_t>::max()));
      });
      break;
    case Layout::kDecimal:
      count = CountValues(raw.get(), length);
      cache = ConvertValues<double>(raw.get(), length, count,
                                    [](const char* v, double* out) { *out = zd::values::ParseDecimal(v); });
      break;
    case Layout::kAge:
      count = CountValues(raw.get(), length);
      cache = ConvertValues<VALUEAGE>(raw.get(), length, count,
                                      [](const char* v, VALUEAGE* out) { zd::values::ParseAge(v, out); });
      break;
    case Layout::kDate:
      count = CountValues(raw.get(), length);
      cache = ConvertValues<VALUEDATE>(raw.get(), length, count, [](const char* v, VALUEDATE* out) {
        zd::values::ParseDate(v, out);
        // A range is no single date: the range getters read it.
        if (std::strchr(v, '-') != nullptr) zd::values::SetUnset(out);
      });
      break;
    case Layout::kTime:
      count = CountValues(raw.get(), length);
      cache = ConvertValues<VALUETIME>(raw.get(), length, count, [](const char* v, VALUETIME* out) {
        zd::values::ParseTime(v, out);
        if (std::strchr(v, '-') != nullptr) zd::values::SetUnset(out);
      });
      break;
    case Layout::kDateTime:
      // No hyphen check: a DT's hyphen may be its UTC offset.
      count = CountValues(raw.get(), length);
      cache = ConvertValues<VALUEDATETIME>(raw.get(), length, count,
                                           [](const char* v, VALUEDATETIME* out) { zd::values::ParseDateTime(v, out); });
      break;
  }
  // Here, null comes from a failed allocation in a converting layout; the element stays unparsed.
  if (cache == nullptr) return 0;
  // Storing this count would make the element look unparsed, and it would be parsed again on every
  // read.
  if (count == kUnparsed) {
    // 0xFFFFFFFE backslashes: a count the marker would swallow.
    zd::alloc::Free(cache);
    return 0;
  }
  // The new cache is built first and attached last, so any failure above leaves the element's
  // value and valueCount untouched.
  FreeCachedValue(element);
  element->value = cache;
  element->valueCount = count;
  return 1;
}

uint32_t ZDicomDS::GetCountValue(DICOMELEMENT* element) {
  // Returns 0 both for an empty value and for a failure; callers cannot tell the two apart.
  if (element == nullptr || !CheckElement(element) || !GetTypeValue(element)) return 0;
  return element->valueCount;
}

void ZDicomDS::FreeValue(DICOMELEMENT* element) {
  // After this, the next typed read parses the stored value again; this is how readers see a value
  // written by a setter.
  if (element != nullptr && CheckElement(element)) FreeCachedValue(element);
}
