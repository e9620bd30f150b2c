// ZDicomDS: FindGetValue and FindSetValue, a tag search combined with a
// numeric conversion, for the subsystems that want an attribute as an
// array of one numeric type (image description, directory, print,
// waveforms).
#include <zdicom/dataset.h>

#include <charconv>
#include <cstring>
#include <limits>

#include "dataset/value_codec.h"

namespace {

using zd::values::Block;
using zd::values::Layout;
using zd::values::Number;

constexpr uint32_t kAll = 0xFFFFFFFFu;

DICOMELEMENT* AsElement(DICOMLINK* link) { return reinterpret_cast<DICOMELEMENT*>(link); }

bool IsArrayType(int16_t type) { return type >= VALUE_TYPE_CHAR && type <= VALUE_TYPE_DOUBLE; }

// Bytes per value of a binary source; the VRs without a numeric type of
// their own (OB, UN, unknown ones) give one unsigned byte per value.
uint32_t NumericUnit(uint16_t vr) {
  switch (vr) {
    case VR_FD: return 8;
    case VR_AT: case VR_FL: case VR_OF: case VR_SL: case VR_UL: return 4;
    case VR_SS: case VR_US: case VR_OW: return 2;
    default: return 1;
  }
}

// One binary value in host order as a number.
Number LoadBinary(const uint8_t* p, uint16_t vr) {
  switch (vr) {
    case VR_AT: {
      uint16_t words[2];
      std::memcpy(words, p, 4);
      return zd::values::IntegerNumber((uint32_t{words[0]} << 16) | words[1]);
    }
    case VR_FD: {
      double v;
      std::memcpy(&v, p, 8);
      return zd::values::FloatingNumber(v);
    }
    case VR_FL: case VR_OF: {
      float v;
      std::memcpy(&v, p, 4);
      return zd::values::FloatingNumber(v);
    }
    case VR_SL: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return zd::values::IntegerNumber(v);
    }
    case VR_UL: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return zd::values::IntegerNumber(v);
    }
    case VR_SS: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return zd::values::IntegerNumber(v);
    }
    case VR_US: case VR_OW: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return zd::values::IntegerNumber(v);
    }
    default:
      return zd::values::IntegerNumber(*p);
  }
}

// The reverse: a number as one binary value of `vr` in host order.
// Integers keep their low bits; AT is stored group first.
void StoreBinary(uint8_t* p, uint16_t vr, const Number& n) {
  switch (vr) {
    case VR_AT: {
      const auto tag = static_cast<uint32_t>(zd::values::AsInteger(n));
      const uint16_t words[2] = {static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag)};
      std::memcpy(p, words, 4);
      break;
    }
    case VR_FD: {
      const double v = zd::values::AsFloating(n);
      std::memcpy(p, &v, 8);
      break;
    }
    case VR_FL: case VR_OF: {
      const float v = n.isFloating ? zd::values::RoundToFloat(n.floating) : static_cast<float>(n.integer);
      std::memcpy(p, &v, 4);
      break;
    }
    case VR_SL: case VR_UL: {
      const auto v = static_cast<uint32_t>(zd::values::AsInteger(n));
      std::memcpy(p, &v, 4);
      break;
    }
    case VR_SS: case VR_US: case VR_OW: {
      const auto v = static_cast<uint16_t>(zd::values::AsInteger(n));
      std::memcpy(p, &v, 2);
      break;
    }
    default:
      *p = static_cast<uint8_t>(zd::values::AsInteger(n));
      break;
  }
}

}  // namespace

uint32_t ZDicomDS::FindGetValue(DICOMELEMENT* element, uint32_t tag, void* values, uint32_t index, uint32_t count,
                                int16_t type) {
  // Any other type would deliver nothing while reporting values.
  if (!IsArrayType(type) || count == 0 || !CheckElement(element)) return 0;
  // The level of `element`, then each level above it up to the top one.
  DICOMELEMENT* found = FindFirstElement(element, tag, true);
  for (DICOMELEMENT* level = element; found == nullptr && level != nullptr;) {
    level = AsElement(level->link.parent);
    if (level != nullptr) found = FindFirstElement(level, tag, true);
  }
  if (found == nullptr || found->length == 0 || found->length == UNDEFINED_LENGTH) return 0;

  const uint32_t length = found->length;
  const Layout layout = zd::values::LayoutOf(found->vr).layout;

  if (layout == Layout::kInteger || layout == Layout::kDecimal) {
    Block<char> text(static_cast<char*>(zd::values::AllocateZeroed(uint64_t{length} + 1, 1)));
    if (!text || !GetFileBinaryValue(found, text.get(), 0, length)) return 0;
    const uint32_t n = zd::values::CountValues(text.get(), length);
    if (index >= n) return 0;
    const uint32_t delivered = count < n - index ? count : n - index;
    if (values == nullptr) return delivered;
    uint32_t i = 0;
    zd::values::SplitValues(text.get(), length, [&](char* value) {
      if (i >= index && i - index < delivered) {
        const Number number =
            layout == Layout::kInteger
                ? zd::values::IntegerNumber(zd::values::ParseInteger(value, std::numeric_limits<int32_t>::min(),
                                                                     std::numeric_limits<int32_t>::max()))
                : zd::values::FloatingNumber(zd::values::ParseDecimal(value));
        zd::values::StoreNumber(values, i - index, type, number);
      }
      ++i;
    });
    return delivered;
  }

  if (layout == Layout::kBinary || layout == Layout::kTag) {
    const uint32_t unit = NumericUnit(found->vr);
    const uint64_t start = uint64_t{index} * unit;
    if (start > length) return 0;
    const uint64_t available = (length - start) / unit;
    const auto delivered = static_cast<uint32_t>(count < available ? count : available);
    if (values == nullptr || delivered == 0) return delivered;
    const uint64_t bytes = uint64_t{delivered} * unit;
    Block<uint8_t> raw(static_cast<uint8_t*>(zd::values::AllocateZeroed(bytes, 1)));
    if (!raw || !GetFileBinaryValue(found, raw.get(), static_cast<uint32_t>(start), static_cast<uint32_t>(bytes))) {
      return 0;
    }
    for (uint32_t i = 0; i < delivered; ++i) {
      zd::values::StoreNumber(values, i, type, LoadBinary(raw.get() + size_t{i} * unit, found->vr));
    }
    return delivered;
  }

  // Text, delivered byte by byte from byte `index` on: the values are
  // trimmed of their padding spaces and joined again, and the result ends
  // in a NUL when it is shorter than `count`.
  if (index >= length) return 0;
  const uint32_t n = count < length - index ? count : length - index;
  Block<char> text(static_cast<char*>(zd::values::AllocateZeroed(uint64_t{n} + 1, 1)));
  if (!text || !GetFileBinaryValue(found, text.get(), index, n)) return 0;
  char* t = text.get();
  size_t joined = 0;
  if (layout == Layout::kText) {
    // LT, ST, UT hold one value whose backslashes are text (PS3.5 6.2);
    // only trailing spaces are padding.
    joined = std::strlen(t);
    while (joined > 0 && t[joined - 1] == ' ') t[--joined] = '\0';
  } else {
    bool first = true;
    zd::values::SplitValues(t, n, [&](char* value) {
      // Writing never overtakes the values still to be split.
      if (!first) t[joined++] = '\\';
      first = false;
      const size_t len = std::strlen(value);
      std::memmove(t + joined, value, len);
      joined += len;
    });
    t[joined] = '\0';
  }
  uint32_t delivered;
  if (joined < count) {
    delivered = static_cast<uint32_t>(joined) + 1;
  } else {
    t[count - 1] = '\0';
    delivered = count;
  }
  if (values != nullptr) {
    for (uint32_t i = 0; i < delivered; ++i) {
      zd::values::StoreNumber(values, i, type, zd::values::IntegerNumber(static_cast<uint8_t>(t[i])));
    }
  }
  return delivered;
}

DICOMELEMENT* ZDicomDS::FindSetValue(DICOMELEMENT* element, uint32_t tag, const void* values, uint32_t count,
                                     int16_t type) {
  if (!IsArrayType(type) || !CheckElement(element)) return nullptr;
  DICOMELEMENT* found = FindFirstElement(element, tag, true);
  if (found == nullptr) {
    found = InsertElement(element, false, tag, GetDefaultVR(element, tag, true), false, kAll);
    if (found == nullptr) return nullptr;
  }
  if (count == 0 || values == nullptr) return found;

  const Layout layout = zd::values::LayoutOf(found->vr).layout;
  if (layout == Layout::kInteger || layout == Layout::kDecimal) {
    zd::values::TextBuilder text;
    for (uint32_t i = 0; i < count; ++i) {
      if (i != 0 && !text.Append('\\')) return found;
      const Number number = zd::values::LoadNumber(values, i, type);
      char out[32];
      size_t n;
      if (layout == Layout::kInteger) {
        const auto r = std::to_chars(out, out + sizeof out, static_cast<int32_t>(zd::values::AsInteger(number)));
        n = static_cast<size_t>(r.ptr - out);
      } else {
        // Here the '.' after an integral value stays: 5.0 is "5.".
        n = zd::values::FormatDecimal(zd::values::AsFloating(number), true, out);
        if (n == 0) return found;  // infinity or NaN: no DS text
      }
      if (!text.Append(out, n)) return found;
    }
    SetBinaryValue(found, text.data(), static_cast<uint32_t>(text.size()));
    return found;
  }

  if (layout == Layout::kBinary || layout == Layout::kTag) {
    const uint32_t unit = NumericUnit(found->vr);
    const uint64_t bytes = uint64_t{count} * unit;
    if (bytes >= kAll) return found;
    Block<uint8_t> raw(static_cast<uint8_t*>(zd::values::AllocateZeroed(bytes, 1)));
    if (!raw) return found;
    for (uint32_t i = 0; i < count; ++i) {
      StoreBinary(raw.get() + size_t{i} * unit, found->vr, zd::values::LoadNumber(values, i, type));
    }
    SetBinaryValue(found, raw.get(), static_cast<uint32_t>(bytes));
    return found;
  }

  // Text VRs take one byte per value. It ends at a NUL, so the count a
  // FindGetValue delivered (which includes the NUL) stores the text alone.
  Block<uint8_t> raw(static_cast<uint8_t*>(zd::values::AllocateZeroed(count, 1)));
  if (!raw) return found;
  uint32_t n = 0;
  for (; n < count; ++n) {
    raw[n] = static_cast<uint8_t>(zd::values::AsInteger(zd::values::LoadNumber(values, n, type)));
    if (raw[n] == 0) break;
  }
  SetBinaryValue(found, raw.get(), n);
  return found;
}
