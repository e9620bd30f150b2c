// ZDicomDS: typed getters. Each checks the element, the VR family and the
// index range (VerifyTypeValue parses on first use) and points into the
// value cache.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <cstring>
#include <limits>

#include "dataset/value_codec.h"

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;

// VerifyTypeValue lets `index` equal the number of values when `count` is
// 0; there is no entry there to point at.
template <class T>
T* EntryAt(DICOMELEMENT* element, uint32_t index) {
  if (element->value == nullptr || index >= element->valueCount) return nullptr;
  return static_cast<T*>(element->value) + index;
}

}  // namespace

char* ZDicomDS::GetCharValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_CHAR)) return nullptr;
  return EntryAt<char>(element, index);
}

int16_t* ZDicomDS::GetShortValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_SHORT)) return nullptr;
  return EntryAt<int16_t>(element, index);
}

int32_t* ZDicomDS::GetLongValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_LONG)) return nullptr;
  return EntryAt<int32_t>(element, index);
}

float* ZDicomDS::GetFloatValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_FLOAT)) return nullptr;
  return EntryAt<float>(element, index);
}

double* ZDicomDS::GetDoubleValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_DOUBLE)) return nullptr;
  return EntryAt<double>(element, index);
}

char* ZDicomDS::GetStringValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_STRING)) return nullptr;
  char* text = EntryAt<char>(element, 0);
  if (text == nullptr || index >= element->valueCount) return nullptr;
  // The cache holds valueCount packed strings (one for LT, ST, UT).
  for (uint32_t i = 0; i < index; ++i) text += std::strlen(text) + 1;
  return text;
}

VALUEAGE* ZDicomDS::GetAgeValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_AGE)) return nullptr;
  return EntryAt<VALUEAGE>(element, index);
}

VALUEDATE* ZDicomDS::GetDateValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_DATE)) return nullptr;
  VALUEDATE* date = EntryAt<VALUEDATE>(element, index);
  if (date != nullptr && zd::values::IsUnset(*date)) {
    // A range: only the range getter reads it.
    if (debugCallback_ != nullptr) debugCallback_(element, DEBUG_INVALID_ELEMENT, debugUserData_);
    return nullptr;
  }
  return date;
}

VALUETIME* ZDicomDS::GetTimeValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_TIME)) return nullptr;
  VALUETIME* time = EntryAt<VALUETIME>(element, index);
  if (time != nullptr && zd::values::IsUnset(*time)) {
    if (debugCallback_ != nullptr) debugCallback_(element, DEBUG_INVALID_ELEMENT, debugUserData_);
    return nullptr;
  }
  return time;
}

VALUEDATETIME* ZDicomDS::GetDateTimeValue(DICOMELEMENT* element, uint32_t index, uint32_t count) {
  if (!CheckElement(element) || !VerifyTypeValue(element, index, &count, VALUE_TYPE_DATETIME)) return nullptr;
  return EntryAt<VALUEDATETIME>(element, index);
}

uint32_t ZDicomDS::GetBinaryValue(DICOMELEMENT* element, void* buffer, uint32_t length) {
  if (!CheckElement(element)) return 0;
  return GetFileBinaryValue(element, buffer, 0, length);
}

uint16_t ZDicomDS::GetLong64Value(DICOMELEMENT* element, int64_t* values, uint32_t index, uint32_t count) {
  if (!CheckElement(element)) return DICOM_ERROR_IMAGE_ATTRIBUTES;
  if (element == nullptr || values == nullptr || !VerifyVR(element, VALUE_TYPE_LONG64) || element->length == 0 ||
      element->length == UNDEFINED_LENGTH) {
    return DICOM_ERROR_PARAMETER;
  }
  // IS values past 32 bits (PS3.5 6.2 allows 12 characters) are read from
  // the text itself, not from the 32-bit cache.
  const uint32_t length = element->length;
  zd::values::Block<char> raw(static_cast<char*>(zd::values::AllocateZeroed(uint64_t{length} + 1, 1)));
  if (!raw || !GetFileBinaryValue(element, raw.get(), 0, length)) return DICOM_ERROR_IMAGE_ATTRIBUTES;

  // Checked against the values the text holds, so no output entry is ever
  // left unwritten while success is reported.
  const uint32_t n = zd::values::CountValues(raw.get(), length);
  if (index > n) return DICOM_ERROR_PARAMETER;
  if (count == kAll) count = n - index;
  if (count > n - index) return DICOM_ERROR_PARAMETER;
  uint32_t i = 0;
  zd::values::SplitValues(raw.get(), length, [&](char* value) {
    if (i >= index && i - index < count) {
      values[i - index] = zd::values::ParseInteger(value, std::numeric_limits<int64_t>::min(),
                                                   std::numeric_limits<int64_t>::max());
    }
    ++i;
  });
  return DICOM_SUCCESS;
}
