// ZDicomDS: the window or VOI LUT a gray bitmap shows, written as the data
// set's own, so that a viewer shows the inserted image as the bitmap did.
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/imgproc.h>
#include <zdicom/kernel.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dataset/dataset_aux.h"

namespace {

constexpr uint32_t kPhotometric = 0x00280004;

}  // namespace

// Writes an identity rescale first, then picks by the bitmap's gray kind: none stops there, a LUT
// kind goes to SetNonLinearVOILUT, any other kind gets a linear window and a MONOCHROME
// photometric.
uint16_t ZDicomDS::SetVOIlUT(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (bitmap == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (bitmap->structSize != sizeof(struct_ZARN_Bitmap)) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  // The bitmap's values are what is stored: no rescale between them.
  DICOMMLUTATTRIBS identity;
  ResetModalityLUTAttributes(&identity, sizeof identity);
  identity.rescalePresent = 1;
  identity.intercept = 0;
  identity.slope = 1;
  std::strcpy(identity.rescaleType, "UNSPECIFIED");
  uint16_t rc = SetModalityLUT(&identity, nullptr, 0, 0);
  if (rc != DICOM_SUCCESS) return rc;

  // A bitmap that is not gray still keeps the identity rescale stored above.
  const int32_t kind = Z_KernelIsGrayscale(bitmap);
  if (kind == ZK_GRAY_NONE) return DICOM_SUCCESS;
  if (kind == ZK_GRAY_LUT) return SetNonLinearVOILUT(element, bitmap);
  const zd::imaging::EntryPoints& entry = aux_->entryPoints;
  if (entry.getLinearVOILUT == nullptr) return DICOM_ERROR_IMGPROC_LIBRARY;
  // The old window and VOI LUT go first, so a bitmap that yields no window leaves the data set
  // with neither.
  DeleteWindow();
  DeleteVOILUT();
  DICOMWINDOWATTRIBS window = {};
  window.structSize = sizeof window;
  bool haveWindow = entry.getLinearVOILUT(bitmap, &window.center, &window.width) == ZK_SUCCESS;
  // Fallback spanning the bitmap's value range: min 100 and max 1100 give center 600 and width
  // 1000; equal min and max give no window.
  if (!haveWindow && bitmap->maxValue > bitmap->minValue) {
    window.center = (static_cast<double>(bitmap->minValue) + bitmap->maxValue) / 2;
    window.width = static_cast<double>(bitmap->maxValue) - bitmap->minValue;
    haveWindow = true;
  }
  // An inverted gray kind is stored as MONOCHROME1, every other kind reaching here as MONOCHROME2.
  const char* text = kind == ZK_GRAY_INVERTED ? "MONOCHROME1" : "MONOCHROME2";
  if (FindSetValue(element, kPhotometric, text, static_cast<uint32_t>(std::strlen(text)), VALUE_TYPE_CHAR) == nullptr) {
    return DICOM_ERROR_FILE;
  }
  return haveWindow ? SetWindow(0, &window, 0) : uint16_t{DICOM_SUCCESS};
}

uint16_t ZDicomDS::SetNonLinearVOILUT(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (bitmap == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (bitmap->structSize != sizeof(struct_ZARN_Bitmap)) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  const zd::imaging::EntryPoints& entry = aux_->entryPoints;
  if (entry.countLUTColors == nullptr) return DICOM_ERROR_IMGPROC_LIBRARY;
  const bool isSigned = (bitmap->flags & ZK_FLAG_SIGNED) != 0;
  int32_t first = 0;
  const int32_t count = entry.countLUTColors(bitmap, isSigned ? ZK_COUNT_SIGNED : ZK_COUNT_UNSIGNED, &first);
  // Checked before anything is deleted, so a refused bitmap keeps the current window and VOI LUT.
  if (count < 1 || bitmap->displayLut == nullptr || bitmap->displayLutCount == 0) return DICOM_ERROR_PARAMETER;
  DeleteWindow();
  DeleteVOILUT();
  std::vector<uint16_t> data;
  try {
    data.resize(static_cast<uint32_t>(count));
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  // The display LUT is indexed by a cell's unsigned bits: negative values
  // sit in its upper half.
  const int64_t size = bitmap->displayLutCount;
  for (int32_t i = 0; i < count; ++i) {
    // With first -2 and a 4096-entry display LUT, i 0 reads entry 4094; indexes past the end are
    // clamped to the last entry.
    int64_t at = int64_t{first} + i;
    if (at < 0) at += size;
    at = std::min<int64_t>(std::max<int64_t>(at, 0), size - 1);
    // Only the red component of each display LUT entry is stored.
    data[static_cast<uint32_t>(i)] = bitmap->displayLut[at].red;
  }
  DICOMVOILUTATTRIBS lut = {};
  lut.structSize = sizeof lut;
  // The descriptor names `count` entries, `first` as the first value mapped, and 8 bits per entry.
  lut.descriptor = {sizeof lut.descriptor, static_cast<uint32_t>(count), first, 8};
  return SetVOILUT(0, &lut, data.data(), static_cast<uint32_t>(count), 0);
}
