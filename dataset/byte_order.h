// dataset/byte_order.h: the one place that knows byte orders.
//
// Load/Store read and write fixed-width integers in a given order from
// unaligned bytes; SwapUnits reverses every unit of a buffer in place. No
// other code swaps bytes.
#ifndef ZDICOM_DATASET_BYTE_ORDER_H
#define ZDICOM_DATASET_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zd {

// Taken as little-endian when the compiler does not define __BYTE_ORDER__.
inline constexpr bool kHostLittleEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

// Assembles values from single bytes, so neither alignment nor host order matters: bytes 34 12
// give 0x1234 here and 0x3412 from Load16BE.
inline uint16_t Load16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t Load16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Load32LE(const uint8_t* p) {
  // Each byte is widened to uint32_t before shifting, since a promoted int shifted left by 24
  // would overflow for bytes from 0x80 up.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t Load32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// The `little` argument chooses the order per call; true selects the LE form.
inline uint16_t Load16(const uint8_t* p, bool little) { return little ? Load16LE(p) : Load16BE(p); }
inline uint32_t Load32(const uint8_t* p, bool little) { return little ? Load32LE(p) : Load32BE(p); }

inline void Store16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store16BE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void Store32LE(uint8_t* p, uint32_t v) {
  // Byte i takes the bits from 8i up, so 0x11223344 is stored as 44 33 22 11; Store32BE takes them
  // from the top, giving 11 22 33 44.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Store32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void Store16(uint8_t* p, uint16_t v, bool little) { little ? Store16LE(p, v) : Store16BE(p, v); }
inline void Store32(uint8_t* p, uint32_t v, bool little) { little ? Store32LE(p, v) : Store32BE(p, v); }

// Reverses each whole `unit`-byte unit of `data`; a trailing partial unit
// and units of 1 byte stay as they are.
inline void SwapUnits(void* data, size_t length, unsigned unit) {
  auto* p = static_cast<uint8_t*>(data);
  switch (unit) {
    case 2:
      for (size_t i = 0; i + 2 <= length; i += 2) {
        uint16_t v;
        // Copying in and out with memcpy avoids unaligned loads and stores on a buffer that may
        // start at any byte.
        std::memcpy(&v, p + i, 2);
        v = __builtin_bswap16(v);
        std::memcpy(p + i, &v, 2);
      }
      break;
    case 4:
      for (size_t i = 0; i + 4 <= length; i += 4) {
        uint32_t v;
        std::memcpy(&v, p + i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p + i, &v, 4);
      }
      break;
    case 8:
      for (size_t i = 0; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        v = __builtin_bswap64(v);
        std::memcpy(p + i, &v, 8);
      }
      break;
    default:
      // Other sizes, such as 3 or 6, are reversed byte by byte from both ends; units of 0 and 1
      // change nothing.
      if (unit > 1) {
        // With unit 3 and length 7, bytes 0-2 and 3-5 are reversed and byte 6 stays as it is.
        for (size_t i = 0; i + unit <= length; i += unit) {
          for (unsigned a = 0, b = unit - 1; a < b; ++a, --b) {
            uint8_t t = p[i + a];
            p[i + a] = p[i + b];
            p[i + b] = t;
          }
        }
      }
      break;
  }
}

}  // namespace zd

#endif
