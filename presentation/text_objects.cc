// ZDicomDS: text objects of an annotation item, the items of its Text
// Object Sequence (0070,0008).
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>
#include <zdicom/kernel.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "presentation/pres_tree.h"

using namespace zd::presentation;

namespace {

// GetTextObjectInfo reads these back by position, so each term's index is the justification number
// it stores in the object.
constexpr const char* kJustifyTerms[] = {"LEFT", "RIGHT", "CENTER"};

// Every value other than GRAPHIC_UNITS_PIXEL is written as DISPLAY.
const char* Units(uint32_t units) { return units == GRAPHIC_UNITS_PIXEL ? "PIXEL" : "DISPLAY"; }

// A null pair counts as finite, so absent parts pass; NaN or infinity in either coordinate fails.
bool FinitePair(const float* pair) { return pair == nullptr || (std::isfinite(pair[0]) && std::isfinite(pair[1])); }

// A text with a place: a bounding box (both corners), an anchor point, or both.
bool Writable(const DICOMTEXTOBJECT& o) {
  const bool box = o.boundingBoxTopLeft != nullptr && o.boundingBoxBottomRight != nullptr;
  if (o.text == nullptr || (!box && o.anchorPoint == nullptr)) return false;
  // Half a box is refused even when an anchor is present: a top-left without a bottom-right
  // returns false.
  if ((o.boundingBoxTopLeft == nullptr) != (o.boundingBoxBottomRight == nullptr)) return false;
  if (o.justification > TEXT_JUSTIFY_CENTER) return false;
  return FinitePair(o.boundingBoxTopLeft) && FinitePair(o.boundingBoxBottomRight) && FinitePair(o.anchorPoint);
}

// Tags with no child under `item` are skipped.
void Drop(ZDicomDS& ds, DICOMELEMENT* item, std::initializer_list<uint32_t> tags) {
  for (uint32_t tag : tags) {
    if (DICOMELEMENT* e = Child(ds, item, tag)) ds.DeleteElement(e);
  }
}

// The box's units and justification go with the box, the anchor's units and
// visibility with the anchor (each required exactly when its part is there).
bool WriteObject(ZDicomDS& ds, DICOMELEMENT* item, const DICOMTEXTOBJECT& o) {
  bool ok = true;
  if (o.boundingBoxTopLeft != nullptr) {
    ok = PutText(ds, item, kBoundingBoxUnits, VR_CS, Units(o.boundingBoxUnits)) &&
         PutFloats(ds, item, kBoundingBoxTopLeft, o.boundingBoxTopLeft, 2) &&
         PutFloats(ds, item, kBoundingBoxBottomRight, o.boundingBoxBottomRight, 2) &&
         PutText(ds, item, kJustification, VR_CS, kJustifyTerms[o.justification]);
  } else {
    // On an update this removes box elements left by an earlier write, so an object that lost its
    // box reads back with none.
    Drop(ds, item, {kBoundingBoxUnits, kBoundingBoxTopLeft, kBoundingBoxBottomRight, kJustification});
  }
  // The text is written only when every box write succeeded; the && chain stops at the first
  // refused write and leaves earlier writes in place.
  ok = ok && PutText(ds, item, kUnformattedText, VR_ST, o.text);
  if (ok && o.anchorPoint != nullptr) {
    ok = PutText(ds, item, kAnchorPointUnits, VR_CS, Units(o.anchorPointUnits)) &&
         PutFloats(ds, item, kAnchorPoint, o.anchorPoint, 2) &&
         PutText(ds, item, kAnchorPointVisible, VR_CS, o.anchorPointVisible == 1 ? "Y" : "N");
  } else if (ok) {
    // Anchor elements are dropped only when all earlier writes succeeded.
    Drop(ds, item, {kAnchorPointUnits, kAnchorPoint, kAnchorPointVisible});
  }
  return ok;
}

float* Pair(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag) {
  DICOMELEMENT* e = Child(ds, item, tag);
  // Fewer than 8 bytes cannot hold two 4-byte floats, so such a value reads as absent.
  if (e == nullptr || e->length < 8 || e->length == UNDEFINED_LENGTH) return nullptr;
  return ds.GetFloatValue(e, 0, 2);
}

DICOMELEMENT* ObjectAt(ZDicomDS& ds, DICOMELEMENT* item, uint32_t index) {
  return ChildItem(ds, item, kTextObjects, index);
}

}  // namespace

uint16_t ZDicomDS::CreateTextObject(DICOMELEMENT* item, DICOMTEXTOBJECT* object, uint32_t checkLayer) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  if (object == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  // Create and Set report a size mismatch with this kernel code, while GetTextObjectInfo returns
  // DICOM_ERROR_STRUCT_SIZE.
  if (object->structSize != sizeof *object) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  if (!Writable(*object)) return DICOM_ERROR_PARAMETER;
  // Only checkLayer == 1 turns the check on: the item's layer name must name an existing layer,
  // and an item without a layer name fails.
  if (checkLayer == 1) {
    const char* layer = GetLayerName(item);
    if (layer == nullptr || GetLayerElementByName(layer) == nullptr) return DICOM_ERROR_PRESENTATION;
  }
  DICOMELEMENT* sequence = EnsureChild(*this, item, kTextObjects, VR_SQ);
  // The sequence is created along with the first object; each call adds one new item to it.
  DICOMELEMENT* entry = sequence != nullptr ? InsertElement(sequence, true, TAG_ITEM, 0, true, kAppend) : nullptr;
  // If a write fails, the new item stays in the sequence partly written and the call returns
  // DICOM_ERROR_PRESENTATION.
  if (entry == nullptr || !WriteObject(*this, entry, *object)) return DICOM_ERROR_PRESENTATION;
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::GetTextObjectInfo(DICOMELEMENT* item, uint32_t index, DICOMTEXTOBJECT* object, uint32_t size) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  if (object == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  // Here the size arrives as an argument rather than through object->structSize.
  if (size != sizeof *object) return DICOM_ERROR_STRUCT_SIZE;
  DICOMELEMENT* entry = ObjectAt(*this, item, index);
  if (entry == nullptr) return DICOM_ERROR_READ;
  // Every field is zeroed first, so a part the entry lacks reads as null or zero.
  std::memset(object, 0, sizeof *object);
  object->structSize = sizeof *object;
  // The layer name comes from the annotation item, not from the text object entry.
  object->layerName = const_cast<char*>(GetLayerName(item));
  object->text = const_cast<char*>(ChildText(*this, entry, kUnformattedText));
  object->boundingBoxTopLeft = Pair(*this, entry, kBoundingBoxTopLeft);
  object->boundingBoxBottomRight = Pair(*this, entry, kBoundingBoxBottomRight);
  // Any value other than PIXEL, a missing one included, reads as DISPLAY.
  object->boundingBoxUnits = ChildTextIs(*this, entry, kBoundingBoxUnits, "PIXEL") ? GRAPHIC_UNITS_PIXEL
                                                                                  : GRAPHIC_UNITS_DISPLAY;
  object->justification = TEXT_JUSTIFY_LEFT;
  // An unknown or missing term leaves LEFT; the loop keeps the last term that matches.
  for (uint32_t j = 0; j < 3; ++j) {
    if (ChildTextIs(*this, entry, kJustification, kJustifyTerms[j])) object->justification = j;
  }
  object->anchorPoint = Pair(*this, entry, kAnchorPoint);
  object->anchorPointUnits = ChildTextIs(*this, entry, kAnchorPointUnits, "PIXEL") ? GRAPHIC_UNITS_PIXEL
                                                                                  : GRAPHIC_UNITS_DISPLAY;
  object->anchorPointVisible = ChildTextIs(*this, entry, kAnchorPointVisible, "Y") ? 1 : 0;
  // The object is already filled in when a NaN or infinite coordinate makes this return an error.
  if (!FinitePair(object->boundingBoxTopLeft) || !FinitePair(object->boundingBoxBottomRight) ||
      !FinitePair(object->anchorPoint)) {
    return DICOM_ERROR_PRESENTATION;
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::SetTextObjectInfo(DICOMELEMENT* item, uint32_t index, DICOMTEXTOBJECT* object) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  if (object == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (object->structSize != sizeof *object) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  if (!Writable(*object)) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* entry = ObjectAt(*this, item, index);
  // An index with no entry is a parameter error here, whereas the getter returns DICOM_ERROR_READ.
  if (entry == nullptr) return DICOM_ERROR_PARAMETER;
  // WriteObject removes the parts the object lacks, so this replaces the whole stored object.
  return WriteObject(*this, entry, *object) ? DICOM_SUCCESS : DICOM_ERROR_PRESENTATION;
}

uint16_t ZDicomDS::GetTextObjectCount(DICOMELEMENT* item, uint32_t* count) {
  // An item with no text object sequence counts 0.
  if (item == nullptr || count == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  *count = ItemCount(*this, Child(*this, item, kTextObjects));
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::RemoveTextObject(DICOMELEMENT* item, uint32_t index) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* entry = ObjectAt(*this, item, index);
  if (entry == nullptr) return DICOM_ERROR_PARAMETER;
  // Later entries move down one index after this delete, since ItemAt counts from the start.
  DeleteElement(entry);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::RemoveAllTextObjects(DICOMELEMENT* item) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  // The loop reads item 0 again after each delete; the sequence element itself stays, empty, while
  // RemoveLayerTextObjects deletes it whole.
  DICOMELEMENT* sequence = Child(*this, item, kTextObjects);
  while (DICOMELEMENT* entry = ItemAt(*this, sequence, 0)) DeleteElement(entry);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::GetLayerTextObjectCount(DICOMELEMENT* item, uint32_t* count) {
  // Gives the same count as GetTextObjectCount; the layer is not consulted.
  return GetTextObjectCount(item, count);
}

uint16_t ZDicomDS::RemoveLayerTextObjects(DICOMELEMENT* item) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  if (DICOMELEMENT* sequence = Child(*this, item, kTextObjects)) DeleteElement(sequence);
  return DICOM_SUCCESS;
}

DICOMELEMENT* ZDicomDS::GetTextObjElement(DICOMELEMENT* item, uint32_t index) {
  // Null for a bad item or for an index past the last entry.
  if (item == nullptr || !CheckElement(item)) return nullptr;
  return ObjectAt(*this, item, index);
}
