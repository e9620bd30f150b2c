// ZDicomDS: graphic objects of an annotation item, the items of its Graphic
// Object Sequence (0070,0009).
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>
#include <zdicom/kernel.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "presentation/pres_tree.h"

using namespace zd::presentation;

namespace {

// Indexed by type - 1 when written and read back as index + 1, so the entries must stay in
// GRAPHIC_TYPE_POINT … GRAPHIC_TYPE_ELLIPSE order.
constexpr const char* kTypes[] = {"POINT", "POLYLINE", "INTERPOLATED", "CIRCLE", "ELLIPSE"};

// Rejects NaN and both infinities.
bool Finite(const float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// A record the elements can hold: known type and units, finite points.
bool Writable(const DICOMGRAPHICOBJECT& o) {
  // This range test also keeps kTypes[o.type - 1] in WriteObject inside the array.
  if (o.type < GRAPHIC_TYPE_POINT || o.type > GRAPHIC_TYPE_ELLIPSE) return false;
  if (o.units != GRAPHIC_UNITS_PIXEL && o.units != GRAPHIC_UNITS_DISPLAY) return false;
  // The count is widened to size_t before doubling. A null pointer passes whatever the count, and
  // WriteObject then removes any stored points.
  return o.points == nullptr || Finite(o.points, size_t{o.pointCount} * 2);
}

// Writes the object's elements into `item`; with no points, the point
// elements go (a rewrite may have had some).
bool WriteObject(ZDicomDS& ds, DICOMELEMENT* item, const DICOMGRAPHICOBJECT& o) {
  // Each later write runs only if all before it succeeded, so a failure part-way leaves the
  // earlier elements written. Example: an object with three points writes a point count of 3 and
  // six floats of graphic data, with dimensions always 2.
  bool ok = PutText(ds, item, kGraphicUnits, VR_CS, o.units == GRAPHIC_UNITS_DISPLAY ? "DISPLAY" : "PIXEL");
  const uint16_t dimensions = 2;
  ok = ok && PutShorts(ds, item, kGraphicDimensions, &dimensions, 1);
  if (ok && o.pointCount != 0 && o.points != nullptr) {
    ok = PutShorts(ds, item, kPointCount, &o.pointCount, 1) &&
         PutFloats(ds, item, kGraphicData, o.points, uint32_t{o.pointCount} * 2);
  } else if (ok) {
    if (DICOMELEMENT* e = Child(ds, item, kPointCount)) ds.DeleteElement(e);
    if (DICOMELEMENT* e = Child(ds, item, kGraphicData)) ds.DeleteElement(e);
  }
  ok = ok && PutText(ds, item, kGraphicType, VR_CS, kTypes[o.type - 1]);
  // Only filled == 1 gives "Y"; any other value writes "N".
  return ok && PutText(ds, item, kGraphicFilled, VR_CS, o.filled == 1 ? "Y" : "N");
}

// Points the object holds: its (0070,0021) as far as its data has pairs.
uint32_t PointsHeld(ZDicomDS& ds, DICOMELEMENT* object) {
  DICOMELEMENT* data = Child(ds, object, kGraphicData);
  if (data == nullptr || data->length == UNDEFINED_LENGTH) return 0;
  // Graphic data floats take 4 bytes, so a point pair is 8. Example: 40 bytes is 5 pairs; a stored
  // count of 3 gives 3, a count of 9 gives 5, and no count element gives 5. The count is read as a
  // signed short and made unsigned, so -1 becomes 65535 and is then capped by the pairs.
  const uint32_t pairs = data->length / 8;
  uint32_t declared = pairs;
  if (DICOMELEMENT* count = Child(ds, object, kPointCount); count != nullptr && count->length >= 2) {
    if (const int16_t* value = ds.GetShortValue(count, 0, 1)) declared = static_cast<uint16_t>(*value);
  }
  return std::min(declared, pairs);
}

DICOMELEMENT* ObjectAt(ZDicomDS& ds, DICOMELEMENT* item, uint32_t index) {
  return ChildItem(ds, item, kGraphicObjects, index);
}

}  // namespace

// A struct-size mismatch here returns the kernel code cast to 16 bits, while GetGraphicObjectInfo
// returns DICOM_ERROR_STRUCT_SIZE.
uint16_t ZDicomDS::CreateGraphicObject(DICOMELEMENT* item, DICOMGRAPHICOBJECT* object, uint32_t checkLayer) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  if (object == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (object->structSize != sizeof *object) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  if (!Writable(*object)) return DICOM_ERROR_PARAMETER;
  // Only the value 1 demands that this item's layer name exists in the Graphic Layer Sequence; any
  // other value skips the check.
  if (checkLayer == 1) {
    const char* layer = GetLayerName(item);
    if (layer == nullptr || GetLayerElementByName(layer) == nullptr) return DICOM_ERROR_PRESENTATION;
  }
  // New objects are appended. If the write fails, the entry and the sequence stay in place.
  DICOMELEMENT* sequence = EnsureChild(*this, item, kGraphicObjects, VR_SQ);
  DICOMELEMENT* entry = sequence != nullptr ? InsertElement(sequence, true, TAG_ITEM, 0, true, kAppend) : nullptr;
  if (entry == nullptr || !WriteObject(*this, entry, *object)) return DICOM_ERROR_PRESENTATION;
  return DICOM_SUCCESS;
}

// The caller passes its point buffer in `points` and that buffer's capacity, in points, in
// `pointCount`; on return pointCount is how many were copied. Example: room for 4 while the object
// holds 10 copies 4 and sets pointCount to 4. A null buffer copies none, so
// GetGraphicObjPointCount can be used to size it first.
uint16_t ZDicomDS::GetGraphicObjectInfo(DICOMELEMENT* item, uint32_t index, DICOMGRAPHICOBJECT* object,
                                        uint32_t size) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  if (object == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof *object) return DICOM_ERROR_STRUCT_SIZE;
  DICOMELEMENT* entry = ObjectAt(*this, item, index);
  if (entry == nullptr) return DICOM_ERROR_READ;
  // Saved because the memset below clears the record.
  float* room = object->points;
  const uint32_t roomCount = room != nullptr ? object->pointCount : 0;
  std::memset(object, 0, sizeof *object);
  object->structSize = sizeof *object;
  object->points = room;
  // The const is cast away only to fit the record's field; the text belongs to the item.
  object->layerName = const_cast<char*>(GetLayerName(item));
  // Any units text other than "DISPLAY", a missing element included, reads as pixel.
  object->units = ChildTextIs(*this, entry, kGraphicUnits, "DISPLAY") ? GRAPHIC_UNITS_DISPLAY : GRAPHIC_UNITS_PIXEL;
  // Type text that matches none of kTypes, or is missing, reads as POINT.
  object->type = GRAPHIC_TYPE_POINT;
  for (uint32_t t = 0; t < 5; ++t) {
    if (ChildTextIs(*this, entry, kGraphicType, kTypes[t])) object->type = t + 1;
  }
  // Only an exact "Y" reads as filled.
  object->filled = ChildTextIs(*this, entry, kGraphicFilled, "Y") ? 1 : 0;
  const uint32_t copied = std::min(PointsHeld(*this, entry), roomCount);
  if (copied != 0) {
    // Reads exactly the pairs being copied, never more than PointsHeld allowed.
    const float* values = GetFloatValue(Child(*this, entry, kGraphicData), 0, copied * 2);
    if (values == nullptr) return DICOM_ERROR_PRESENTATION;
    // Coordinates nothing can draw are refused, not handed on.
    if (!Finite(values, size_t{copied} * 2)) return DICOM_ERROR_PRESENTATION;
    std::memcpy(room, values, sizeof(float) * 2 * copied);
  }
  // A failure above returns before this line, which leaves pointCount at 0 from the memset.
  object->pointCount = static_cast<uint16_t>(copied);
  return DICOM_SUCCESS;
}

// The object at `index` is rewritten in place. An index past the end is a parameter error, and
// null points remove the stored point elements.
uint16_t ZDicomDS::SetGraphicObjectInfo(DICOMELEMENT* item, uint32_t index, DICOMGRAPHICOBJECT* object) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  if (object == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (object->structSize != sizeof *object) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  if (!Writable(*object)) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* entry = ObjectAt(*this, item, index);
  if (entry == nullptr) return DICOM_ERROR_PARAMETER;
  return WriteObject(*this, entry, *object) ? DICOM_SUCCESS : DICOM_ERROR_PRESENTATION;
}

uint16_t ZDicomDS::GetGraphicObjectCount(DICOMELEMENT* item, uint32_t* count) {
  if (item == nullptr || count == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  *count = ItemCount(*this, Child(*this, item, kGraphicObjects));
  return DICOM_SUCCESS;
}

// Reports PointsHeld, the most GetGraphicObjectInfo can copy.
uint16_t ZDicomDS::GetGraphicObjPointCount(DICOMELEMENT* item, uint32_t index, uint32_t* count) {
  if (item == nullptr || count == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* entry = ObjectAt(*this, item, index);
  if (entry == nullptr) return DICOM_ERROR_PARAMETER;
  *count = PointsHeld(*this, entry);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::RemoveGraphicObject(DICOMELEMENT* item, uint32_t index) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* entry = ObjectAt(*this, item, index);
  if (entry == nullptr) return DICOM_ERROR_PARAMETER;
  DeleteElement(entry);
  return DICOM_SUCCESS;
}

// Deletes items one by one and keeps the sequence element, empty.
uint16_t ZDicomDS::RemoveAllGraphicObjects(DICOMELEMENT* item) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* sequence = Child(*this, item, kGraphicObjects);
  while (DICOMELEMENT* entry = ItemAt(*this, sequence, 0)) DeleteElement(entry);
  return DICOM_SUCCESS;
}

// Same result as GetGraphicObjectCount.
uint16_t ZDicomDS::GetLayerGraphicObjectCount(DICOMELEMENT* item, uint32_t* count) {
  return GetGraphicObjectCount(item, count);
}

// Unlike RemoveAllGraphicObjects, this deletes the sequence element itself, so the next
// CreateGraphicObject makes a new one.
uint16_t ZDicomDS::RemoveLayerGraphicObjects(DICOMELEMENT* item) {
  if (item == nullptr || !CheckElement(item)) return DICOM_ERROR_PARAMETER;
  if (DICOMELEMENT* sequence = Child(*this, item, kGraphicObjects)) DeleteElement(sequence);
  return DICOM_SUCCESS;
}

DICOMELEMENT* ZDicomDS::GetGraphicObjElement(DICOMELEMENT* item, uint32_t index) {
  if (item == nullptr || !CheckElement(item)) return nullptr;
  return ObjectAt(*this, item, index);
}
