// ZDicomDS: graphic annotation items (0070,0001), their layer names and the
// images each applies to.
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>

#include <string>
#include <vector>

#include "presentation/pres_tree.h"

using namespace zd::presentation;

// The top-level Graphic Annotation sequence is made on first use. The new item, placed by
// `position`, gets the layer name and three empty sequences for text objects, graphic objects and
// referenced images. If any of those writes fails, the item is deleted, so callers never get a
// half-built item, though a sequence made here stays. A null layer name returns null before
// anything changes.
DICOMELEMENT* ZDicomDS::CreateGraphicAnnSQItem(uint32_t position, const char* layerName) {
  if (layerName == nullptr) return nullptr;
  DICOMELEMENT* sequence = EnsureChild(*this, nullptr, kGraphicAnnotation, VR_SQ);
  DICOMELEMENT* item = sequence != nullptr ? InsertElement(sequence, true, TAG_ITEM, 0, true, position) : nullptr;
  if (item == nullptr) return nullptr;
  const bool ok = PutText(*this, item, kGraphicLayerName, VR_CS, layerName) &&
                  EnsureChild(*this, item, kTextObjects, VR_SQ) != nullptr &&
                  EnsureChild(*this, item, kGraphicObjects, VR_SQ) != nullptr &&
                  EnsureChild(*this, item, kReferencedImage, VR_SQ) != nullptr;
  if (!ok) {
    DeleteElement(item);
    return nullptr;
  }
  return item;
}

// Together with FindNextGraphicAnnSQItem this walks the annotation items in data set order.
DICOMELEMENT* ZDicomDS::FindFirstGraphicAnnSQItem() {
  return ItemAt(*this, Child(*this, nullptr, kGraphicAnnotation), 0);
}

DICOMELEMENT* ZDicomDS::FindNextGraphicAnnSQItem(DICOMELEMENT* item) {
  // A null or unchecked element gives null, which also ends such a walk.
  if (item == nullptr || !CheckElement(item)) return nullptr;
  return NextItem(*this, item);
}

const char* ZDicomDS::GetLayerName(DICOMELEMENT* item) {
  if (item == nullptr || !CheckElement(item)) return nullptr;
  return ChildText(*this, item, kGraphicLayerName);
}

// Only the text is rewritten. The name is not checked against the Graphic Layer Sequence, unlike
// CreateGraphicObject with checkLayer 1.
uint16_t ZDicomDS::SetLayerName(DICOMELEMENT* item, const char* name) {
  if (item == nullptr || name == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  return PutText(*this, item, kGraphicLayerName, VR_CS, name) ? DICOM_SUCCESS : DICOM_ERROR_PRESENTATION;
}

// The image must already be referenced by the presentation state in some series item. Its class
// UID, instance UID and frame list are copied into a new item appended to this layer's Referenced
// Image Sequence, and source elements that are absent or empty are skipped. Nothing looks for an
// earlier reference to the same image, so repeating the call adds a second item. If a copy fails,
// the new item is deleted again.
uint16_t ZDicomDS::AddLayerImageRef(DICOMELEMENT* item, const char* sopInstanceUID) {
  if (item == nullptr || sopInstanceUID == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* source = GetPresStateImageRefBySOPInstance(sopInstanceUID);
  if (source == nullptr) return DICOM_ERROR_PRESENTATION;
  DICOMELEMENT* images = EnsureChild(*this, item, kReferencedImage, VR_SQ);
  DICOMELEMENT* copy = images != nullptr ? InsertElement(images, true, TAG_ITEM, 0, true, kAppend) : nullptr;
  if (copy == nullptr) return DICOM_ERROR_PRESENTATION;
  bool ok = true;
  for (uint32_t tag : {kReferencedSOPClass, kReferencedSOPInstance, kReferencedFrames}) {
    DICOMELEMENT* from = Child(*this, source, tag);
    // The frame numbers go over as their text, exactly as stored.
    if (from != nullptr && from->length != 0 && !CopyValue(*this, from, copy)) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    DeleteElement(copy);
    return DICOM_ERROR_PRESENTATION;
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::GetLayerImageRefCount(DICOMELEMENT* item, uint32_t* count) {
  if (item == nullptr || count == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  *count = ItemCount(*this, Child(*this, item, kReferencedImage));
  return DICOM_SUCCESS;
}

const char* ZDicomDS::GetLayerImageRefSOPInstance(DICOMELEMENT* item, uint32_t index) {
  if (item == nullptr || !CheckElement(item)) return nullptr;
  return ChildText(*this, ChildItem(*this, item, kReferencedImage, index), kReferencedSOPInstance);
}

// A linear scan that returns the first match, so with duplicate references RemoveImageRefFromLayer
// removes one per call.
DICOMELEMENT* ZDicomDS::GetLayerImageRefElement(DICOMELEMENT* item, const char* sopInstanceUID) {
  if (item == nullptr || sopInstanceUID == nullptr || !CheckElement(item)) return nullptr;
  for (DICOMELEMENT* i = ChildItem(*this, item, kReferencedImage, 0); i != nullptr; i = NextItem(*this, i)) {
    if (ChildTextIs(*this, i, kReferencedSOPInstance, sopInstanceUID)) return i;
  }
  return nullptr;
}

uint16_t ZDicomDS::RemoveImageRefFromLayer(DICOMELEMENT* item, const char* sopInstanceUID) {
  DICOMELEMENT* image = GetLayerImageRefElement(item, sopInstanceUID);
  // A null argument and an unknown UID give the same parameter error.
  if (image == nullptr) return DICOM_ERROR_PARAMETER;
  DeleteElement(image);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::RemoveAllImageRefsFromLayer(DICOMELEMENT* item) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  // Item 0 is fetched afresh each round, so no pointer to a deleted item is followed. The sequence
  // element itself stays, empty.
  DICOMELEMENT* images = Child(*this, item, kReferencedImage);
  while (DICOMELEMENT* image = ItemAt(*this, images, 0)) DeleteElement(image);
  return DICOM_SUCCESS;
}

// Returns success even when removing one layer's references reports an error.
uint16_t ZDicomDS::RemoveAllImageRefFromAllLayers() {
  for (DICOMELEMENT* item = FindFirstGraphicAnnSQItem(); item != nullptr; item = FindNextGraphicAnnSQItem(item)) {
    RemoveAllImageRefsFromLayer(item);
  }
  return DICOM_SUCCESS;
}

// True when nothing below `element` carries a value. Items and nested sequences are descended, and
// any other element of nonzero length ends the scan with false. Example: a sequence whose one item
// holds a single zero-length element gives true; give that element a 2-byte value and it gives
// false. A null or unchecked element counts as empty.
bool ZDicomDS::IsEmptySequence(DICOMELEMENT* element) {
  if (element == nullptr || !CheckElement(element)) return true;
  // Level by level without recursion: a hostile file may nest deep.
  std::vector<DICOMELEMENT*> levels{GetChildElement(element, true)};
  // Each stack entry is the first element of a sibling chain still to scan; the order of scanning
  // does not change the answer.
  while (!levels.empty()) {
    DICOMELEMENT* e = levels.back();
    levels.pop_back();
    for (; e != nullptr; e = GetNextElement(e, true, true)) {
      if (e->tag == TAG_ITEM || e->vr == VR_SQ) {
        if (DICOMELEMENT* child = GetChildElement(e, true)) levels.push_back(child);
      } else if (e->length != 0) {
        return false;  // a value, or encapsulated data (undefined length)
      }
    }
  }
  return true;
}
