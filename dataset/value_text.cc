// ZDicomDS: any element's values as one line of display text and back, so
// that applications can show and edit values without knowing their VRs.
// The text forms are our own, not the DICOM encodings: dates month first
// (01/31/2007), times with colons (12:30:45.5), ages with a unit word
// (12 years), tags as two hexadecimal words (0008:0016), binary data as
// hexadecimal bytes (0A\FF). Values are separated by single backslashes.
// Both directions go through the typed getters and setters; this unit only
// formats and parses.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dataset/value_codec.h"

namespace {

using zd::values::Block;

constexpr uint32_t kAll = 0xFFFFFFFFu;
// Room for the longest formatted value: a date-time range with 16-bit
// fields and 32-bit offsets, or a float in fixed notation.
constexpr size_t kValueText = 160;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// --- display

// The formatted values: their total size always, their text only when
// there is a buffer. Each value costs its length plus one byte, for the
// separator after it or the final NUL.
class DisplayText {
 public:
  explicit DisplayText(char* buffer) : buffer_(buffer) {}

  // False when the size would not fit the 32-bit result.
  bool Add(const char* text, size_t length) {
    if (length >= kAll - size_) return false;
    if (buffer_ != nullptr) {
      if (size_ != 0) buffer_[at_++] = '\\';
      std::memcpy(buffer_ + at_, text, length);
      at_ += length;
      buffer_[at_] = '\0';
    }
    size_ += length + 1;
    return true;
  }
  bool Add(const char* text) { return Add(text, std::strlen(text)); }
  uint32_t size() const { return static_cast<uint32_t>(size_); }

 private:
  char* buffer_;
  size_t at_ = 0;
  uint64_t size_ = 0;
};

// One formatted value into a buffer of kValueText bytes; its length.
[[gnu::format(printf, 2, 3)]] size_t Print(char* out, const char* format, ...) {
  va_list fields;
  va_start(fields, format);
  const int n = std::vsnprintf(out, kValueText, format, fields);
  va_end(fields);
  return n > 0 && static_cast<size_t>(n) < kValueText ? static_cast<size_t>(n) : 0;
}

size_t FormatDate(const VALUEDATE& d, char* out) {
  return Print(out, "%02u/%02u/%u", unsigned{d.month}, unsigned{d.day}, unsigned{d.year});
}

// 0 for a fraction past a microsecond field, which no parse produces.
size_t FormatTime(const VALUETIME& t, char* out) {
  char fraction[8];
  if (zd::values::FormatFraction(t.fractions, fraction) == 0) return 0;
  return Print(out, "%02u:%02u:%02u.%s", unsigned{t.hours}, unsigned{t.minutes}, unsigned{t.seconds}, fraction);
}

// Two spaces between date and time; the offset with its four digits, as
// the setter writes it.
size_t FormatDateTime(const VALUEDATETIME& dt, char* out) {
  char fraction[8];
  if (zd::values::FormatFraction(dt.fractions, fraction) == 0) return 0;
  return Print(out, "%02u/%02u/%u  %02u:%02u:%02u.%s%+05d", unsigned{dt.month}, unsigned{dt.day},
               unsigned{dt.year}, unsigned{dt.hours}, unsigned{dt.minutes}, unsigned{dt.seconds}, fraction,
               static_cast<int>(dt.offset));
}

// X, X-, -X or X-Y by the range kind; 0 for an unknown kind.
template <class Bound, class Format>
size_t FormatRange(uint32_t type, const Bound& first, const Bound& second, Format format, char* out) {
  if (type > VALUE_RANGE_BOTH) return 0;
  char a[kValueText];
  char b[kValueText] = "";
  const size_t na = format(first, a);
  const size_t nb = type == VALUE_RANGE_BOTH ? format(second, b) : 0;
  if (na == 0 || (type == VALUE_RANGE_BOTH && nb == 0) || na + nb + 2 > kValueText) return 0;
  return Print(out, "%s%s%s%s", type == VALUE_RANGE_UPPER ? "-" : "", a,
               type == VALUE_RANGE_LOWER || type == VALUE_RANGE_BOTH ? "-" : "", b);
}

size_t FormatAge(const VALUEAGE& age, char* out) {
  const char* unit = age.reference == 'D'   ? " days"
                     : age.reference == 'W' ? " weeks"
                     : age.reference == 'M' ? " months"
                     : age.reference == 'Y' ? " years"
                                            : "";
  return Print(out, "%u%s", unsigned{age.number}, unit);
}

// printf's "%g" and "%f", without the application's locale.
size_t FormatNumber(double v, std::chars_format form, char* out) {
  const auto r = std::to_chars(out, out + kValueText - 1, v, form, 6);
  if (r.ec != std::errc()) return 0;
  *r.ptr = '\0';
  return static_cast<size_t>(r.ptr - out);
}

// DA and TM: the single getter, unless any value holds a range; then every
// value through the range getter, skipping those it cannot read.
template <class Single, class Range, class Format>
bool AddDatesOrTimes(DisplayText& out, uint32_t count, Single* values, Range readRange, Format format) {
  char text[kValueText];
  bool single = values != nullptr;
  for (uint32_t i = 0; single && i < count; ++i) single = !zd::values::IsUnset(values[i]);
  for (uint32_t i = 0; i < count; ++i) {
    size_t n;
    if (single) {
      n = format(values[i], text);
    } else if (!readRange(i, text, &n)) {
      continue;
    }
    if (n == 0 || !out.Add(text, n)) return false;
  }
  return true;
}

// The text of every value of the element; 0 when there is none or a getter
// refuses.
uint32_t Display(ZDicomDS& ds, DICOMELEMENT* element, char* buffer) {
  const uint32_t count = ds.GetCountValue(element);
  if (count == 0) return 0;
  DisplayText out(buffer);
  char text[kValueText];
  switch (element->vr) {
    case VR_AE: case VR_CS: case VR_LO: case VR_LT: case VR_PN: case VR_SH: case VR_ST: case VR_UI: case VR_UT: {
      const char* s = ds.GetStringValue(element, 0, count);
      if (s == nullptr) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        const size_t n = std::strlen(s);
        if (!out.Add(s, n)) return 0;
        s += n + 1;
      }
      break;
    }
    case VR_AS: {
      const VALUEAGE* ages = ds.GetAgeValue(element, 0, count);
      if (ages == nullptr) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (!out.Add(text, FormatAge(ages[i], text))) return 0;
      }
      break;
    }
    case VR_AT: {
      const int32_t* tags = ds.GetLongValue(element, 0, count);
      if (tags == nullptr) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        const auto tag = static_cast<uint32_t>(tags[i]);
        if (!out.Add(text, Print(text, "%04X:%04X", tag >> 16, tag & 0xFFFFu))) return 0;
      }
      break;
    }
    case VR_DA: {
      auto range = [&](uint32_t i, char* into, size_t* n) {
        VALUEDATERANGE r;
        if (ds.GetDateRangeValue(element, i, &r) != DICOM_SUCCESS) return false;
        *n = FormatRange(r.type, r.date1, r.date2, FormatDate, into);
        return true;
      };
      if (!AddDatesOrTimes(out, count, ds.GetDateValue(element, 0, count), range, FormatDate)) return 0;
      break;
    }
    case VR_TM: {
      auto range = [&](uint32_t i, char* into, size_t* n) {
        VALUETIMERANGE r;
        if (ds.GetTimeRangeValue(element, i, &r) != DICOM_SUCCESS) return false;
        *n = FormatRange(r.type, r.time1, r.time2, FormatTime, into);
        return true;
      };
      if (!AddDatesOrTimes(out, count, ds.GetTimeValue(element, 0, count), range, FormatTime)) return 0;
      break;
    }
    case VR_DT: {
      const VALUEDATETIME* values = ds.GetDateTimeValue(element, 0, count);
      if (values == nullptr) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        const size_t n = FormatDateTime(values[i], text);
        if (n == 0 || !out.Add(text, n)) return 0;
      }
      break;
    }
    case VR_DS: case VR_FD: {
      const double* values = ds.GetDoubleValue(element, 0, count);
      if (values == nullptr) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (!out.Add(text, FormatNumber(values[i], std::chars_format::general, text))) return 0;
      }
      break;
    }
    case VR_FL: case VR_OF: {
      const float* values = ds.GetFloatValue(element, 0, count);
      if (values == nullptr) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (!out.Add(text, FormatNumber(values[i], std::chars_format::fixed, text))) return 0;
      }
      break;
    }
    case VR_IS: case VR_SL: case VR_UL: {
      const int32_t* values = ds.GetLongValue(element, 0, count);
      if (values == nullptr) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        int64_t v = element->vr == VR_UL ? int64_t{static_cast<uint32_t>(values[i])} : int64_t{values[i]};
        // The 32-bit reading clamps an IS past its range: read that value
        // again whole, so no digits are lost.
        if (element->vr == VR_IS && (values[i] == std::numeric_limits<int32_t>::max() ||
                                     values[i] == std::numeric_limits<int32_t>::min())) {
          int64_t whole;
          if (ds.GetLong64Value(element, &whole, i, 1) == DICOM_SUCCESS) v = whole;
        }
        if (!out.Add(text, Print(text, "%lld", static_cast<long long>(v)))) return 0;
      }
      break;
    }
    case VR_SS: case VR_US: case VR_OW: {
      const int16_t* values = ds.GetShortValue(element, 0, count);
      if (values == nullptr) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        const int v = element->vr == VR_SS ? int{values[i]} : int{static_cast<uint16_t>(values[i])};
        if (!out.Add(text, Print(text, "%d", v))) return 0;
      }
      break;
    }
    default: {
      // OB, UN and anything else: one value per byte.
      const char* bytes = ds.GetCharValue(element, 0, count);
      if (bytes == nullptr) return 0;
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (uint32_t i = 0; i < count; ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        const char hex[2] = {kHex[b >> 4], kHex[b & 0xF]};
        if (!out.Add(hex, 2)) return 0;
      }
      break;
    }
  }
  return out.size();
}

// --- parsing
//
// Each value is a NUL-terminated string (the separators are cut). A value
// is malformed, and the whole text refused, when a field is missing or out
// of range or text other than white space is left over: a silent partial
// reading would store something the user did not write.

bool AtEnd(const char* p) {
  while (IsSpace(*p)) ++p;
  return *p == '\0';
}

// A decimal integer making up the whole value, within [lo, hi].
bool ReadInteger(const char* value, int64_t lo, int64_t hi, int64_t* out) {
  const char* end = value;
  const int64_t v = zd::values::ParseInteger(value, std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max(), &end);
  if (end == value || !AtEnd(end) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// An unsigned hexadecimal field (white space and 0x before it allowed), at
// most `max`; advances p.
bool ReadHex(const char*& p, uint32_t max, uint32_t* out) {
  while (IsSpace(*p)) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHex(p[2])) p += 2;
  uint64_t v = 0;
  const char* start = p;
  for (; IsHex(*p); ++p) {
    const auto digit = static_cast<uint32_t>(IsDigit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10);
    if (v <= max) v = v * 16 + digit;
  }
  if (p == start || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// An unsigned decimal field of a date or time (white space before it
// allowed, no sign); advances p.
bool ReadField(const char*& p, uint16_t* out) {
  while (IsSpace(*p)) ++p;
  uint32_t v = 0;
  const char* start = p;
  for (; IsDigit(*p); ++p) {
    if (v <= 0xFFFF) v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (p == start || v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// Any one character between two fields; false at the end of the value.
bool Separator(const char*& p) {
  if (*p == '\0') return false;
  ++p;
  return true;
}

// An optional fraction of a second after the seconds: ".5" is 500000 us.
void ReadFraction(const char*& p, uint32_t* fractions) {
  *fractions = 0;
  if (*p == '.') *fractions = zd::values::ParseFraction(p + 1, &p);
}

bool ReadTimeOfDay(const char*& p, uint16_t* hours, uint16_t* minutes, uint16_t* seconds, uint32_t* fractions) {
  if (!ReadField(p, hours) || !Separator(p) || !ReadField(p, minutes) || !Separator(p) || !ReadField(p, seconds)) {
    return false;
  }
  ReadFraction(p, fractions);
  return true;
}

bool ParseDate(const char* value, VALUEDATE* out) {
  const char* p = value;
  return ReadField(p, &out->month) && Separator(p) && ReadField(p, &out->day) && Separator(p) &&
         ReadField(p, &out->year) && AtEnd(p);
}

bool ParseTime(const char* value, VALUETIME* out) {
  const char* p = value;
  return ReadTimeOfDay(p, &out->hours, &out->minutes, &out->seconds, &out->fractions) && AtEnd(p);
}

// month/day/year, time of day, an optional fraction, then an optional UTC
// offset read as a signed number right after it.
bool ParseDateTime(const char* value, VALUEDATETIME* out) {
  const char* p = value;
  if (!ReadField(p, &out->month) || !Separator(p) || !ReadField(p, &out->day) || !Separator(p) ||
      !ReadField(p, &out->year) || !Separator(p) ||
      !ReadTimeOfDay(p, &out->hours, &out->minutes, &out->seconds, &out->fractions)) {
    return false;
  }
  out->offset = 0;
  if (*p == '+' || *p == '-') {
    const char* end = p;
    const int64_t offset = zd::values::ParseInteger(p, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max(), &end);
    if (end == p) return false;
    out->offset = static_cast<int32_t>(offset);
    p = end;
  }
  return AtEnd(p);
}

// The number, then the unit by its word; a bare D, W, M or Y (the DICOM
// letter) counts as well, and no unit means years.
bool ParseAge(const char* value, VALUEAGE* out) {
  const char* end = value;
  const int64_t number = zd::values::ParseInteger(value, -1, 0x10000, &end);
  if (end == value || number < 0 || number > 0xFFFF) return false;
  out->number = static_cast<uint16_t>(number);
  while (IsSpace(*end)) ++end;
  if (std::strchr("DWMY", *end) != nullptr && *end != '\0' && AtEnd(end + 1)) {
    out->reference = *end;
  } else if (std::strstr(end, "ays") != nullptr) {
    out->reference = 'D';
  } else if (std::strstr(end, "eeks") != nullptr) {
    out->reference = 'W';
  } else if (std::strstr(end, "onths") != nullptr) {
    out->reference = 'M';
  } else {
    out->reference = 'Y';
  }
  return true;
}

bool ParseTag(const char* value, uint32_t* out) {
  const char* p = value;
  uint32_t group;
  uint32_t element;
  if (!ReadHex(p, 0xFFFF, &group) || !Separator(p) || !ReadHex(p, 0xFFFF, &element) || !AtEnd(p)) return false;
  *out = group << 16 | element;
  return true;
}

bool ParseByte(const char* value, char* out) {
  const char* p = value;
  uint32_t byte;
  if (!ReadHex(p, 0xFF, &byte) || !AtEnd(p)) return false;
  *out = static_cast<char>(byte);
  return true;
}

// DS, FD, FL, OF: one decimal number making up the whole value.
bool ParseReal(const char* value, double* out) {
  const char* end = value;
  *out = zd::values::ParseDecimal(value, &end);
  return end != value && AtEnd(end);
}

// Cuts the copy of the text into `count` NUL-terminated values lying one
// after another; text after the count-th value is dropped. False when the
// text holds fewer values.
bool CutValues(char* text, uint32_t count) {
  char* p = text;
  for (uint32_t i = 0; i < count; ++i) {
    char* separator = std::strchr(p, '\\');
    if (separator == nullptr) return i + 1 == count;
    *separator = '\0';
    p = separator + 1;
  }
  return true;
}

// One array entry per value, or null when a value is malformed or memory
// runs out. The next value is found before parsing, which may cut a value
// short in place (a range at its hyphen).
template <class T, class Parse>
Block<T> ParseValues(char* values, uint32_t count, Parse parse) {
  Block<T> out(static_cast<T*>(zd::values::AllocateZeroed(count, sizeof(T))));
  if (!out) return out;
  for (uint32_t i = 0; i < count; ++i) {
    char* next = values + std::strlen(values) + 1;
    if (!parse(values, &out[i])) return nullptr;
    values = next;
  }
  return out;
}

// White space around a date or time value, trimmed in place, so that a
// leading hyphen still marks an upper bound.
char* TrimWhite(char* value) {
  while (IsSpace(*value)) ++value;
  size_t n = std::strlen(value);
  while (n > 0 && IsSpace(value[n - 1])) value[--n] = '\0';
  return value;
}

// DA and TM values as ranges (X, X-, -Y, X-Y), each bound parsed whole.
template <class RangeRecord, class Bound, class Parse>
bool ParseRange(char* value, RangeRecord* out, Bound RangeRecord::*first, Bound RangeRecord::*second, Parse parse) {
  char* a = nullptr;
  char* b = nullptr;
  out->type = zd::values::SplitRange(TrimWhite(value), &a, &b);
  return parse(a, &(out->*first)) && (b == nullptr || parse(b, &(out->*second)));
}

bool AnyHyphen(const char* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i, values += std::strlen(values) + 1) {
    if (std::strchr(values, '-') != nullptr) return true;
  }
  return false;
}

// IS: 32-bit values through the setter; values past 32 bits (up to the 12
// characters an IS holds) are written as text, so that what the 64-bit
// reading shows can be stored back.
constexpr int64_t kMinIS = -99999999999;
constexpr int64_t kMaxIS = 999999999999;

}  // namespace

uint32_t ZDicomDS::GetConvertValue(DICOMELEMENT* element, char* buffer) {
  if (!CheckElement(element) || element == nullptr || element->length == UNDEFINED_LENGTH) return 0;
  // The stored value, not a cache older than the last setter call: the
  // range and 64-bit readings below read the stored text.
  FreeValue(element);
  const uint32_t size = Display(*this, element, buffer);
  FreeValue(element);
  return size;
}

uint32_t ZDicomDS::SetConvertValue(DICOMELEMENT* element, const char* text, uint32_t count) {
  if (!CheckElement(element) || element == nullptr || element->length == UNDEFINED_LENGTH) return 0;
  if (count == 0) return SetBinaryValue(element, nullptr, 0);
  if (text == nullptr) return 0;

  const size_t length = std::strlen(text);
  Block<char> copy(static_cast<char*>(zd::values::AllocateZeroed(uint64_t{length} + 1, 1)));
  if (!copy) return 0;
  std::memcpy(copy.get(), text, length);
  char* values = copy.get();

  const uint16_t vr = element->vr;
  if (vr == VR_LT || vr == VR_ST || vr == VR_UT) {
    // One value, backslashes included.
    return count == 1 ? SetStringValue(element, values, 1) : 0;
  }
  if (!CutValues(values, count)) return 0;

  switch (vr) {
    case VR_AE: case VR_CS: case VR_LO: case VR_PN: case VR_SH: case VR_UI:
      return SetStringValue(element, values, count);
    case VR_AS: {
      Block<VALUEAGE> ages = ParseValues<VALUEAGE>(values, count, ParseAge);
      return ages ? SetAgeValue(element, ages.get(), count) : 0;
    }
    case VR_AT: {
      Block<int32_t> tags = ParseValues<int32_t>(values, count, [](const char* v, int32_t* out) {
        uint32_t tag;
        if (!ParseTag(v, &tag)) return false;
        *out = static_cast<int32_t>(tag);
        return true;
      });
      return tags ? SetLongValue(element, tags.get(), count) : 0;
    }
    case VR_DA: {
      if (AnyHyphen(values, count)) {
        Block<VALUEDATERANGE> ranges = ParseValues<VALUEDATERANGE>(values, count, [](char* v, VALUEDATERANGE* out) {
          return ParseRange(v, out, &VALUEDATERANGE::date1, &VALUEDATERANGE::date2, ParseDate);
        });
        return ranges ? SetDateRangeValue(element, ranges.get(), count) : 0;
      }
      Block<VALUEDATE> dates = ParseValues<VALUEDATE>(values, count, ParseDate);
      return dates ? SetDateValue(element, dates.get(), count) : 0;
    }
    case VR_TM: {
      if (AnyHyphen(values, count)) {
        Block<VALUETIMERANGE> ranges = ParseValues<VALUETIMERANGE>(values, count, [](char* v, VALUETIMERANGE* out) {
          return ParseRange(v, out, &VALUETIMERANGE::time1, &VALUETIMERANGE::time2, ParseTime);
        });
        return ranges ? SetTimeRangeValue(element, ranges.get(), count) : 0;
      }
      Block<VALUETIME> times = ParseValues<VALUETIME>(values, count, ParseTime);
      return times ? SetTimeValue(element, times.get(), count) : 0;
    }
    case VR_DT: {
      Block<VALUEDATETIME> dateTimes = ParseValues<VALUEDATETIME>(values, count, ParseDateTime);
      return dateTimes ? SetDateTimeValue(element, dateTimes.get(), count) : 0;
    }
    case VR_IS: {
      Block<int64_t> wide = ParseValues<int64_t>(
          values, count, [](const char* v, int64_t* out) { return ReadInteger(v, kMinIS, kMaxIS, out); });
      if (!wide) return 0;
      bool narrow = true;
      for (uint32_t i = 0; i < count; ++i) {
        narrow = narrow && wide[i] >= std::numeric_limits<int32_t>::min() &&
                 wide[i] <= std::numeric_limits<int32_t>::max();
      }
      if (narrow) {
        Block<int32_t> longs(static_cast<int32_t*>(zd::values::AllocateZeroed(count, sizeof(int32_t))));
        if (!longs) return 0;
        for (uint32_t i = 0; i < count; ++i) longs[i] = static_cast<int32_t>(wide[i]);
        return SetLongValue(element, longs.get(), count);
      }
      zd::values::TextBuilder out;
      for (uint32_t i = 0; i < count; ++i) {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, wide[i]);
        if ((i != 0 && !out.Append('\\')) || !out.Append(digits, static_cast<size_t>(r.ptr - digits))) return 0;
      }
      return SetBinaryValue(element, out.data(), static_cast<uint32_t>(out.size()));
    }
    case VR_SL: case VR_UL: {
      // UL takes its whole unsigned range, not the signed one.
      const int64_t lo = vr == VR_UL ? 0 : std::numeric_limits<int32_t>::min();
      const int64_t hi = vr == VR_UL ? int64_t{0xFFFFFFFF} : std::numeric_limits<int32_t>::max();
      Block<int32_t> longs = ParseValues<int32_t>(values, count, [lo, hi](const char* v, int32_t* out) {
        int64_t n;
        if (!ReadInteger(v, lo, hi, &n)) return false;
        *out = static_cast<int32_t>(static_cast<uint32_t>(n));
        return true;
      });
      return longs ? SetLongValue(element, longs.get(), count) : 0;
    }
    case VR_SS: case VR_US: case VR_OW: {
      const int64_t lo = vr == VR_SS ? -32768 : 0;
      const int64_t hi = vr == VR_SS ? 32767 : 65535;
      Block<int16_t> shorts = ParseValues<int16_t>(values, count, [lo, hi](const char* v, int16_t* out) {
        int64_t n;
        if (!ReadInteger(v, lo, hi, &n)) return false;
        *out = static_cast<int16_t>(static_cast<uint16_t>(n));
        return true;
      });
      return shorts ? SetShortValue(element, shorts.get(), count) : 0;
    }
    case VR_DS: case VR_FD: {
      Block<double> doubles = ParseValues<double>(values, count, ParseReal);
      return doubles ? SetDoubleValue(element, doubles.get(), count) : 0;
    }
    case VR_FL: case VR_OF: {
      Block<float> floats = ParseValues<float>(values, count, [](const char* v, float* out) {
        double d;
        if (!ParseReal(v, &d)) return false;
        *out = zd::values::RoundToFloat(d);
        return true;
      });
      return floats ? SetFloatValue(element, floats.get(), count) : 0;
    }
    default: {
      // OB, UN and the rest: one byte per value; the setter refuses VRs
      // outside its family.
      Block<char> bytes = ParseValues<char>(values, count, ParseByte);
      return bytes ? SetCharValue(element, bytes.get(), count) : 0;
    }
  }
}
