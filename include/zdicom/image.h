// zdicom/image.h: the image description of a pixel data element.
//
//   DICOMIMAGE image;
//   if (ds.GetInfoImage(ds.FindFirstElement(nullptr, 0x7FE00010, true), &image, 0) == DICOM_SUCCESS)
//     printf("%u x %u, %u frames\n", image.columns, image.rows, image.frames);
#ifndef ZDICOM_IMAGE_H
#define ZDICOM_IMAGE_H

#include <zdicom/types.h>

// Photometric interpretations, by code.
#define PHOTOMETRIC_MONOCHROME1 0
#define PHOTOMETRIC_MONOCHROME2 1
#define PHOTOMETRIC_PALETTE_COLOR 2
#define PHOTOMETRIC_RGB 3
#define PHOTOMETRIC_ARGB 4
#define PHOTOMETRIC_CMYK 5
#define PHOTOMETRIC_YBR_FULL_422 6
#define PHOTOMETRIC_YBR_FULL 7
#define PHOTOMETRIC_YBR_RCT 8
#define PHOTOMETRIC_YBR_ICT 9

// What GetInfoImage reports of an image: its attributes, the bitmap it
// makes and its frames. Every field is 32-bit.
typedef struct DICOMIMAGE {
  int32_t compression;            // COMPRESSION_… of the transfer syntax
  char photometric[32];           // (0028,0004) as stored, at most 30 characters
  uint32_t photometricCode;       // PHOTOMETRIC_…
  uint32_t samplesPerPixel;
  uint32_t rows;
  uint32_t columns;
  uint32_t bitsAllocated;
  uint32_t bitsStored;
  uint32_t highBit;
  uint32_t pixelRepresentation;
  uint32_t planarConfiguration;
  uint32_t horizontalResolution;  // dots per inch, 0 when unknown
  uint32_t verticalResolution;
  int32_t smallest;
  uint32_t smallestPresent;
  int32_t largest;
  uint32_t largestPresent;
  uint32_t redEntries, redFirst, redBits;
  uint32_t greenEntries, greenFirst, greenBits;
  uint32_t blueEntries, blueFirst, blueBits;
  uint32_t paletteSize;           // the largest of the three entry counts
  uint32_t paletteFirst;          // the smallest of the three first values
  uint32_t bitmapBitsPerPixel;    // 1, 8, 16 or 24
  uint32_t grayscale;
  uint32_t frames;
} DICOMIMAGE;

#endif
