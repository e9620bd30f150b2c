// ZDicomDS: the Image Pixel attributes written from a kernel bitmap, the
// gray palette of the paint path, and whether a rescale alone fits a
// loaded deep gray bitmap.
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/kernel.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "imaging/image_info.h"

namespace {

constexpr uint32_t kRows = 0x00280010, kColumns = 0x00280011, kSamples = 0x00280002, kPhotometric = 0x00280004,
                   kPlanar = 0x00280006, kBitsAllocated = 0x00280100, kBitsStored = 0x00280101,
                   kHighBit = 0x00280102, kPixelRepresentation = 0x00280103, kSmallest = 0x00280106,
                   kLargest = 0x00280107;
constexpr uint32_t kSpacings[3] = {0x00280030, 0x00181164, 0x00182010};
constexpr uint32_t kWindowCenter = 0x00281050, kWindowWidth = 0x00281051, kWindowExplanation = 0x00281055;
constexpr uint32_t kRescaleIntercept = 0x00281052, kRescaleSlope = 0x00281053, kRescaleType = 0x00281054;
constexpr uint32_t kPaletteDescriptors[3] = {0x00281101, 0x00281102, 0x00281103};
constexpr uint32_t kPaletteData[3] = {0x00281201, 0x00281202, 0x00281203};
constexpr uint32_t kPaletteSegmented[3] = {0x00281221, 0x00281222, 0x00281223};
constexpr uint32_t kPaletteUid = 0x00281199;

// Pixel value attributes are written unless this internal flag is set
// (frames whose values a later step decides).
constexpr uint32_t kKeepPixelValueAttributes = 0x20000000;

bool IsDeep(int32_t bpp) { return bpp > 8 && bpp <= 16; }

// The significant bits of a deep gray bitmap: an unset low bit is 0, an
// unset high bit the top of the cell.
void SignificantBits(const struct_ZARN_Bitmap& bitmap, int32_t* low, int32_t* high) {
  *low = std::max(bitmap.lowBit, 0);
  *high = bitmap.highBit < 0 ? bitmap.bitsPerPixel - 1 : bitmap.highBit;
}

// The values `bits` stored bits can hold.
void StoredRange(uint32_t bits, bool isSigned, int64_t* lo, int64_t* hi) {
  *lo = isSigned ? -(int64_t{1} << (bits - 1)) : 0;
  *hi = isSigned ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
}

}  // namespace

// Deletes `tags` at the level of `element` (the top level for null).
static void DeleteBeside(ZDicomDS& ds, DICOMELEMENT* element, std::initializer_list<uint32_t> tags) {
  for (uint32_t tag : tags) {
    if (DICOMELEMENT* old = ds.FindFirstElement(element, tag, true)) ds.DeleteElement(old);
  }
}

// An unsigned or signed 16-bit value beside `element`, its VR following
// the pixel representation.
static bool PutPixelValue(ZDicomDS& ds, DICOMELEMENT* element, uint32_t tag, int32_t value, bool isSigned) {
  const uint16_t vr = isSigned ? VR_SS : VR_US;
  DICOMELEMENT* e = ds.FindFirstElement(element, tag, true);
  if (e == nullptr) {
    e = ds.InsertElement(element, false, tag, vr, false, 0xFFFFFFFF);
  } else if (e->vr != vr) {
    ds.FreeValue(e);
    e->vr = vr;
  }
  return e != nullptr && ds.FindSetValue(element, tag, &value, 1, VALUE_TYPE_LONG) != nullptr;
}

uint16_t ZDicomDS::SetInfoImage(DICOMELEMENT* element, IMAGEINFO* info, const struct_ZARN_Bitmap* bitmap,
                                uint32_t photometric, bool write, uint32_t flags) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (info == nullptr || bitmap == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (bitmap->structSize != sizeof(struct_ZARN_Bitmap)) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  const char* photometricText = zd::imaging::PhotometricText(photometric);
  if (photometricText == nullptr) return DICOM_ERROR_PHOTOMETRIC;
  const int32_t bpp = bitmap->bitsPerPixel;
  if (bpp != 1 && bpp != 8 && !IsDeep(bpp) && bpp != 24 && bpp != 32) return DICOM_ERROR_PARAMETER;
  // Rows and columns are US.
  if (bitmap->width <= 0 || bitmap->height <= 0 || bitmap->width > 65535 || bitmap->height > 65535) {
    return DICOM_ERROR_PARAMETER;
  }
  int32_t low = 0, high = 7;
  if (IsDeep(bpp)) {
    SignificantBits(*bitmap, &low, &high);
    if (high < low || high >= bpp) return DICOM_ERROR_PARAMETER;
  }

  std::memset(info, 0, sizeof *info);
  info->rows = static_cast<uint32_t>(bitmap->height);
  info->columns = static_cast<uint32_t>(bitmap->width);
  info->horizontalResolution = static_cast<uint32_t>(std::max(bitmap->xResolution, 0));
  info->verticalResolution = static_cast<uint32_t>(std::max(bitmap->yResolution, 0));
  info->colourOrder = static_cast<uint32_t>(bitmap->colorOrder);
  info->viewPerspective = 1;
  info->photometricCode = photometric;
  std::strncpy(info->photometric, photometricText, sizeof info->photometric - 1);

  info->bitsAllocated = bpp == 1 ? 1 : IsDeep(bpp) ? 16 : 8;
  info->samplesPerPixel = bpp == 1 || IsDeep(bpp) ? 1 : static_cast<uint32_t>(bpp) / 8;
  bool gray;
  if (photometric == PHOTOMETRIC_MONOCHROME1) {
    gray = true;
  } else if (photometric == PHOTOMETRIC_MONOCHROME2) {
    gray = bpp != 1;
  } else if (photometric <= PHOTOMETRIC_CMYK) {
    gray = false;
  } else {
    gray = info->samplesPerPixel != 3;
  }
  info->grayscale = gray ? 1 : 0;
  // As the description of the written attributes reads them back.
  info->bitmapBitsPerPixel = bpp == 1 ? 1 : IsDeep(bpp) ? 16 : bpp >= 24 ? 24 : 8;

  if (bpp == 1) {
    info->bitsStored = 1;
    info->highBit = 0;
  } else if (IsDeep(bpp)) {
    info->bitsStored = static_cast<uint32_t>(high - low + 1);
    info->highBit = static_cast<uint32_t>(high);
  } else {
    info->bitsStored = 8;
    info->highBit = 7;
  }
  // Several samples are never signed (PS3.3 C.7.6.3.1.3).
  const bool isSigned = (bitmap->flags & ZK_FLAG_SIGNED) != 0 && bpp != 1 && info->samplesPerPixel == 1;
  info->pixelRepresentation = isSigned ? 1 : 0;
  info->planarConfiguration = 0;  // colour samples interleaved, as the bitmap keeps them

  const bool colourPalette = bpp == 8 && !gray;
  if (colourPalette) {
    for (int c = 0; c < 3; ++c) {
      info->lutEntries[c] = 256;
      info->lutFirst[c] = 0;
      info->lutBits[c] = 16;
    }
    info->paletteSize = 256;
    info->paletteFirst = 0;
  } else if (bpp != 1) {
    info->smallestPresent = info->largestPresent = 1;
    if (IsDeep(bpp)) {
      int64_t lo, hi;
      StoredRange(info->bitsStored, isSigned, &lo, &hi);
      int64_t smallest = bitmap->minValue, largest = bitmap->maxValue;
      if (largest == 0 && smallest >= 0) {
        // No range known: the whole stored range.
        largest = hi;
        if (isSigned) smallest = lo;
      }
      info->smallest = static_cast<int32_t>(std::clamp(smallest, lo, hi));
      info->largest = static_cast<int32_t>(std::clamp(largest, lo, hi));
    } else {
      info->smallest = 0;
      info->largest = 255;
    }
  }
  if (!write) return DICOM_SUCCESS;

  // The palette is read before anything changes, so a bitmap without one
  // leaves the data set as it was.
  uint16_t palette[3][256] = {};
  if (colourPalette) {
    ZARN_RGBQUAD quads[256];
    if (Z_KernelGetColors(bitmap, 0, 256, quads) != 256) return DICOM_ERROR_IMAGE;
    for (int i = 0; i < 256; ++i) {
      palette[0][i] = static_cast<uint16_t>(quads[i].red * 65535 / 255);
      palette[1][i] = static_cast<uint16_t>(quads[i].green * 65535 / 255);
      palette[2][i] = static_cast<uint16_t>(quads[i].blue * 65535 / 255);
    }
  }

  // Everything goes beside `element`, so that an image nested in an item
  // (an icon) leaves the attributes of the data set's own image alone.
  const auto put = [&](uint32_t tag, int32_t value) {
    return FindSetValue(element, tag, &value, 1, VALUE_TYPE_LONG) != nullptr;
  };
  bool ok = put(kBitsStored, static_cast<int32_t>(info->bitsStored)) &&
            put(kBitsAllocated, static_cast<int32_t>(info->bitsAllocated)) &&
            put(kHighBit, static_cast<int32_t>(info->highBit)) &&
            put(kPixelRepresentation, static_cast<int32_t>(info->pixelRepresentation)) &&
            put(kRows, static_cast<int32_t>(info->rows)) && put(kColumns, static_cast<int32_t>(info->columns)) &&
            put(kSamples, static_cast<int32_t>(info->samplesPerPixel));
  // Planar configuration is required whenever there are several samples.
  if (ok && info->samplesPerPixel > 1) ok = put(kPlanar, static_cast<int32_t>(info->planarConfiguration));
  if (info->samplesPerPixel == 1) DeleteBeside(*this, element, {kPlanar});
  if (ok && info->horizontalResolution != 0 && info->verticalResolution != 0) {
    const double spacing[2] = {25.4 / info->verticalResolution, 25.4 / info->horizontalResolution};
    for (uint32_t tag : kSpacings) ok = ok && FindSetValue(element, tag, spacing, 2, VALUE_TYPE_DOUBLE) != nullptr;
  }
  ok = ok && FindSetValue(element, kPhotometric, photometricText, static_cast<uint32_t>(std::strlen(photometricText)),
                          VALUE_TYPE_CHAR) != nullptr;
  if (!ok) return DICOM_ERROR_FILE;

  if (bpp == 1) {
    DeleteBeside(*this, element, {kSmallest, kLargest});
    // The LUTs and overlays are the data set's own: a bitmap written into
    // an item (an icon) does not own them.
    if (element == nullptr || GetParentElement(element) == nullptr) {
      DeleteModalityLUT();
      DeletePaletteColorLUT();
      DeleteWindow();
      DeleteVOILUT();
      DeleteAllOverlays(0);
    }
    return DICOM_SUCCESS;
  }
  if (!colourPalette) {
    if ((flags & kKeepPixelValueAttributes) != 0) return DICOM_SUCCESS;
    const int32_t smallest = info->smallest, largest = info->largest;
    // One window over the whole range replaces any earlier ones; a width
    // is at least 1 (PS3.3 C.11.2.1.2).
    const double center = (largest + smallest) / 2, width = std::max(largest - smallest, 1);
    DeleteBeside(*this, element, {kWindowExplanation});
    ok = PutPixelValue(*this, element, kSmallest, smallest, isSigned) &&
         PutPixelValue(*this, element, kLargest, largest, isSigned) &&
         FindSetValue(element, kWindowCenter, &center, 1, VALUE_TYPE_DOUBLE) != nullptr &&
         FindSetValue(element, kWindowWidth, &width, 1, VALUE_TYPE_DOUBLE) != nullptr;
    if (!ok) return DICOM_ERROR_FILE;
    DeleteBeside(*this, element,
                 {kRescaleIntercept, kRescaleSlope, kRescaleType, kPaletteDescriptors[0], kPaletteDescriptors[1],
                  kPaletteDescriptors[2], kPaletteData[0], kPaletteData[1], kPaletteData[2], kPaletteSegmented[0],
                  kPaletteSegmented[1], kPaletteSegmented[2], kPaletteUid});
    return DICOM_SUCCESS;
  }

  DICOMELEMENT* level = element != nullptr ? GetParentElement(element) : nullptr;
  // Plain data replaces segmented data, which readers would prefer.
  DeleteBeside(*this, element, {kPaletteSegmented[0], kPaletteSegmented[1], kPaletteSegmented[2]});
  for (int c = 0; c < 3; ++c) {
    DICOMLUTDESCRIPTOR descriptor = {sizeof descriptor, 256, 0, 16};
    if (SetLUTDescriptor(level, &descriptor, kPaletteDescriptors[c]) != DICOM_SUCCESS ||
        WriteLUTData(level, kPaletteData[c], palette[c], 256, 16) == nullptr) {
      return DICOM_ERROR_FILE;
    }
  }
  DeleteBeside(*this, element, {kSmallest, kLargest});
  return DICOM_SUCCESS;
}

uint32_t ZDicomDS::CreateGrayPalette(ZARN_RGBQUAD* out, uint32_t bits) {
  if (bits < 1 || bits > 16) return 0;
  const uint32_t n = 1u << bits;
  if (out != nullptr) {
    for (uint32_t i = 0; i < n; ++i) {
      const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
      out[i] = ZARN_RGBQUAD{v, v, v, 0};
    }
  }
  return n;
}

bool ZDicomDS::CanApplyModalityLUT(const struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t* bits) {
  if (bits != nullptr) *bits = 0;
  if (bitmap == nullptr || size != sizeof(struct_ZARN_Bitmap) || bitmap->structSize != size) return false;
  if (!IsDeep(bitmap->bitsPerPixel)) return false;
  uint32_t windows = 0, voiLuts = 0;
  if (GetWindowCount(&windows) != DICOM_SUCCESS || windows != 0) return false;
  if (GetVOILUTCount(&voiLuts) != DICOM_SUCCESS || voiLuts != 0) return false;
  DICOMMLUTATTRIBS modality;
  if (GetModalityLUTAttributes(&modality, sizeof modality, 0) != DICOM_SUCCESS || modality.rescalePresent == 0) {
    return false;
  }
  if (modality.slope == 1.0 && modality.intercept == 0.0) return false;

  uint32_t bitsStored = 0, representation = 0;
  if (!FindUShort(nullptr, kBitsStored, &bitsStored)) return false;
  FindUShort(nullptr, kPixelRepresentation, &representation);
  int32_t low, high;
  SignificantBits(*bitmap, &low, &high);
  if (bitsStored < 1 || bitsStored > 16 || static_cast<int32_t>(bitsStored) != high - low + 1) return false;

  int64_t storedLo, storedHi;
  StoredRange(bitsStored, representation == 1, &storedLo, &storedHi);
  const double a = static_cast<double>(storedLo) * modality.slope + modality.intercept;
  const double b = static_cast<double>(storedHi) * modality.slope + modality.intercept;
  const double lo = std::floor(std::min(a, b)), hi = std::ceil(std::max(a, b));
  const bool negative = lo < 0;
  for (uint32_t n = bitsStored; n <= 16; ++n) {
    int64_t fitLo, fitHi;
    StoredRange(n, negative, &fitLo, &fitHi);
    if (lo >= static_cast<double>(fitLo) && hi <= static_cast<double>(fitHi)) {
      if (bits != nullptr) *bits = n;
      return true;
    }
  }
  return false;
}
