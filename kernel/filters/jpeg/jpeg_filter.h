// kernel/filters/jpeg/jpeg_filter.h: the compression filter's buffer loader.
//
// Decodes one JPEG stream into kernel bitmap rows: 8 bpp gray bytes, 16 bpp
// gray cells (12- and 16-bit streams; 8-bit ones widened), or 24 bpp blue,
// green, red. Rows are padded to 4 bytes, row 0 first.
//   int32_t rc = fltLoadBuffer(stream, length, rows, rowsSize, width, height, 24, 0, 0);
#ifndef ZDICOM_KERNEL_FILTERS_JPEG_JPEG_FILTER_H
#define ZDICOM_KERNEL_FILTERS_JPEG_JPEG_FILTER_H

#include <zdicom/kernel.h>

#include <cstdint>

namespace zd::filters {

// ZK_SUCCESS; ZK_ERROR_BITS_PER_PIXEL for a colour stream asked for as
// 8 bpp (the caller asks again at 24); ZK_ERROR_BAD_PARAMETER for a
// geometry other than the stream's or an output smaller than
// height × padded row; ZK_ERROR_DATA_END for a cut stream (the rows decoded
// so far are kept), ZK_ERROR_UNSUPPORTED for a JPEG process no decoder here
// takes, ZK_ERROR_FORMAT for a broken one, ZK_ERROR_NO_MEMORY.
// Three-component DCT streams coded as YCbCr come out as RGB (JFIF
// conversion); other colour streams keep their components, the first in
// the red byte. `flags` and `reserved` are accepted and not used.
int32_t ZAPI fltLoadBuffer(const void* data, uint32_t length, void* out, uint32_t outSize, int32_t width,
                           int32_t height, int32_t bpp, int32_t flags, int32_t reserved);

}  // namespace zd::filters

#endif  // ZDICOM_KERNEL_FILTERS_JPEG_JPEG_FILTER_H
