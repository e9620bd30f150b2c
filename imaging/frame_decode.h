// imaging/frame_decode.h: the bytes of an encoded frame.
#ifndef ZDICOM_IMAGING_FRAME_DECODE_H
#define ZDICOM_IMAGING_FRAME_DECODE_H

#include <zdicom/dataset.h>

#include <cstdint>
#include <vector>

#include "imaging/image_info.h"

namespace zd::imaging {

// The items of the frame `info` locates, joined.
uint16_t ReadFrameFragments(ZDicomDS& ds, const IMAGEINFO& info, std::vector<uint8_t>* bytes);

// Whether the data present can hold a frame of `decodedBytes`: a native
// frame must be there whole; an encoded one may expand at most 1024 times
// (plus 16 MiB), far beyond any real codec, so that a forged header cannot
// make a decoder allocate gigabytes for a few bytes. DICOM_SUCCESS or
// DICOM_ERROR_READ.
uint16_t CheckFrameData(const IMAGEINFO& info, uint64_t decodedBytes);

}  // namespace zd::imaging

#endif  // ZDICOM_IMAGING_FRAME_DECODE_H
