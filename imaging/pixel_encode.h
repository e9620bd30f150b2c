// imaging/pixel_encode.h: one frame's stored samples encoded for a transfer
// syntax, and what the encoding changes in the Image Pixel attributes.
#ifndef ZDICOM_IMAGING_PIXEL_ENCODE_H
#define ZDICOM_IMAGING_PIXEL_ENCODE_H

#include <zdicom/j2k_options.h>

#include <cstdint>
#include <vector>

#include "imaging/image_info.h"

namespace zd::imaging {

struct EncodeRequest {
  uint32_t transferSyntax = 0;  // DICOM_TRANSFER_SYNTAXES
  uint32_t quality = 0;         // quality factor of lossy targets, 2 (best) … 255; JPEG-LS near-lossless: NEAR
  bool extended = false;        // JPEG: the extended process even for 8-bit data
  const FILEJ2KOPTIONS* j2kOptions = nullptr;
};

// Filled by the first frame, the same for every frame.
struct EncodedAttributes {
  uint32_t photometric = 0;  // PHOTOMETRIC_… of the encoded samples
  bool photometricChanged = false;
  uint32_t planar = 0;
  bool planarChanged = false;
  uint32_t bitsAllocated = 8;  // of the encoded samples: JPEG's 8-bit processes take 8-bit cells
  bool lossy = false;
  const char* lossyMethod = "";  // (0028,2114)
};

// JPEG-LS near-lossless takes the quality argument as its NEAR bound (the
// largest error of a sample, 1 … 255, capped by the precision); 0 asks for
// the default of 2, DCMTK's default too.
constexpr int32_t kDefaultJpegLsNear = 2;
int32_t JpegLsNear(uint32_t quality);

// An encoder's status as the library's code: what a codestream here cannot
// hold is DICOM_ERROR_COMPRESSION, other failures DICOM_ERROR_IMAGE.
uint16_t EncodeError(codec::CodecStatus status);

// `samples` holds a frame as DecodeFrame gives it (`photometric`: what the
// decoder says the samples are); it may be rearranged. `out` receives the
// encoded frame (native samples for native targets).
uint16_t EncodeFrame(const EncodeRequest& request, const IMAGEINFO& info, uint32_t photometric,
                     std::vector<uint8_t>* samples, std::vector<uint8_t>* out, EncodedAttributes* attributes);

}  // namespace zd::imaging

#endif  // ZDICOM_IMAGING_PIXEL_ENCODE_H
