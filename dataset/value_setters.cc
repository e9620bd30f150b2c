// ZDicomDS: typed setters. Values are encoded by VR (PS3.5 6.2) and stored
// as the element's whole new raw value. An existing cache is left as it
// is: a caller that reads again after writing calls FreeValue first.
#include <zdicom/dataset.h>

#include <charconv>
#include <cstring>

#include "dataset/value_codec.h"

namespace {

using zd::values::Layout;
using zd::values::TextBuilder;

// As a length, SetBinaryValue passes it to the delete to remove the whole stored value, and
// refuses it as a count of bytes to write.
constexpr uint32_t kAll = 0xFFFFFFFFu;

template <class T>
const T* As(const char* values) {
  // Views the caller's bytes as the typed array that the matching setter wrapper was handed; the
  // layout picks the type.
  return reinterpret_cast<const T*>(values);
}

// Writes one range record by its kind; false for an unknown kind, which
// would otherwise drop a value and shift the ones after it.
template <class Bound, class Write>
bool AppendRange(TextBuilder& out, uint32_t type, const Bound& first, const Bound& second, Write write) {
  // The second bound is read only for VALUE_RANGE_BOTH, so its contents do not matter for the
  // other kinds. The shapes written are X, X-, -X and X-Y.
  switch (type) {
    case VALUE_RANGE_NONE: return write(out, first);
    case VALUE_RANGE_LOWER: return write(out, first) && out.Append('-');
    case VALUE_RANGE_UPPER: return out.Append('-') && write(out, first);
    case VALUE_RANGE_BOTH: return write(out, first) && out.Append('-') && write(out, second);
    default: return false;
  }
}

// The text of `count` values of a textual VR, joined by backslashes.
bool BuildText(TextBuilder& out, Layout layout, const char* values, uint32_t count, bool range) {
  // Points into a run of count NUL-terminated strings lying one after another; the caller must
  // supply at least count of them.
  const char* string = values;  // kStrings, kText: the next NUL-terminated string
  for (uint32_t i = 0; i < count; ++i) {
    // A backslash goes before every value but the first, so three values give two separators.
    if (i != 0 && !out.Append('\\')) return false;
    bool ok = true;
    switch (layout) {
      case Layout::kInteger: {
        // Sixteen bytes hold any int32, whose longest form takes 11 characters.
        char text[16];
        const auto r = std::to_chars(text, text + sizeof text, As<int32_t>(values)[i]);
        ok = out.Append(text, static_cast<size_t>(r.ptr - text));
        break;
      }
      case Layout::kDecimal: {
        char text[32];
        const size_t n = zd::values::FormatDecimal(As<double>(values)[i], false, text);
        // A FormatDecimal result of 0 counts as a failure, and the whole build is refused.
        ok = n != 0 && out.Append(text, n);
        break;
      }
      case Layout::kAge:
        ok = zd::values::AppendAge(out, As<VALUEAGE>(values)[i]);
        break;
      case Layout::kDate:
        // range picks the record type, and so the stride: one range record per value instead of
        // one single date.
        if (range) {
          const VALUEDATERANGE& r = As<VALUEDATERANGE>(values)[i];
          ok = AppendRange(out, r.type, r.date1, r.date2, zd::values::AppendDate);
        } else {
          ok = zd::values::AppendDate(out, As<VALUEDATE>(values)[i]);
        }
        break;
      case Layout::kTime:
        if (range) {
          const VALUETIMERANGE& r = As<VALUETIMERANGE>(values)[i];
          ok = AppendRange(out, r.type, r.time1, r.time2, zd::values::AppendTime);
        } else {
          ok = zd::values::AppendTime(out, As<VALUETIME>(values)[i]);
        }
        break;
      case Layout::kDateTime:
        if (range) {
          const VALUEDATETIMERANGE& r = As<VALUEDATETIMERANGE>(values)[i];
          ok = AppendRange(out, r.type, r.dateTime1, r.dateTime2, zd::values::AppendDateTime);
        } else {
          ok = zd::values::AppendDateTime(out, As<VALUEDATETIME>(values)[i]);
        }
        break;
      case Layout::kStrings: {
        // PS3.5 6.2: spaces around a value are padding. The joined text is
        // trimmed after each value, so the first value loses its leading
        // spaces and every value its trailing ones.
        size_t n = std::strlen(string);
        const char* v = string;
        string += n + 1;
        if (i == 0) {
          while (*v == ' ') {
            ++v;
            --n;
          }
        }
        ok = out.Append(v, n);
        // Only spaces are trimmed, so a backslash already written stops the trim and separators
        // are never lost.
        out.TrimTrailingSpaces();
        break;
      }
      case Layout::kText: {
        const size_t n = std::strlen(string);
        // Text VRs are written exactly as given: no trimming, and backslashes kept.
        ok = out.Append(string, n);
        string += n + 1;
        break;
      }
      case Layout::kBinary:
      case Layout::kTag:
        // SetTypeValue stores these layouts before BuildText is called, so reaching this case
        // fails the build.
        ok = false;
        break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

uint32_t ZDicomDS::SetBinaryValue(DICOMELEMENT* element, const void* values, uint32_t count) {
  // count is a byte count here; SetTypeValue converts values to bytes before calling.
  if (!CheckElement(element) || element == nullptr || element->length == UNDEFINED_LENGTH) return 0;
  // Refused before anything is deleted.
  if (count == kAll || (count != 0 && values == nullptr)) return 0;
  // Once this succeeds the old stored value is gone, so a failing write below returns 0 with the
  // element already emptied.
  if (!DeleteFileBinaryValue(element, 0, kAll)) return 0;
  // A count of 0 just empties the element; values may then be null.
  if (count == 0) return 1;
  // The piece layer converts a copy to stored order; `values` is not written.
  return SetFileBinaryValue(element, const_cast<void*>(values), 0, count);
}

// Here, count is the number of values. Bit 0 of range selects range records for DA, TM and DT; the
// VR family is not checked here, only by the wrappers below.
uint32_t ZDicomDS::SetTypeValue(DICOMELEMENT* element, const char* values, uint32_t count, uint32_t range) {
  if (element == nullptr || element->length == UNDEFINED_LENGTH) return 0;
  // A count of 0 always clears the value, whatever values points to.
  if (count == 0) return SetBinaryValue(element, nullptr, 0);
  if (values == nullptr) return 0;

  const zd::values::VrLayout layout = zd::values::LayoutOf(element->vr);
  if (layout.layout == Layout::kBinary) {
    // Computed in 64 bits so that a large count cannot wrap: 0x80000000 values of unit 2 give
    // 0x100000000 and are refused rather than stored as 0 bytes.
    const uint64_t bytes = uint64_t{count} * layout.unit;
    if (bytes >= kAll) return 0;
    return SetBinaryValue(element, values, static_cast<uint32_t>(bytes));
  }
  if (layout.layout == Layout::kTag) {
    // PS3.5 6.2 AT: two 16-bit words, group first; the piece layer swaps
    // each word on its own for big endian.
    const uint64_t bytes = uint64_t{count} * 4;
    if (bytes >= kAll) return 0;
    // Four bytes per tag, room for its two 16-bit words.
    zd::values::Block<uint16_t> words(static_cast<uint16_t*>(zd::values::AllocateZeroed(count, 4)));
    if (!words) return 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t tag;
      // Copied with memcpy because the caller's bytes need not be aligned for uint32.
      std::memcpy(&tag, values + size_t{i} * 4, 4);
      // 0x00080016 becomes the words 0x0008 and 0x0016, the order the getter's kTag case puts back
      // together.
      words[size_t{i} * 2] = static_cast<uint16_t>(tag >> 16);
      words[size_t{i} * 2 + 1] = static_cast<uint16_t>(tag);
    }
    return SetBinaryValue(element, words.get(), static_cast<uint32_t>(bytes));
  }
  TextBuilder text;
  // On a failed build nothing is stored, and the old value stays.
  if (!BuildText(text, layout.layout, values, count, (range & 1) != 0)) return 0;
  return SetBinaryValue(element, text.data(), static_cast<uint32_t>(text.size()));
}

uint32_t ZDicomDS::SetCharValue(DICOMELEMENT* element, const char* values, uint32_t count) {
  // Each wrapper checks the VR family before SetTypeValue, which only dispatches on the layout;
  // count is in values, never in bytes.
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_CHAR)) return 0;
  return SetTypeValue(element, values, count, 0);
}

uint32_t ZDicomDS::SetShortValue(DICOMELEMENT* element, const int16_t* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_SHORT)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 0);
}

uint32_t ZDicomDS::SetLongValue(DICOMELEMENT* element, const int32_t* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_LONG)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 0);
}

uint32_t ZDicomDS::SetFloatValue(DICOMELEMENT* element, const float* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_FLOAT)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 0);
}

uint32_t ZDicomDS::SetDoubleValue(DICOMELEMENT* element, const double* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_DOUBLE)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 0);
}

uint32_t ZDicomDS::SetStringValue(DICOMELEMENT* element, const char* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_STRING)) return 0;
  return SetTypeValue(element, values, count, 0);
}

uint32_t ZDicomDS::SetAgeValue(DICOMELEMENT* element, const VALUEAGE* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_AGE)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 0);
}

uint32_t ZDicomDS::SetDateValue(DICOMELEMENT* element, const VALUEDATE* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_DATE)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 0);
}

uint32_t ZDicomDS::SetDateRangeValue(DICOMELEMENT* element, const VALUEDATERANGE* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_DATE)) return 0;
  // The 1 makes BuildText read VALUEDATERANGE records; the same holds for the time and date-time
  // range setters below.
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 1);
}

uint32_t ZDicomDS::SetTimeValue(DICOMELEMENT* element, const VALUETIME* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_TIME)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 0);
}

uint32_t ZDicomDS::SetTimeRangeValue(DICOMELEMENT* element, const VALUETIMERANGE* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_TIME)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 1);
}

uint32_t ZDicomDS::SetDateTimeValue(DICOMELEMENT* element, const VALUEDATETIME* values, uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_DATETIME)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 0);
}

uint32_t ZDicomDS::SetDateTimeRangeValue(DICOMELEMENT* element, const VALUEDATETIMERANGE* values,
                                         uint32_t count) {
  if (!CheckElement(element) || !VerifyVR(element, VALUE_TYPE_DATETIME)) return 0;
  return SetTypeValue(element, reinterpret_cast<const char*>(values), count, 1);
}
