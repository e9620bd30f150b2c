// tests/kernel/jpeg_bit_writer.h: the library's JPEG bit writer (markers,
// 16-bit words, entropy-coded bits with the 0xFF stuffing of T.81 B.1.1.5,
// padding with 1 bits) over a byte vector of its own, for the tests' small
// hand-made streams.
#ifndef ZDICOM_TESTS_KERNEL_JPEG_BIT_WRITER_H
#define ZDICOM_TESTS_KERNEL_JPEG_BIT_WRITER_H

#include <cstdint>
#include <vector>

#include "kernel/filters/jpeg/jpeg_bit_writer.h"

namespace zdtest {

// The vector is a base so that it exists before the writer that points to it.
struct JpegBitBytes {
  std::vector<uint8_t> bytes_;
};

struct JpegBitWriter : JpegBitBytes, zd::codec::detail::JpegBitWriter {
  JpegBitWriter() : zd::codec::detail::JpegBitWriter(&bytes_) {}
  JpegBitWriter(const JpegBitWriter&) = delete;
  JpegBitWriter& operator=(const JpegBitWriter&) = delete;
};

}  // namespace zdtest

#endif
