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

// Load flags of GetImage and GetImageList.
#define IMAGE_LOAD_OVERLAYS 0x1u           // burn the overlays into the bitmap
#define IMAGE_LOAD_MODALITY_LUT 0x2u       // apply the modality LUT or rescale (deep gray)
#define IMAGE_LOAD_VOI_LUT 0x4u            // apply the first window or VOI LUT (deep gray)
#define IMAGE_LOAD_EXTENDED_MODALITY 0x8u  // the rescale may use all 16 bits of a cell

// Flags of InsertImage, InsertImageList, SetImage and SetImageList.
#define IMAGE_INSERT_OVERLAYS 0x1u          // save the bitmap's overlay planes
#define IMAGE_INSERT_VOI 0x2u               // gray: write the window or VOI LUT the bitmap shows
#define IMAGE_INSERT_JPEG_EXTENDED 0x4u     // JPEG's extended process even for 8-bit data
#define IMAGE_INSERT_NO_VALUE_RANGE 0x20000000u  // no smallest/largest pixel value, no window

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

// LUT records: each begins with its own size. Strings are NUL-terminated,
// at most 64 characters.
typedef struct DICOMLUTDESCRIPTOR {
  uint32_t structSize;
  uint32_t entries;       // a stored 0 reads as 65536
  int32_t firstMapped;    // first stored pixel value mapped
  uint32_t bitsPerEntry;  // 8 or 16
} DICOMLUTDESCRIPTOR;

typedef struct DICOMMLUTATTRIBS {
  uint32_t structSize;
  uint32_t lutPresent;
  DICOMLUTDESCRIPTOR descriptor;
  char explanation[65];  // (0028,3003)
  char lutType[65];      // (0028,3004)
  uint32_t rescalePresent;
  double intercept;      // (0028,1052)
  double slope;          // (0028,1053), 1.0 by default
  char rescaleType[65];  // (0028,1054)
} DICOMMLUTATTRIBS;

typedef struct DICOMPALCOLORLUTATTRIBS {
  uint32_t structSize;
  DICOMLUTDESCRIPTOR red, green, blue;
  char uid[65];  // (0028,1199)
  uint32_t segmented;
} DICOMPALCOLORLUTATTRIBS;

typedef struct DICOMWINDOWATTRIBS {
  uint32_t structSize;
  double center;
  double width;
  char explanation[65];  // (0028,1055)
} DICOMWINDOWATTRIBS;

typedef struct DICOMVOILUTATTRIBS {
  uint32_t structSize;
  DICOMLUTDESCRIPTOR descriptor;
  char explanation[65];  // (0028,3003)
} DICOMVOILUTATTRIBS;

// How a descriptor's first mapped value is read.
typedef enum DICOMLUTDESCRIPTORTYPE {
  LUT_DESCRIPTOR_MODALITY = 0,
  LUT_DESCRIPTOR_VOI = 1,  // signed or not by the rescaled smallest stored value
  LUT_DESCRIPTOR_PALETTE = 2,
} DICOMLUTDESCRIPTORTYPE;

typedef enum DICOMPALETTECOLORLUTTYPE {
  PALETTE_COLOR_RED = 0,
  PALETTE_COLOR_GREEN = 1,
  PALETTE_COLOR_BLUE = 2,
} DICOMPALETTECOLORLUTTYPE;

#endif
