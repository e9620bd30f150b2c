// dataset/value_codec.h: the text and number codecs of typed values.
//
// Pure functions over buffers, shared by the parser, the setters, the range
// getters and FindGetValue/FindSetValue. Number conversions are locale-free
// (an application's LC_NUMERIC never changes a DS), and every reader stops
// at the end of its text, so malformed values cannot take it out of bounds.
//
//   zd::values::FormatDecimal(5.0, false, out)  // "5"
//   zd::values::FormatDecimal(5.0, true, out)   // "5."
//   zd::values::ParseTime("123000.5", &t)       // 12:30:00, 500000 us
#ifndef ZDICOM_DATASET_VALUE_CODEC_H
#define ZDICOM_DATASET_VALUE_CODEC_H

#include <zdicom/values.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dictionary/allocator.h"

namespace zd::values {

// How a VR's value is cached and encoded. The VRs of the typed families are
// laid out by their code, not by the editable VR table: the getters index
// their caches and the setters read their callers' arrays in these units,
// so a changed table row cannot make either run past a buffer.
enum class Layout : uint8_t {
  kBinary,    // raw units of `unit` bytes
  kTag,       // AT: 32-bit tags, group in the high half
  kStrings,   // multi-valued text, split at backslashes
  kText,      // LT, ST, UT: one value, kept whole
  kInteger,   // IS
  kDecimal,   // DS
  kAge,       // AS
  kDate,      // DA
  kTime,      // TM
  kDateTime,  // DT
};

struct VrLayout {
  Layout layout;
  uint16_t unit;  // bytes per binary unit (1 for text)
};

VrLayout LayoutOf(uint16_t vr);
inline bool IsTextual(Layout l) { return l != Layout::kBinary && l != Layout::kTag; }

// Scratch buffers and caches come from the library's allocator.
struct AllocFree {
  void operator()(void* block) const { zd::alloc::Free(block); }
};
template <class T>
using Block = std::unique_ptr<T[], AllocFree>;

// `count` x `size` bytes, zero-filled; null when the size overflows or
// memory runs out.
void* AllocateZeroed(uint64_t count, uint64_t size);

// Terminates `text` at `length`, drops leading 0x20 characters (moving the
// rest down) and turns trailing ones into NUL. Only the space character
// counts: PS3.5 6.2 pads text with it, other white space is content.
void TrimSpaces(char* text, size_t length);

// Calls `each(char* value)` for every backslash-separated value of
// text[0, length), in order, empty values included. Each value is cut at
// its first NUL (UI pads with one) and trimmed of spaces in place; the
// separators become NULs. Returns the number of values.
template <class Each>
uint32_t SplitValues(char* text, size_t length, Each each) {
  uint32_t count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\\') continue;
    TrimSpaces(text + start, i - start);
    each(text + start);
    ++count;
    start = i + 1;
  }
  return count;
}

// The number of values SplitValues finds: one more than the backslashes.
inline uint32_t CountValues(const char* text, size_t length) {
  uint32_t count = 1;
  for (size_t i = 0; i < length; ++i) count += text[i] == '\\';
  return count;
}

// strtol-like: skips leading white space, takes an optional sign and the
// decimal digits, and clamps to [lo, hi]. *end (optional) is where the
// number stopped, or `text` itself when there were no digits.
int64_t ParseInteger(const char* text, int64_t lo, int64_t hi, const char** end = nullptr);

// strtod-like, but always with '.' as the decimal point: skips leading white
// space, an optional sign, then a decimal or exponent form (or inf/nan).
// Overflow gives +-HUGE_VAL, underflow +-0, no number 0. *end (optional) is
// where the number stopped, or `text` itself when there was none.
double ParseDecimal(const char* text, const char** end = nullptr);

// The DS text of `value`: "%.15g" with a '.' after an integral result, the
// form _gcvt(value, 15) gives, e.g. "5.", "0.5", "1e+20". Without
// keepPoint that trailing '.' is dropped ("5"). Precision is lowered until
// the text fits the 16 bytes a DS value may hold (PS3.5 6.2). Returns the
// length written to `out` (32 bytes), or 0 for infinities and NaN, which a
// DS cannot hold.
size_t FormatDecimal(double value, bool keepPoint, char out[32]);

// The digits after a time's '.' as microseconds: the first six scaled to
// millionths ("5" is 500000, "000500" is 500), further digits skipped; 0
// when there are none. *end is where the digits stopped.
uint32_t ParseFraction(const char* text, const char** end);

// Microseconds (0..999999) as the digits after a time's '.': six digits
// with trailing zeros dropped, at least one ("5", "0005", "0"). 0 when the
// value does not fit.
size_t FormatFraction(uint32_t micro, char out[8]);

// Single values and range bounds. Fields are read in order, each only when
// its digits are all there; the first one missing ends the reading and it
// and the rest stay 0. Optional separators are skipped: '.' in dates
// (ACR-NEMA YYYY.MM.DD), ':' in times, '.' before a fraction. A fraction
// is read as microseconds: "5" is 500000, "000500" is 500; digits past the
// sixth are ignored. A date-time ends with an optional UTC offset, "+HHMM"
// or "-HHMM", read as a signed number (100, -500); 0 when absent.
void ParseDate(const char* text, VALUEDATE* out);
void ParseTime(const char* text, VALUETIME* out);
void ParseDateTime(const char* text, VALUEDATETIME* out);
// AS: the number at the start, and the character after it.
void ParseAge(const char* text, VALUEAGE* out);

// The unset marker of a bound or cache entry that holds no single value.
void SetUnset(VALUEDATE* d);
void SetUnset(VALUETIME* t);
void SetUnset(VALUEDATETIME* dt);
bool IsUnset(const VALUEDATE& d);
bool IsUnset(const VALUETIME& t);

// A growable text in the library's allocator; Append fails instead of
// throwing when memory runs out or the text would pass 0xFFFFFFFE bytes.
class TextBuilder {
 public:
  TextBuilder() = default;
  ~TextBuilder() { zd::alloc::Free(data_); }
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  bool Append(const void* bytes, size_t length);
  bool Append(char c) { return Append(&c, 1); }
  // Drops trailing 0x20 characters.
  void TrimTrailingSpaces();
  char* data() { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The writers of PS3.5 6.2 formats; false (nothing useful appended) when a
// field does not fit its width: an age past 999 or with a unit other than
// D, W, M, Y, a year past 9999, another field past 99, fractions past
// 999999, an offset past +-9999.
bool AppendAge(TextBuilder& out, const VALUEAGE& age);
bool AppendDate(TextBuilder& out, const VALUEDATE& date);
bool AppendTime(TextBuilder& out, const VALUETIME& time);
bool AppendDateTime(TextBuilder& out, const VALUEDATETIME& dateTime);

// Range kind of a range token (VALUE_RANGE_…), and where its bounds start:
// *first is the text of the first bound, *second of the second (null when
// there is none). The token is cut at its first hyphen.
uint32_t SplitRange(char* token, char** first, char** second);

// Conversions of FindGetValue/FindSetValue: one value as an integer or a
// floating value, stored into an array element of another type.
struct Number {
  bool isFloating;
  int64_t integer;
  double floating;
};
inline Number IntegerNumber(int64_t v) { return Number{false, v, 0.0}; }
inline Number FloatingNumber(double v) { return Number{true, 0, v}; }
// Truncation toward zero, saturated to 64 bits (NaN is 0); the caller keeps
// the low bits it needs.
int64_t TruncateToInteger(double v);
// Rounds to the nearest float; beyond the float range gives an infinity.
float RoundToFloat(double v);
// The value as a caller array element of `type` (VALUE_TYPE_CHAR to
// VALUE_TYPE_DOUBLE): integers keep their low bits, floating values go to
// integers by truncation and to float by rounding.
void StoreNumber(void* array, uint32_t at, int16_t type, const Number& n);
// A caller array element of `type` as a number; 16- and 32-bit elements
// are signed (int16_t, int32_t), bytes unsigned.
Number LoadNumber(const void* array, uint32_t at, int16_t type);
inline int64_t AsInteger(const Number& n) { return n.isFloating ? TruncateToInteger(n.floating) : n.integer; }
inline double AsFloating(const Number& n) { return n.isFloating ? n.floating : static_cast<double>(n.integer); }

}  // namespace zd::values

#endif
