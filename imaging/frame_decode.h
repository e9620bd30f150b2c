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

}  // namespace zd::imaging

#endif  // ZDICOM_IMAGING_FRAME_DECODE_H
