// kernel/filters/jpeg/jpeg_huffman.cc: Huffman tables and marker handling of the bit reader.
#include "kernel/filters/jpeg/jpeg_huffman.h"

namespace zd::codec::detail {

// Fills the canonical search arrays and both lookahead tables in one pass over the lengths; a
// false return leaves `defined` false.
bool BuildHuffmanTable(const uint8_t counts[16], const uint8_t* symbols, int symbolCount,
                       HuffmanTable& table) {
  table = HuffmanTable{};
  if (symbolCount < 0 || symbolCount > 256) return false;
  for (int i = 0; i < symbolCount; ++i) table.symbols[i] = symbols[i];
  table.symbolCount = symbolCount;
  // T.81 C.2: codes of each length follow the last of the shorter ones, doubled.
  int32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = counts[length - 1];
    // No code may be all ones (T.81 C.2), so each length has 2^length - 1 codes.
    if (k + n > symbolCount || code + n > (1 << length) - 1) return false;
    if (n == 0) {
      table.maxCode[length] = -1;
    } else {
      table.valOffset[length] = k - code;
      for (int i = 0; i < n; ++i, ++code, ++k) {
        if (length <= kLookaheadBits) {
          const int shift = kLookaheadBits - length;
          const uint16_t entry = static_cast<uint16_t>((length << 8) | symbols[k]);
          // The code is left-aligned in kLookaheadBits bits and fills every entry it prefixes: a
          // 3-bit code 101 fills the 128 entries from 1010000000 to 1011111111.
          for (int fill = 0; fill < (1 << shift); ++fill) table.fast[(code << shift) | fill] = entry;
        }
        const int ssss = symbols[k];
        const int extra = ssss == 16 ? 0 : ssss;
        // Categories above 16 get no entry. Code plus extra bits is at most 12, so the count fits
        // the low 5 bits and an entry is never 0, even for a zero difference.
        if (ssss <= 16 && length + extra <= kDifferenceBits) {
          const int total = length + extra;
          const int shift = kDifferenceBits - total;
          for (int v = 0; v < (1 << extra); ++v) {
            const int32_t diff = ssss == 0 ? 0 : ssss == 16 ? 32768 : Extend(static_cast<uint32_t>(v), ssss);
            const int32_t entry = diff * 32 + total;
            const int first = ((code << extra) | v) << shift;
            for (int fill = 0; fill < (1 << shift); ++fill) table.difference[first | fill] = entry;
          }
        }
      }
      table.maxCode[length] = code - 1;
    }
    code <<= 1;
  }
  // Counts covering fewer symbols than the entry listed are rejected.
  if (k != symbolCount) return false;
  table.maxCode[17] = 0x7FFFFFFF;
  table.defined = true;
  return true;
}

// Clearing the padding count here keeps zero bits fed at this marker from counting as an overrun
// of the next interval.
bool BitReader::Restart(int expected) {
  buffer_ = 0;
  count_ = 0;
  padded_ = 0;
  atMarker_ = false;
  // Step to the marker: past the byte alignment bits and any fill bytes.
  while (pos_ < size_) {
    if (data_[pos_] != 0xFF) {
      ++pos_;
      continue;
    }
    size_t next = pos_ + 1;
    while (next < size_ && data_[next] == 0xFF) ++next;
    if (next >= size_) {
      pos_ = size_;
      return false;
    }
    // 0xFF00 is stuffed data, not a marker.
    if (data_[next] == 0x00) {
      pos_ = next + 1;
      continue;
    }
    // Any other marker stays in place: pos_ is left on the 0xFF just before its code, and reads
    // feed zero bits.
    if (data_[next] != 0xD0 + expected) {
      pos_ = next - 1;
      atMarker_ = true;
      return false;
    }
    pos_ = next + 1;
    return true;
  }
  return false;
}

bool BitReader::StoppedAtEnd() const {
  size_t p = pos_ + 1;
  while (p < size_ && data_[p] == 0xFF) ++p;
  // Data that ran out, pos_ already at the end included, counts as a cut frame, like EOI.
  return p >= size_ || data_[p] == 0xD9;
}

size_t BitReader::EndPosition() {
  size_t p = pos_;
  while (p + 1 < size_) {
    // With fill bytes, this is the last 0xFF, just before the marker code.
    if (data_[p] == 0xFF && data_[p + 1] != 0x00 && data_[p + 1] != 0xFF) return p;
    ++p;
  }
  return size_;
}

}  // namespace zd::codec::detail
