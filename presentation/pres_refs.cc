// ZDicomDS: the images a presentation state applies to, in its Referenced
// Series Sequence (0008,1115).
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>

#include <cstring>
#include <memory>
#include <vector>

#include "presentation/pres_tree.h"

using namespace zd::presentation;

namespace {

// The image item of any series item whose (0008,1155) is `uid`, and its series item.
DICOMELEMENT* FindImageItem(ZDicomDS& ds, const char* uid, DICOMELEMENT** seriesItem) {
  // Series items are searched in order, and the first image match across all of them wins. Its
  // series item is reported so the caller can clean it up.
  DICOMELEMENT* series = Child(ds, nullptr, kReferencedSeries);
  for (DICOMELEMENT* s = ItemAt(ds, series, 0); s != nullptr; s = NextItem(ds, s)) {
    DICOMELEMENT* images = Child(ds, s, kReferencedImage);
    for (DICOMELEMENT* i = ItemAt(ds, images, 0); i != nullptr; i = NextItem(ds, i)) {
      if (ChildTextIs(ds, i, kReferencedSOPInstance, uid)) {
        if (seriesItem != nullptr) *seriesItem = s;
        return i;
      }
    }
  }
  return nullptr;
}

}  // namespace

// The image is loaded into a temporary data set, which the unique_ptr frees after
// AddPresStateImageRefByDS returns.
uint16_t ZDicomDS::AddPresStateImageRefByFileName(const char* fileName, const uint32_t* frames, uint32_t frameCount) {
  if (fileName == nullptr) return DICOM_ERROR_PARAMETER;
  auto image = std::make_unique<ZDicomDS>(nullptr);
  if (image->LoadDS(fileName, DS_LOAD_CLOSE) != DICOM_SUCCESS) return DICOM_ERROR_PRESENTATION;
  return AddPresStateImageRefByDS(image.get(), frames, frameCount);
}

uint16_t ZDicomDS::AddPresStateImageRefByDS(ZDicomDS* image, const uint32_t* frames, uint32_t frameCount) {
  // A presentation state cannot reference itself.
  if (image == nullptr || image == this) return DICOM_ERROR_PARAMETER;
  const char* ownStudy = ChildText(*this, nullptr, kStudyInstanceUID);
  const char* imageStudy = ChildText(*image, nullptr, kStudyInstanceUID);
  // A study mismatch refuses the call only when both UIDs are present; if either is missing, the
  // check is skipped.
  if (ownStudy != nullptr && imageStudy != nullptr && std::strcmp(ownStudy, imageStudy) != 0) {
    return DICOM_ERROR_PRESENTATION;
  }
  const char* classUID = ChildText(*image, nullptr, kSOPClassUID);
  const char* instanceUID = ChildText(*image, nullptr, kSOPInstanceUID);
  const char* seriesUID = ChildText(*image, nullptr, kSeriesInstanceUID);

  DICOMELEMENT* sequence = EnsureChild(*this, nullptr, kReferencedSeries, VR_SQ);
  if (sequence == nullptr) return DICOM_ERROR_PRESENTATION;
  // Images of one series share its item: each item names a different series.
  DICOMELEMENT* series = nullptr;
  // Without a series UID no item is matched, so each such image gets its own series item with no
  // series UID.
  if (seriesUID != nullptr) {
    for (DICOMELEMENT* s = ItemAt(*this, sequence, 0); s != nullptr && series == nullptr; s = NextItem(*this, s)) {
      if (ChildTextIs(*this, s, kSeriesInstanceUID, seriesUID)) series = s;
    }
  }
  const bool newSeries = series == nullptr;
  if (newSeries) {
    series = InsertElement(sequence, true, TAG_ITEM, 0, true, kAppend);
    if (series == nullptr) return DICOM_ERROR_PRESENTATION;
    if (seriesUID != nullptr && !PutText(*this, series, kSeriesInstanceUID, VR_UI, seriesUID)) {
      return DICOM_ERROR_PRESENTATION;
    }
  }
  DICOMELEMENT* images = EnsureChild(*this, series, kReferencedImage, VR_SQ);
  // Nothing looks for an earlier reference to the same instance, so adding the same image twice
  // gives two items.
  DICOMELEMENT* item = images != nullptr ? InsertElement(images, true, TAG_ITEM, 0, true, kAppend) : nullptr;
  bool ok = item != nullptr;
  if (ok && classUID != nullptr) ok = PutText(*this, item, kReferencedSOPClass, VR_UI, classUID);
  if (ok && instanceUID != nullptr) ok = PutText(*this, item, kReferencedSOPInstance, VR_UI, instanceUID);
  if (ok && frames != nullptr && frameCount != 0) {
    // The frame numbers are copied into int32_t values for SetLongValue and stored as IS.
    std::vector<int32_t> numbers(frames, frames + frameCount);
    DICOMELEMENT* e = EnsureChild(*this, item, kReferencedFrames, VR_IS);
    ok = e != nullptr && SetLongValue(e, numbers.data(), frameCount) != 0;
  }
  return ok ? DICOM_SUCCESS : DICOM_ERROR_PRESENTATION;
}

// Removes the first reference found. A series item left with no images is deleted too, so no empty
// series item remains.
uint16_t ZDicomDS::RemovePresStateImageRefBySOPInstance(const char* sopInstanceUID) {
  if (sopInstanceUID == nullptr) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* series = nullptr;
  DICOMELEMENT* item = FindImageItem(*this, sopInstanceUID, &series);
  if (item == nullptr) return DICOM_ERROR_PARAMETER;
  DeleteElement(item);
  if (ItemCount(*this, Child(*this, series, kReferencedImage)) == 0) DeleteElement(series);
  return DICOM_SUCCESS;
}

// Deletes every series item; the sequence element stays, empty.
uint16_t ZDicomDS::RemoveAllPresStateImageRefs() {
  DICOMELEMENT* sequence = Child(*this, nullptr, kReferencedSeries);
  while (DICOMELEMENT* item = ItemAt(*this, sequence, 0)) DeleteElement(item);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::GetPresStateImageRefCount(DICOMELEMENT* seriesItem, uint32_t* count) {
  if (seriesItem == nullptr || count == nullptr || !CheckElement(seriesItem)) return DICOM_ERROR_PARAMETER;
  *count = ItemCount(*this, Child(*this, seriesItem, kReferencedImage));
  return DICOM_SUCCESS;
}

DICOMELEMENT* ZDicomDS::GetPresStateImageRefBySOPInstance(const char* sopInstanceUID) {
  if (sopInstanceUID == nullptr) return nullptr;
  return FindImageItem(*this, sopInstanceUID, nullptr);
}

// With FindNextPresStateRefSeriesItem this walks the series items in order.
// GetPresStateImageRefCount and GetPresStateImageRefSOPInstance then read each item's images.
DICOMELEMENT* ZDicomDS::FindFirstPresStateRefSeriesItem() {
  return ItemAt(*this, Child(*this, nullptr, kReferencedSeries), 0);
}

const char* ZDicomDS::GetPresStateImageRefSOPInstance(DICOMELEMENT* seriesItem, uint32_t index) {
  if (seriesItem == nullptr || !CheckElement(seriesItem)) return nullptr;
  return ChildText(*this, ChildItem(*this, seriesItem, kReferencedImage, index), kReferencedSOPInstance);
}

DICOMELEMENT* ZDicomDS::FindNextPresStateRefSeriesItem(DICOMELEMENT* seriesItem) {
  if (seriesItem == nullptr || !CheckElement(seriesItem)) return nullptr;
  return NextItem(*this, seriesItem);
}
