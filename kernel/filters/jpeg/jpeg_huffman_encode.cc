// kernel/filters/jpeg/jpeg_huffman_encode.cc: optimal Huffman codes for the
// JPEG encoders (ITU T.81 Annex K.2).
#include <cstring>

#include "kernel/filters/jpeg/jpeg_encode.h"

namespace zd::codec::detail {

void BuildOptimalCode(const uint32_t frequency[256], HuffmanCode* code) {
  // Symbol 256 is reserved with frequency 1, so that no code is all ones.
  uint64_t freq[257];
  int size[257] = {};
  int others[257];
  for (int i = 0; i < 256; ++i) freq[i] = frequency[i];
  freq[256] = 1;
  for (int i = 0; i < 257; ++i) others[i] = -1;
  while (true) {
    // The two least frequent trees; the larger symbol wins ties (Figure K.1).
    int v1 = -1, v2 = -1;
    for (int i = 0; i < 257; ++i)
      if (freq[i] != 0 && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
    for (int i = 0; i < 257; ++i)
      if (freq[i] != 0 && i != v1 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    int i = v1;
    ++size[i];
    while (others[i] >= 0) {
      i = others[i];
      ++size[i];
    }
    others[i] = v2;
    i = v2;
    ++size[i];
    while (others[i] >= 0) {
      i = others[i];
      ++size[i];
    }
  }
  int bits[33] = {};
  for (int i = 0; i < 257; ++i)
    if (size[i] > 0) ++bits[size[i] > 32 ? 32 : size[i]];
  // Limits the code lengths to 16 bits (Figure K.3).
  for (int i = 32; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  int longest = 16;
  while (longest > 0 && bits[longest] == 0) --longest;
  if (longest > 0) --bits[longest];  // the reserved symbol's code

  *code = HuffmanCode{};
  // Symbols by code size, then value (Figure K.4); the lengths follow from
  // the adjusted counts, shortest first.
  int count = 0;
  for (int len = 1; len <= 32; ++len)
    for (int s = 0; s < 256; ++s)
      if (size[s] == len) code->symbols[count++] = static_cast<uint8_t>(s);
  code->symbolCount = count;
  int index = 0;
  uint32_t next = 0;
  for (int len = 1; len <= 16; ++len) {
    code->counts[len - 1] = static_cast<uint8_t>(bits[len]);
    for (int k = 0; k < bits[len]; ++k, ++index) {
      const uint8_t s = code->symbols[index];
      code->code[s] = static_cast<uint16_t>(next++);
      code->length[s] = static_cast<uint8_t>(len);
    }
    next <<= 1;
  }
}

}  // namespace zd::codec::detail
