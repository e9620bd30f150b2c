// kernel/filters/jpeg/jpeg_huffman.h: the entropy layer the JPEG decoders share.
//
// A bit reader over entropy-coded data (ITU T.81 F.2.2.5: 0xFF00 is a stuffed
// 0xFF, any other 0xFF xx is a marker that ends the segment) and Huffman
// tables decoded through a lookahead table: one peek of kLookaheadBits bits
// gives the code length and symbol of every short code; longer codes fall back
// to the canonical MAXCODE/VALPTR search of T.81 F.2.2.3.
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_HUFFMAN_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_HUFFMAN_H

#include <cstddef>
#include <cstdint>

namespace zd::codec::detail {

inline constexpr int kLookaheadBits = 10;
// Difference lookahead: a code and its extra bits together (T.81 F.2.2.1,
// H.1.2.2), so most lossless samples and DC terms cost one peek.
inline constexpr int kDifferenceBits = 12;

struct HuffmanTable {
  bool defined = false;
  // Lookahead: (code length << 8) | symbol, 0 when the code is longer.
  uint16_t fast[1 << kLookaheadBits] = {};
  // Difference lookahead: difference * 32 + bits consumed; 0 when the code
  // and its extra bits are longer than kDifferenceBits.
  int32_t difference[1 << kDifferenceBits] = {};
  int32_t maxCode[18] = {};   // largest code of each length, -1 when none
  int32_t valOffset[18] = {}; // symbol index minus the first code of each length
  uint8_t symbols[256] = {};
  int symbolCount = 0;
};

// The value of an SSSS-bit magnitude category (T.81 F.2.2.1 EXTEND).
inline int32_t Extend(uint32_t v, int ssss) {
  return v < (1u << (ssss - 1)) ? static_cast<int32_t>(v) - ((1 << ssss) - 1) : static_cast<int32_t>(v);
}

// Builds a table from the 16 counts and symbols of a DHT entry (T.81 Annex C).
// False when the counts overflow the code space.
bool BuildHuffmanTable(const uint8_t counts[16], const uint8_t* symbols, int symbolCount,
                       HuffmanTable& table);

// Reads entropy-coded bits from data[pos..size). At a marker or the end of the
// data it feeds zero bits and counts them, so a decoder can tell a frame that
// ran past its data (Overrun) from one that ended inside it.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

  // Keeps at least 57 bits in the buffer.
  inline void Fill() {
    while (count_ <= 56) {
      uint32_t byte = 0;
      if (pos_ < size_ && !atMarker_) {
        byte = data_[pos_];
        if (byte == 0xFF) {
          if (pos_ + 1 >= size_) {
            atMarker_ = true;
            byte = 0;
            padded_ += 8;
          } else if (data_[pos_ + 1] == 0x00) {
            pos_ += 2;
          } else {
            atMarker_ = true;
            byte = 0;
            padded_ += 8;
          }
        } else {
          ++pos_;
        }
      } else {
        padded_ += 8;
      }
      buffer_ |= uint64_t{byte} << (56 - count_);
      count_ += 8;
    }
  }
  inline uint32_t Peek(int bits) const { return static_cast<uint32_t>(buffer_ >> (64 - bits)); }
  inline void Skip(int bits) {
    buffer_ <<= bits;
    count_ -= bits;
  }
  inline uint32_t Get(int bits) {
    if (bits == 0) return 0;
    const uint32_t v = Peek(bits);
    Skip(bits);
    return v;
  }
  // A Huffman symbol; -1 for a code no table entry has (malformed data).
  inline int Decode(const HuffmanTable& table) {
    Fill();
    const uint16_t e = table.fast[Peek(kLookaheadBits)];
    if (e != 0) {
      Skip(e >> 8);
      return e & 0xFF;
    }
    int32_t code = static_cast<int32_t>(Peek(kLookaheadBits));
    int length = kLookaheadBits;
    while (length < 16 && code > table.maxCode[length]) {
      ++length;
      code = static_cast<int32_t>(Peek(length));
    }
    if (code > table.maxCode[length]) return -1;
    Skip(length);
    const int index = code + table.valOffset[length];
    if (index < 0 || index >= table.symbolCount) return -1;
    return table.symbols[index];
  }
  // A difference: the category's code and extra bits (SSSS 16 is 32768 with
  // none, T.81 H.1.2.2); false for a code no table entry has or a category
  // over 16.
  inline bool DecodeDifference(const HuffmanTable& table, int32_t& diff) {
    Fill();
    const int32_t e = table.difference[Peek(kDifferenceBits)];
    if (e != 0) {
      Skip(e & 31);
      diff = e >> 5;
      return true;
    }
    const int ssss = Decode(table);
    if (ssss <= 0) {
      diff = 0;
      return ssss == 0;
    }
    if (ssss >= 16) {
      diff = 32768;
      return ssss == 16;
    }
    diff = Extend(Get(ssss), ssss);
    return true;
  }
  // True once the decoder has consumed bits that were fed after the data.
  inline bool Overrun() const { return padded_ > count_; }
  // After an Overrun: true when the data ran out or reached EOI (a cut
  // frame), false when another marker stood in the way (damaged data).
  bool StoppedAtEnd() const;
  // Drops buffered bits and steps over an RSTn marker; false when the next
  // marker is not the expected one.
  bool Restart(int expected);
  // The byte position after the entropy-coded data (at its marker).
  size_t EndPosition();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  uint64_t buffer_ = 0;
  int count_ = 0;
  int64_t padded_ = 0;
  bool atMarker_ = false;
};

}  // namespace zd::codec::detail

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_HUFFMAN_H
