// The text and number codecs of typed values (see value_codec.h).
#include "dataset/value_codec.h"

#include <zdicom/dictionary.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zd::values {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The C locale's white space, whatever locale the application set.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `n` digits at *p, advancing past them; false (nothing consumed) unless
// all are there. Stops at the first non-digit, so a NUL ends it.
bool ReadDigits(const char*& p, int n, uint16_t* out) {
  // The value is built in 32 bits, but every caller reads two or four digits, so it always fits
  // uint16_t (at most 9999).
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(p[i])) return false;
    v = v * 10 + static_cast<uint32_t>(p[i] - '0');
  }
  *out = static_cast<uint16_t>(v);
  // p moves only once all n digits are seen, so on failure it stays at the field's start: "12:3"
  // leaves it at the '3'.
  p += n;
  return true;
}

// A missing separator is not an error, so HHMMSS and HH:MM:SS read alike.
void Skip(const char*& p, char c) {
  if (*p == c) ++p;
}

// ParseFraction gets p as both input and end, so p passes every digit, those beyond the sixth
// included.
uint32_t ReadFraction(const char*& p) { return ParseFraction(p, &p); }

// Time fields after a date (or alone): HH[:]MM[:]SS[.]F…; stops at the
// first field missing. Returns where the reading stopped.
const char* ReadTimeFields(const char* p, uint16_t* hours, uint16_t* minutes, uint16_t* seconds,
                           uint32_t* fractions) {
  // A field is written only when it is complete, so callers must zero the outputs first.
  if (!ReadDigits(p, 2, hours)) return p;
  Skip(p, ':');
  if (!ReadDigits(p, 2, minutes)) return p;
  Skip(p, ':');
  if (!ReadDigits(p, 2, seconds)) return p;
  // The fraction is read even with no '.', so "1230005" gives 500000 fractions.
  Skip(p, '.');
  *fractions = ReadFraction(p);
  return p;
}

// Decimal exponent of the leading significant digit of a number text that
// from_chars matched: tells an overflow from an underflow.
bool IsOverflow(const char* p) {
  // magnitude ends as the power of ten of the leading non-zero digit: "123" gives 2, "0.05" gives
  // -2, "1.5e400" gives 400.
  int64_t magnitude = 0;
  bool found = false;
  for (; IsDigit(*p); ++p) {
    if (found) {
      ++magnitude;
    } else if (*p != '0') {
      found = true;
    }
  }
  if (*p == '.') {
    ++p;
    for (int64_t k = 1; IsDigit(*p); ++p, ++k) {
      if (!found && *p != '0') {
        found = true;
        magnitude = -k;
      }
    }
  }
  if (*p == 'e' || *p == 'E') {
    // Large enough to decide, small enough not to overflow the sum.
    magnitude += ParseInteger(p + 1, -(int64_t{1} << 40), int64_t{1} << 40);
  }
  // A result that is out of range with magnitude 0 or more is too large. A negative one is too
  // small: "1e-400" has magnitude -400.
  return magnitude >= 0;
}

}  // namespace

VrLayout LayoutOf(uint16_t vr) {
  switch (vr) {
    case VR_AT: return {Layout::kTag, 4};
    case VR_OB: case VR_UN: case VR_SQ: return {Layout::kBinary, 1};
    case VR_OW: case VR_SS: case VR_US: return {Layout::kBinary, 2};
    case VR_SL: case VR_UL: case VR_FL: case VR_OF: return {Layout::kBinary, 4};
    case VR_FD: return {Layout::kBinary, 8};
    case VR_IS: return {Layout::kInteger, 1};
    case VR_DS: return {Layout::kDecimal, 1};
    case VR_AS: return {Layout::kAge, 1};
    case VR_DA: return {Layout::kDate, 1};
    case VR_TM: return {Layout::kTime, 1};
    case VR_DT: return {Layout::kDateTime, 1};
    case VR_AE: case VR_CS: case VR_LO: case VR_SH: case VR_UI: case VR_PN: return {Layout::kStrings, 1};
    case VR_LT: case VR_ST: case VR_UT: return {Layout::kText, 1};
    default: break;
  }
  // VRs outside the switch take their layout from the class flags of their table row. Binary rows
  // use the row's unit size, with 0 giving 1, and a VR with no row is read as raw bytes.
  const DICOMVR* row = ZDicomVR::Find(vr);
  if (row == nullptr) return {Layout::kBinary, 1};
  if ((row->restrict & VR_CLASS_BINARY) != 0) return {Layout::kBinary, row->unitSize > 1 ? row->unitSize : uint16_t{1}};
  if ((row->restrict & VR_CLASS_STRING) != 0) return {Layout::kStrings, 1};
  if ((row->restrict & VR_CLASS_TEXT) != 0) return {Layout::kText, 1};
  return {Layout::kBinary, row->unitSize > 1 ? row->unitSize : uint16_t{1}};
}

void* AllocateZeroed(uint64_t count, uint64_t size) {
  // The check is against size_t, so the product also fits the allocator's size argument where
  // size_t is 32 bits.
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return nullptr;
  const uint64_t bytes = count * size;
  // A zero-byte request still asks for one byte, so count or size 0 yields a real block rather
  // than a zero-size request.
  return zd::alloc::AllocateZeroed(1, bytes != 0 ? static_cast<size_t>(bytes) : 1);
}

void TrimSpaces(char* text, size_t length) {
  // This writes text[length], so the buffer needs length + 1 bytes. strlen also stops at an
  // earlier NUL, so a UI padded with NUL trims to its text.
  text[length] = '\0';
  size_t n = std::strlen(text);
  size_t lead = 0;
  while (lead < n && text[lead] == ' ') ++lead;
  if (lead != 0) {
    // The + 1 moves the terminator along with the text.
    std::memmove(text, text + lead, n - lead + 1);
    n -= lead;
  }
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

int64_t ParseInteger(const char* text, int64_t lo, int64_t hi, const char** end) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  // The sign is taken before the digit test, so "-" or "+x" gives 0 and leaves *end at text.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!IsDigit(*p)) {
    if (end != nullptr) *end = text;
    return 0;
  }
  // With 2^63 as the limit, "-9223372036854775808" reaches INT64_MIN, while the same digits
  // without a sign give INT64_MAX.
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  uint64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    // Once the limit is passed, digits are still consumed, so *end lands after the whole digit
    // run.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (end != nullptr) *end = p;
  int64_t v;
  if (negative) {
    v = magnitude >= kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    v = magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  }
  // Clamping comes last: with lo 0 and hi 255, "300" gives 255 and "-5" gives 0.
  return v < lo ? lo : v > hi ? hi : v;
}

double ParseDecimal(const char* text, const char** end) {
  // *end starts at text, so every failure path leaves it there.
  if (end != nullptr) *end = text;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '+' || *p == '-') return 0.0;  // from_chars would take a second sign
  double v = 0.0;
  // from_chars ignores the locale and reads inf and nan, but takes no leading '+'. That is why the
  // sign is stripped by hand.
  const auto result = std::from_chars(p, p + std::strlen(p), v, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // On out_of_range, from_chars leaves v unmodified but still reports where the match ended.
    // IsOverflow rereads the digits to choose HUGE_VAL or 0, and the sign is applied afterwards.
    v = IsOverflow(p) ? HUGE_VAL : 0.0;
  } else if (result.ec != std::errc()) {
    return 0.0;
  }
  if (end != nullptr) *end = result.ptr;
  return negative ? -v : v;
}

uint32_t ParseFraction(const char* text, const char** end) {
  const char* p = text;
  uint32_t v = 0;
  int digits = 0;
  for (; IsDigit(*p); ++p) {
    // Only six digits are kept, but the loop walks the rest so *end passes them.
    if (digits < 6) {
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      ++digits;
    }
  }
  *end = p;
  if (digits == 0) return 0;
  // The result is scaled to six digits: "25" is 25 times 10000, which is 250000.
  for (; digits < 6; ++digits) v *= 10;
  return v;
}

size_t FormatDecimal(double value, bool keepPoint, char out[32]) {
  if (!std::isfinite(value)) return 0;
  char text[40];
  for (int precision = 15; precision >= 1; --precision) {
    // to_chars is limited to 32 of the 40 bytes, which leaves room for the '.' appended below.
    const auto result = std::to_chars(text, text + 32, value, std::chars_format::general, precision);
    size_t n = static_cast<size_t>(result.ptr - text);
    const bool integral = std::memchr(text, '.', n) == nullptr && std::memchr(text, 'e', n) == nullptr;
    // Integral means the text has neither a point nor an exponent: "5" becomes "5.", but "1e+20"
    // gets no point.
    if (integral && keepPoint) text[n++] = '.';
    // For example, 1.0/3 at precision 15 is "0.333333333333333", 17 bytes, so precision 14 is
    // tried and gives the 16-byte "0.33333333333333".
    if (n <= 16) {
      std::memcpy(out, text, n);
      out[n] = '\0';
      return n;
    }
  }
  return 0;  // not reached: one significant digit always fits
}

size_t FormatFraction(uint32_t micro, char out[8]) {
  if (micro > 999999) return 0;
  size_t n = 6;
  // Six digits are written right to left and zero-filled: 500 becomes "000500".
  for (size_t i = n; i-- > 0; micro /= 10) out[i] = static_cast<char>('0' + micro % 10);
  while (n > 1 && out[n - 1] == '0') --n;
  out[n] = '\0';
  return n;
}

void ParseDate(const char* text, VALUEDATE* out) {
  *out = VALUEDATE{};
  const char* p = text;
  if (!ReadDigits(p, 4, &out->year)) return;
  Skip(p, '.');
  if (!ReadDigits(p, 2, &out->month)) return;
  Skip(p, '.');
  ReadDigits(p, 2, &out->day);
}

void ParseTime(const char* text, VALUETIME* out) {
  *out = VALUETIME{};
  // The reset above is needed, because ReadTimeFields writes only the fields it completes.
  ReadTimeFields(text, &out->hours, &out->minutes, &out->seconds, &out->fractions);
}

void ParseDateTime(const char* text, VALUEDATETIME* out) {
  *out = VALUEDATETIME{};
  const char* p = text;
  if (ReadDigits(p, 4, &out->year)) {
    Skip(p, '.');
    if (ReadDigits(p, 2, &out->month)) {
      Skip(p, '.');
      if (ReadDigits(p, 2, &out->day)) {
        // An optional '.' is also skipped between the day and the hours.
        Skip(p, '.');
        // p comes back from the time reader, so the offset test below starts exactly where the
        // fields stopped.
        p = ReadTimeFields(p, &out->hours, &out->minutes, &out->seconds, &out->fractions);
      }
    }
  }
  // The UTC offset (PS3.5 6.2 DT: &ZZXX) may follow any of the fields.
  if (*p == '+' || *p == '-') {
    // The HHMM digits are read as one decimal number: "+0100" gives 100 and "-0500" gives -500.
    out->offset = static_cast<int32_t>(
        ParseInteger(p, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  }
}

void ParseAge(const char* text, VALUEAGE* out) {
  const char* end = text;
  // The number is clamped to 0..65535. With no digits, end stays at text, so "045Y" gives 45 and
  // 'Y', while "D" gives 0 and 'D'.
  out->number = static_cast<uint16_t>(ParseInteger(text, 0, 0xFFFF, &end));
  out->reference = *end;
}

void SetUnset(VALUEDATE* d) { d->year = d->month = d->day = VALUE_UNSET16; }

void SetUnset(VALUETIME* t) {
  t->hours = t->minutes = t->seconds = VALUE_UNSET16;
  t->fractions = VALUE_UNSET_FRACTIONS;
}

void SetUnset(VALUEDATETIME* dt) {
  dt->year = dt->month = dt->day = dt->hours = dt->minutes = dt->seconds = VALUE_UNSET16;
  dt->fractions = VALUE_UNSET_FRACTIONS;
  dt->offset = static_cast<int32_t>(VALUE_UNSET_FRACTIONS);
}

// A bound counts as unset only when every field carries the marker; a single set field makes it a
// value.
bool IsUnset(const VALUEDATE& d) {
  return d.year == VALUE_UNSET16 && d.month == VALUE_UNSET16 && d.day == VALUE_UNSET16;
}

bool IsUnset(const VALUETIME& t) {
  return t.hours == VALUE_UNSET16 && t.minutes == VALUE_UNSET16 && t.seconds == VALUE_UNSET16 &&
         t.fractions == VALUE_UNSET_FRACTIONS;
}

bool TextBuilder::Append(const void* bytes, size_t length) {
  // The test is a subtraction so that size_ + length cannot wrap. The cap keeps the text plus its
  // NUL within 32-bit lengths.
  if (length > 0xFFFFFFFEu - size_) return false;
  if (size_ + length + 1 > capacity_) {
    // Capacity starts at 64 and doubles: 60 bytes plus 10 more need 71, so 64 grows to 128.
    size_t capacity = capacity_ < 64 ? 64 : capacity_;
    while (capacity < size_ + length + 1) capacity *= 2;
    void* grown = zd::alloc::Reallocate(data_, capacity);
    // If growing fails, the old block and its text are kept as they were.
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  if (length != 0) std::memcpy(data_ + size_, bytes, length);
  size_ += length;
  // A NUL always follows the text, so data() is a C string after any successful Append, even one
  // of zero bytes.
  data_[size_] = '\0';
  return true;
}

void TextBuilder::TrimTrailingSpaces() {
  while (size_ > 0 && data_[size_ - 1] == ' ') data_[--size_] = '\0';
}

bool AppendAge(TextBuilder& out, const VALUEAGE& age) {
  // PS3.5 6.2 AS: nnnD, nnnW, nnnM or nnnY.
  if (age.number > 999 || std::strchr("DWMY", age.reference) == nullptr || age.reference == '\0') return false;
  char text[8];
  const int n = std::snprintf(text, sizeof text, "%03u%c", static_cast<unsigned>(age.number), age.reference);
  return out.Append(text, static_cast<size_t>(n));
}

bool AppendDate(TextBuilder& out, const VALUEDATE& date) {
  // The width checks bound every field, so snprintf always writes exactly eight digits into the 12
  // bytes.
  if (date.year > 9999 || date.month > 99 || date.day > 99) return false;
  char text[12];
  const int n = std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(date.year),
                              static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
  return out.Append(text, static_cast<size_t>(n));
}

bool AppendTime(TextBuilder& out, const VALUETIME& time) {
  char fraction[8];
  // FormatFraction returns 0 for fractions above 999999. A fraction is always written: 12:30:00
  // with 0 gives "123000.0".
  if (time.hours > 99 || time.minutes > 99 || time.seconds > 99 || FormatFraction(time.fractions, fraction) == 0) {
    return false;
  }
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%02u%02u%02u.%s", static_cast<unsigned>(time.hours),
                              static_cast<unsigned>(time.minutes), static_cast<unsigned>(time.seconds), fraction);
  return out.Append(text, static_cast<size_t>(n));
}

bool AppendDateTime(TextBuilder& out, const VALUEDATETIME& dt) {
  char fraction[8];
  if (dt.year > 9999 || dt.month > 99 || dt.day > 99 || dt.hours > 99 || dt.minutes > 99 || dt.seconds > 99 ||
      FormatFraction(dt.fractions, fraction) == 0 || dt.offset > 9999 || dt.offset < -9999) {
    return false;
  }
  // The offset always has its four digits (PS3.5 6.2 DT: &ZZXX), so +0100
  // is not written as +100.
  char text[40];
  // %+05d counts the sign in its width of five: 100 gives "+0100" and -500 gives "-0500".
  const int n = std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u.%s%+05d", static_cast<unsigned>(dt.year),
                              static_cast<unsigned>(dt.month), static_cast<unsigned>(dt.day),
                              static_cast<unsigned>(dt.hours), static_cast<unsigned>(dt.minutes),
                              static_cast<unsigned>(dt.seconds), fraction, static_cast<int>(dt.offset));
  return out.Append(text, static_cast<size_t>(n));
}

uint32_t SplitRange(char* token, char** first, char** second) {
  *second = nullptr;
  // Only the first hyphen splits; any later ones stay in the second bound.
  char* hyphen = std::strchr(token, '-');
  if (hyphen == nullptr) {
    *first = token;
    return VALUE_RANGE_NONE;
  }
  // A leading hyphen marks an upper bound alone: "-X" gives first "X", and a lone "-" gives an
  // empty first.
  if (hyphen == token) {
    *first = token + 1;
    return VALUE_RANGE_UPPER;
  }
  // This is decided before the hyphen becomes a NUL: "X-" is a lower bound, and "X-Y" has both.
  const bool lower = hyphen[1] == '\0';
  *hyphen = '\0';
  *first = token;
  if (lower) return VALUE_RANGE_LOWER;
  *second = hyphen + 1;
  return VALUE_RANGE_BOTH;
}

int64_t TruncateToInteger(double v) {
  // 2^63 is exact as a double, so v >= 2^63 catches every value too large for the cast, while
  // -2^63 itself still converts.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(v)) return 0;
  if (v >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

float RoundToFloat(double v) { return static_cast<float>(v); }

void StoreNumber(void* array, uint32_t at, int16_t type, const Number& n) {
  // Element i sits at i times its width in bytes. memcpy writes in host order and needs no
  // alignment in the caller's array.
  auto* base = static_cast<uint8_t*>(array);
  switch (type) {
    case VALUE_TYPE_CHAR: {
      // Integers keep their low bits through the unsigned casts: 300 as a char is 44, and -1 as a
      // short is 0xFFFF.
      base[at] = static_cast<uint8_t>(AsInteger(n));
      break;
    }
    case VALUE_TYPE_SHORT: {
      const auto v = static_cast<uint16_t>(AsInteger(n));
      std::memcpy(base + size_t{at} * 2, &v, 2);
      break;
    }
    case VALUE_TYPE_LONG: {
      const auto v = static_cast<uint32_t>(AsInteger(n));
      std::memcpy(base + size_t{at} * 4, &v, 4);
      break;
    }
    case VALUE_TYPE_FLOAT: {
      // An integer converts straight to float; a floating value goes through RoundToFloat.
      const float v = n.isFloating ? RoundToFloat(n.floating) : static_cast<float>(n.integer);
      std::memcpy(base + size_t{at} * 4, &v, 4);
      break;
    }
    case VALUE_TYPE_DOUBLE: {
      const double v = AsFloating(n);
      std::memcpy(base + size_t{at} * 8, &v, 8);
      break;
    }
    // Any other type writes nothing.
    default:
      break;
  }
}

Number LoadNumber(const void* array, uint32_t at, int16_t type) {
  const auto* base = static_cast<const uint8_t*>(array);
  switch (type) {
    case VALUE_TYPE_CHAR:
      // Bytes load unsigned (0..255) and wider elements signed, so 0xFFFF in a short array reads
      // back as -1.
      return IntegerNumber(base[at]);
    case VALUE_TYPE_SHORT: {
      int16_t v;
      std::memcpy(&v, base + size_t{at} * 2, 2);
      return IntegerNumber(v);
    }
    case VALUE_TYPE_LONG: {
      int32_t v;
      std::memcpy(&v, base + size_t{at} * 4, 4);
      return IntegerNumber(v);
    }
    case VALUE_TYPE_FLOAT: {
      float v;
      std::memcpy(&v, base + size_t{at} * 4, 4);
      return FloatingNumber(v);
    }
    case VALUE_TYPE_DOUBLE: {
      double v;
      std::memcpy(&v, base + size_t{at} * 8, 8);
      return FloatingNumber(v);
    }
    default:
      // An unknown type reads as integer 0.
      return IntegerNumber(0);
  }
}

}  // namespace zd::values
