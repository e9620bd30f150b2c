// tests/kernel/jpeg_bit_writer.h: the byte and bit output the tests' small
// JPEG encoders share: markers, 16-bit words, entropy-coded bits with the
// 0xFF stuffing of T.81 B.1.1.5, and padding to a byte with 1 bits.
#ifndef ZDICOM_TESTS_KERNEL_JPEG_BIT_WRITER_H
#define ZDICOM_TESTS_KERNEL_JPEG_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace zdtest {

struct JpegBitWriter {
  void Marker(int m) {
    bytes_.push_back(0xFF);
    bytes_.push_back(static_cast<uint8_t>(m));
  }
  void Word(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    bytes_.push_back(static_cast<uint8_t>(v));
  }
  void Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((value >> i) & 1);
      if (++filled_ == 8) {
        bytes_.push_back(static_cast<uint8_t>(acc_));
        if ((acc_ & 0xFF) == 0xFF) bytes_.push_back(0x00);
        acc_ = 0;
        filled_ = 0;
      }
    }
  }
  void Align() {
    while (filled_ != 0) Bits(1, 1);
  }

  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;
  int filled_ = 0;
};

}  // namespace zdtest

#endif
