// ZDicomDS: graphic layers, the items of the Graphic Layer Sequence (0070,0060).
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>
#include <zdicom/kernel.h>

#include <cstring>
#include <string>

#include "presentation/pres_tree.h"

using namespace zd::presentation;

namespace {

// Writes the record's set fields into a layer item; false on a refused write.
bool WriteLayer(ZDicomDS& ds, DICOMELEMENT* item, const DICOMGRAPHICLAYER& layer) {
  // Name and order are always written. Grayscale, RGB and description are written only when their
  // pointers are set, so a null pointer keeps the stored value rather than clearing it. Callers
  // check the name for null first.
  bool ok = PutText(ds, item, kGraphicLayerName, VR_CS, layer.name);
  ok = ok && PutNumber(ds, item, kLayerOrder, layer.order);
  if (ok && layer.grayscaleValue != nullptr) ok = PutShorts(ds, item, kLayerGray, layer.grayscaleValue, 1);
  if (ok && layer.rgbValue != nullptr) ok = PutShorts(ds, item, kLayerRGB, layer.rgbValue, 3);
  if (ok && layer.description != nullptr) ok = PutText(ds, item, kLayerDescription, VR_LO, layer.description);
  return ok;
}

// Needs 2 bytes per value wanted, e.g. 6 for RGB; a shorter or absent element gives null. The
// signed shorts are viewed as unsigned.
uint16_t* Shorts(ZDicomDS& ds, DICOMELEMENT* item, uint32_t tag, uint32_t count) {
  DICOMELEMENT* e = Child(ds, item, tag);
  if (e == nullptr || e->length < 2 * count) return nullptr;
  return reinterpret_cast<uint16_t*>(ds.GetShortValue(e, 0, count));
}

}  // namespace

// The name must be non-null and not used by any layer, so layer names stay unique.
uint16_t ZDicomDS::CreateLayer(DICOMGRAPHICLAYER* layer, uint32_t* index) {
  if (layer == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (layer->structSize != sizeof *layer) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  if (layer->name == nullptr || GetLayerElementByName(layer->name) != nullptr) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* sequence = EnsureChild(*this, nullptr, kGraphicLayers, VR_SQ);
  DICOMELEMENT* item = sequence != nullptr ? InsertElement(sequence, true, TAG_ITEM, 0, true, kAppend) : nullptr;
  if (item == nullptr || !WriteLayer(*this, item, *layer)) return DICOM_ERROR_PRESENTATION;
  // The layer was appended, so its index is the item count minus one; e.g. the third layer reports
  // 2.
  if (index != nullptr) *index = ItemCount(*this, sequence) - 1;
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::GetLayerCount(uint32_t* count) {
  if (count == nullptr) return DICOM_ERROR_PARAMETER;
  *count = ItemCount(*this, Child(*this, nullptr, kGraphicLayers));
  return DICOM_SUCCESS;
}

// The record starts zeroed. Grayscale and RGB stay null unless their elements hold at least 1 and
// 3 values.
uint16_t ZDicomDS::GetLayerInfo(uint32_t index, DICOMGRAPHICLAYER* layer, uint32_t size) {
  if (layer == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof *layer) return DICOM_ERROR_STRUCT_SIZE;
  DICOMELEMENT* item = GetLayerElementByIndex(index);
  if (item == nullptr) return DICOM_ERROR_READ;
  std::memset(layer, 0, sizeof *layer);
  layer->structSize = sizeof *layer;
  layer->name = const_cast<char*>(ChildText(*this, item, kGraphicLayerName));
  ChildNumber(*this, item, kLayerOrder, &layer->order);
  layer->grayscaleValue = Shorts(*this, item, kLayerGray, 1);
  layer->rgbValue = Shorts(*this, item, kLayerRGB, 3);
  layer->description = const_cast<char*>(ChildText(*this, item, kLayerDescription));
  return DICOM_SUCCESS;
}

// Keeping the item's own name is allowed; only another layer with that name refuses the call.
uint16_t ZDicomDS::SetLayerInfo(uint32_t index, DICOMGRAPHICLAYER* layer) {
  if (layer == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (layer->structSize != sizeof *layer) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  if (layer->name == nullptr) return DICOM_ERROR_PARAMETER;
  DICOMELEMENT* item = GetLayerElementByIndex(index);
  if (item == nullptr) return DICOM_ERROR_READ;
  // Renaming onto another layer's name would make two layers one.
  DICOMELEMENT* named = GetLayerElementByName(layer->name);
  if (named != nullptr && named != item) return DICOM_ERROR_PARAMETER;
  return WriteLayer(*this, item, *layer) ? DICOM_SUCCESS : DICOM_ERROR_PRESENTATION;
}

DICOMELEMENT* ZDicomDS::GetLayerElementByIndex(uint32_t index) {
  return ItemAt(*this, Child(*this, nullptr, kGraphicLayers), index);
}

// Goes through GetLayerIndex, so the first layer with that name is found, then fetched again by
// index.
DICOMELEMENT* ZDicomDS::GetLayerElementByName(const char* name) {
  uint32_t index = 0;
  return GetLayerIndex(name, &index) == DICOM_SUCCESS ? GetLayerElementByIndex(index) : nullptr;
}

// The index counts items from 0 in sequence order. `*index` is written only on a match, and no
// match gives DICOM_ERROR_PARAMETER.
uint16_t ZDicomDS::GetLayerIndex(const char* name, uint32_t* index) {
  if (name == nullptr || index == nullptr) return DICOM_ERROR_PARAMETER;
  uint32_t i = 0;
  for (DICOMELEMENT* item = GetLayerElementByIndex(0); item != nullptr; item = NextItem(*this, item), ++i) {
    if (ChildTextIs(*this, item, kGraphicLayerName, name)) {
      *index = i;
      return DICOM_SUCCESS;
    }
  }
  return DICOM_ERROR_PARAMETER;
}

// With removeAnnotations, every graphic annotation item naming this layer goes too. Without it,
// those items keep a layer name that no layer has.
uint16_t ZDicomDS::RemoveLayerByIndex(uint32_t index, bool removeAnnotations) {
  DICOMELEMENT* item = GetLayerElementByIndex(index);
  if (item == nullptr) return DICOM_ERROR_PARAMETER;
  if (removeAnnotations) {
    if (const char* text = ChildText(*this, item, kGraphicLayerName)) {
      // The name is copied so the comparisons read a string owned here rather than text in the
      // data set being edited.
      const std::string name = text;
      for (DICOMELEMENT* a = FindFirstGraphicAnnSQItem(); a != nullptr;) {
        // The next item is taken before `a` may be deleted.
        DICOMELEMENT* next = FindNextGraphicAnnSQItem(a);
        if (ChildTextIs(*this, a, kGraphicLayerName, name.c_str())) DeleteElement(a);
        a = next;
      }
    }
  }
  DeleteElement(item);
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::RemoveLayerByName(const char* name, bool removeAnnotations) {
  uint32_t index = 0;
  if (GetLayerIndex(name, &index) != DICOM_SUCCESS) return DICOM_ERROR_PARAMETER;
  return RemoveLayerByIndex(index, removeAnnotations);
}

// Always removes index 0, and each call deletes that item, so the loop ends. The emptied sequence
// element is then deleted too.
uint16_t ZDicomDS::RemoveAllLayers(bool removeAnnotations) {
  while (GetLayerElementByIndex(0) != nullptr) RemoveLayerByIndex(0, removeAnnotations);
  if (DICOMELEMENT* sequence = Child(*this, nullptr, kGraphicLayers)) DeleteElement(sequence);
  return DICOM_SUCCESS;
}
