// imaging/image_info.h: IMAGEINFO, the library's own description of one
// frame of a pixel data element, and the segmented palette decoder.
#ifndef ZDICOM_IMAGING_IMAGE_INFO_H
#define ZDICOM_IMAGING_IMAGE_INFO_H

#include <zdicom/dataset.h>
#include <zdicom/image.h>

#include <cstdint>
#include <span>

#include "kernel/filters/codec.h"

struct IMAGEINFO {
  uint32_t samplesPerPixel;
  char photometric[32];
  uint32_t photometricCode;
  uint32_t rows, columns;
  uint32_t bitsAllocated, bitsStored, highBit, pixelRepresentation;
  uint32_t planarConfiguration;
  uint32_t horizontalResolution, verticalResolution;
  int32_t smallest;
  uint32_t smallestPresent;
  int32_t largest;
  uint32_t largestPresent;
  // Red, green, blue: descriptor entries, first mapped value, bits per entry
  // and the LUT data (entries 16-bit words, owned by the record).
  uint32_t lutEntries[3];
  uint32_t lutFirst[3];
  uint32_t lutBits[3];
  uint16_t* lutData[3];
  uint32_t paletteSize;
  uint32_t paletteFirst;
  uint32_t bitmapBitsPerPixel;
  uint32_t viewPerspective;
  int32_t compression;
  uint32_t grayscale;
  uint32_t colourOrder;
  uint32_t frames;
  uint32_t frameSize;    // bytes of one uncompressed frame
  uint32_t frameOffset;  // of the requested frame inside native pixel data
  uint32_t frameBitShift;  // 1-bit frames: the bit of that byte where the frame starts
  DICOMELEMENT* frameElement;
  uint32_t frameFragments;  // items of an encapsulated frame, from frameElement on
};

namespace zd::imaging {

// Expands segmented palette LUT data (PS3.3 C.7.9.2) into `out`. Opcodes:
// 0 discrete, 1 linear, 2 indirect (of discrete and linear segments only).
// DICOM_SUCCESS, DICOM_ERROR_BAD_DATA for a malformed or overlong table,
// DICOM_ERROR_PARAMETER for an indirect segment that runs out of segments.
// The frame layout a codec takes for the image `info` describes.
codec::FrameLayout LayoutOf(const IMAGEINFO& info);

// YBR_FULL_422 of three samples on even columns: native data holds it
// subsampled (Y Y Cb Cr per pixel pair); encoded frames decode to full size.
bool IsNative422(const IMAGEINFO& info);

uint16_t DecodeSegmentedLut(std::span<const uint16_t> segments, std::span<uint16_t> out);

// JPEG 2000 of either block coder (codes 6, 7 and the HTJ2K codes), and JPEG-LS (4, 5).
bool IsJ2k(int32_t compression);
bool IsJpegLs(int32_t compression);

// The (0028,0004) text of a photometric code (PHOTOMETRIC_…); null past the table.
const char* PhotometricText(uint32_t code);

}  // namespace zd::imaging

#endif
