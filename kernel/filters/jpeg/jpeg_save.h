// kernel/filters/jpeg/jpeg_save.h: the compression filter's buffer saver.
//
// Encodes kernel bitmap rows described by a device-independent bitmap header
// into one JPEG stream: 8 bpp gray bytes, 12 or 16 bpp gray cells (16-bit,
// little endian), 24 bpp blue, green, red; rows padded to 4 bytes, bottom row
// first unless the header's height is negative.
//   uint32_t size = capacity;
//   int32_t rc = fltSaveBuffer(rows, &header, out, &size, 0, 0, 0, 0, 0);
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_SAVE_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_SAVE_H

#include <zdicom/kernel.h>

#include <cstdint>

namespace zd::filters {

// Extended mode: 8-bit lossy streams through our extended-process encoder
// (SOF1) instead of libjpeg-turbo's baseline one.
inline constexpr int32_t kSaveExtended = 0x800000;

// `quality` 0: lossless process 14, selection value 1, at 16 bits for 16 bpp
// cells and 12 for 12 bpp ones (their low 12 bits), 8 for gray bytes, 8 per
// sample for colour (coded as RGB). `quality` 2..255: lossy at IJG quality
// 100 - round((quality - 2) * 99 / 253): 8 bpp gray and 24 bpp colour
// (YCbCr 4:2:2, as YBR_FULL_422) baseline through libjpeg-turbo, or the
// extended process with kSaveExtended; 12 bpp through our 12-bit extended
// encoder. `*size` holds the capacity of `out` on entry and the stream's
// length on return.
// ZK_SUCCESS; ZK_ERROR_STRUCT_SIZE for a header size other than 40;
// ZK_ERROR_BITS_PER_PIXEL for a bit count other than 8, 12, 16 or 24, and
// for 16 bpp lossy (no DCT process codes 16 bits: reduce to 12 first);
// ZK_ERROR_UNSUPPORTED for compressed rows; ZK_ERROR_BAD_PARAMETER for null
// pointers, a geometry of 0 or over 65535, planes other than 1, a sizeImage
// smaller than the rows, a quality of 1 or over 255, and for a stream that
// does not fit `out` (nothing is written then, and `*size` is set to the
// bytes needed); ZK_ERROR_NO_MEMORY. `flags` other than kSaveExtended and
// the reserved arguments are accepted and not used.
int32_t ZAPI fltSaveBuffer(const void* rows, const ZARN_DIBHEADER* header, void* out, uint32_t* size,
                           int32_t quality, int32_t flags, int32_t reserved1, int32_t reserved2,
                           int32_t reserved3);

}  // namespace zd::filters

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_SAVE_H
