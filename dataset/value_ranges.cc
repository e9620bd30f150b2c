// ZDicomDS: DA, TM and DT values read as ranges (PS3.4 C.2.2.2.5: X, X-,
// -Y, X-Y), as query keys carry them.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <cstring>

#include "dataset/value_codec.h"

namespace {

using zd::values::Block;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Value `index` of text[0, length), split at every backslash as the parser
// splits it, so that index i here is value i of GetCountValue (empty values
// count). Cut at a NUL, trimmed of white space of any kind and split into
// its range kind and bounds; false when there are fewer values.
bool RangeAt(char* text, uint32_t length, uint32_t index, uint32_t* type, char** first, char** second) {
  size_t start = 0;
  for (uint32_t i = 0; i < index; ++i) {
    const void* separator = std::memchr(text + start, '\\', length - start);
    if (separator == nullptr) return false;
    start = static_cast<size_t>(static_cast<const char*>(separator) - text) + 1;
  }
  const void* separator = std::memchr(text + start, '\\', length - start);
  text[separator != nullptr ? static_cast<size_t>(static_cast<const char*>(separator) - text) : length] = '\0';
  char* value = text + start;
  size_t n = std::strlen(value);
  while (n > 0 && IsSpace(value[n - 1])) value[--n] = '\0';
  while (IsSpace(*value)) ++value;
  *type = zd::values::SplitRange(value, first, second);
  return true;
}

// Reads value `index` of the element's text and hands its range kind and
// bounds to `parse`. The text is read again rather than taken from the
// cache: for a range the cache holds only the unset marker.
template <class Parse>
int16_t ReadRange(ZDicomDS* ds, DICOMELEMENT* element, uint32_t index, Parse parse) {
  const uint32_t length = element->length;
  Block<char> raw(static_cast<char*>(zd::values::AllocateZeroed(uint64_t{length} + 1, 1)));
  if (!raw) return DICOM_ERROR_MEMORY;
  if (length != 0 && !ds->GetBinaryValue(element, raw.get(), 0, length)) return DICOM_ERROR_READ;
  uint32_t type = VALUE_RANGE_NONE;
  char* first = nullptr;
  char* second = nullptr;
  // A cache older than the stored value may count values the text lacks.
  if (!RangeAt(raw.get(), length, index, &type, &first, &second)) return DICOM_ERROR_PARAMETER;
  parse(type, first, second);
  return DICOM_SUCCESS;
}

}  // namespace

int32_t ZDicomDS::GetDateRangeValue(DICOMELEMENT* element, uint32_t index, VALUEDATERANGE* range) {
  uint32_t one = 1;
  if (range == nullptr || !CheckElement(element) || !VerifyTypeValue(element, index, &one, VALUE_TYPE_DATE)) {
    return DICOM_ERROR_PARAMETER;
  }
  return ReadRange(this, element, index, [range](uint32_t type, const char* first, const char* second) {
    range->type = type;
    zd::values::SetUnset(&range->date2);
    zd::values::ParseDate(first, &range->date1);
    if (second != nullptr) zd::values::ParseDate(second, &range->date2);
  });
}

int16_t ZDicomDS::GetTimeRangeValue(DICOMELEMENT* element, uint32_t index, VALUETIMERANGE* range) {
  uint32_t one = 1;
  if (range == nullptr || !CheckElement(element) || !VerifyTypeValue(element, index, &one, VALUE_TYPE_TIME)) {
    return DICOM_ERROR_PARAMETER;
  }
  return ReadRange(this, element, index, [range](uint32_t type, const char* first, const char* second) {
    range->type = type;
    zd::values::SetUnset(&range->time2);
    zd::values::ParseTime(first, &range->time1);
    if (second != nullptr) zd::values::ParseTime(second, &range->time2);
  });
}

int16_t ZDicomDS::GetDateTimeRangeValue(DICOMELEMENT* element, uint32_t index, VALUEDATETIMERANGE* range) {
  uint32_t one = 1;
  if (range == nullptr || !CheckElement(element) || !VerifyTypeValue(element, index, &one, VALUE_TYPE_DATETIME)) {
    return DICOM_ERROR_PARAMETER;
  }
  // The first hyphen separates the bounds, so a bound's UTC offset can
  // only be read in its '+' form.
  return ReadRange(this, element, index, [range](uint32_t type, const char* first, const char* second) {
    range->type = type;
    zd::values::SetUnset(&range->dateTime2);
    zd::values::ParseDateTime(first, &range->dateTime1);
    if (second != nullptr) zd::values::ParseDateTime(second, &range->dateTime2);
  });
}
