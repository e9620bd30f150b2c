// kernel/filters/jpeg/jpeg_bit_writer.h: the byte and bit output the JPEG
// encoders share: markers, 16-bit words, entropy-coded bits with the 0xFF
// stuffing of ITU T.81 B.1.1.5, and padding to a byte with 1 bits.
//   JpegBitWriter w(&out);
//   w.Marker(0xD8); w.Bits(code, length); w.Align();
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_BIT_WRITER_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace zd::codec::detail {

class JpegBitWriter {
 public:
  explicit JpegBitWriter(std::vector<uint8_t>* out) : out_(out) {}

  void Byte(uint32_t v) { out_->push_back(static_cast<uint8_t>(v)); }
  void Marker(int m) {
    Byte(0xFF);
    Byte(static_cast<uint32_t>(m));
  }
  void Word(uint32_t v) {
    Byte(v >> 8);
    Byte(v);
  }
  // Up to 24 bits, most significant first.
  inline void Bits(uint32_t value, int count) {
    if (count == 0) return;
    acc_ = (acc_ << count) | (value & ((1u << count) - 1));
    filled_ += count;
    while (filled_ >= 8) {
      filled_ -= 8;
      const uint8_t b = static_cast<uint8_t>(acc_ >> filled_);
      out_->push_back(b);
      if (b == 0xFF) out_->push_back(0x00);
    }
  }
  // Pads the last byte with 1 bits (T.81 F.1.2.3).
  void Align() {
    if (filled_ != 0) Bits(0x7F, 8 - filled_);
  }
  std::vector<uint8_t>& bytes() { return *out_; }

 private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;
  int filled_ = 0;
};

}  // namespace zd::codec::detail

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_BIT_WRITER_H
