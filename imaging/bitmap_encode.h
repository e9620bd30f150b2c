// imaging/bitmap_encode.h: one kernel bitmap, its rows already in stored
// order, encoded as a frame of pixel data.
//
// The bitmap is the converted copy the insertion made: top-left, deep gray
// with its significant bits from bit 0, 24-bit rows red first for every
// codec but JPEG (whose filter takes blue first), 1-bit rows with the first
// pixel in bit 0 of each byte.
#ifndef ZDICOM_IMAGING_BITMAP_ENCODE_H
#define ZDICOM_IMAGING_BITMAP_ENCODE_H

#include <zdicom/j2k_options.h>
#include <zdicom/kernel.h>

#include <cstdint>
#include <vector>

#include "imaging/entry_points.h"

namespace zd::imaging {

// The samples of deep gray bitmaps: their significant bits and sign.
struct BitmapSamples {
  uint32_t bitsStored = 8;
  bool isSigned = false;
};

// The frame as native pixel data: rows packed without padding, 1-bit
// pixels continuous across rows. DICOM_ERROR_IMAGE on a short row fetch.
uint16_t EncodeNONE(struct_ZARN_Bitmap* bitmap, std::vector<uint8_t>* out);

// RLE Lossless, one segment per byte of a sample, most significant first.
uint16_t EncodeRLE(struct_ZARN_Bitmap* bitmap, const BitmapSamples& samples, std::vector<uint8_t>* out);

// Through the compression filter's fltSaveBuffer: lossless process 14 for
// quality 0, else lossy at that quality factor; `extended` asks for the
// extended process for 8-bit data. DICOM_ERROR_FILE when the filter has no
// saver, DICOM_ERROR_IMAGE when it fails.
uint16_t EncodeJPEG(const EntryPoints& entry, struct_ZARN_Bitmap* bitmap, uint32_t quality, bool extended,
                    std::vector<uint8_t>* out);

// Through the JPEG 2000 filter with `options`; lossless ignores the
// options' compression control and the quality. `*transformed` tells
// whether the colour transform was applied (YBR_RCT / YBR_ICT frames).
// DICOM_ERROR_J2K_FILTER without the filter, DICOM_ERROR_IMAGE when it fails.
uint16_t EncodeJ2K(const EntryPoints& entry, struct_ZARN_Bitmap* bitmap, const BitmapSamples& samples,
                   const FILEJ2KOPTIONS& options, bool lossless, uint32_t quality, std::vector<uint8_t>* out,
                   bool* transformed);

// JPEG-LS through the JPEG-LS filter: lossless for nearLossless 0, else
// each sample within that bound. DICOM_ERROR_JPEG_FILTER without the
// filter (it ships with the compression filter), DICOM_ERROR_COMPRESSION
// for depths JPEG-LS cannot hold.
uint16_t EncodeJLS(const EntryPoints& entry, struct_ZARN_Bitmap* bitmap, const BitmapSamples& samples,
                   int32_t nearLossless, std::vector<uint8_t>* out);

}  // namespace zd::imaging

#endif  // ZDICOM_IMAGING_BITMAP_ENCODE_H
