// presentation/pres_tree.h: the few element-tree steps the presentation
// state members share: children of an item, items of a sequence, and
// values written with a given VR when their element is new.
#ifndef ZDICOM_PRESENTATION_PRES_TREE_H
#define ZDICOM_PRESENTATION_PRES_TREE_H

#include <zdicom/dataset.h>

#include <cstdint>

namespace zd::presentation {

inline constexpr uint32_t kAppend = 0xFFFFFFFFu;

// Tags of the presentation state's sequences and their contents.
inline constexpr uint32_t kInstanceNumber = 0x00200013, kStudyInstanceUID = 0x0020000D,
                          kSeriesInstanceUID = 0x0020000E, kSOPClassUID = 0x00080016,
                          kSOPInstanceUID = 0x00080018, kReferencedSeries = 0x00081115,
                          kReferencedImage = 0x00081140, kReferencedSOPClass = 0x00081150,
                          kReferencedSOPInstance = 0x00081155, kReferencedFrames = 0x00081160;
inline constexpr uint32_t kGraphicAnnotation = 0x00700001, kGraphicLayerName = 0x00700002,
                          kBoundingBoxUnits = 0x00700003, kAnchorPointUnits = 0x00700004,
                          kGraphicUnits = 0x00700005, kUnformattedText = 0x00700006,
                          kTextObjects = 0x00700008, kGraphicObjects = 0x00700009,
                          kBoundingBoxTopLeft = 0x00700010, kBoundingBoxBottomRight = 0x00700011,
                          kJustification = 0x00700012, kAnchorPoint = 0x00700014,
                          kAnchorPointVisible = 0x00700015, kGraphicDimensions = 0x00700020,
                          kPointCount = 0x00700021, kGraphicData = 0x00700022, kGraphicType = 0x00700023,
                          kGraphicFilled = 0x00700024, kGraphicLayers = 0x00700060, kLayerOrder = 0x00700062,
                          kLayerGray = 0x00700066, kLayerRGB = 0x00700067, kLayerDescription = 0x00700068,
                          kContentLabel = 0x00700080, kContentDescription = 0x00700081,
                          kCreationDate = 0x00700082, kCreationTime = 0x00700083, kCreatorName = 0x00700084;

// The child of `parent` (the top level for null) with `tag`, or null.
DICOMELEMENT* Child(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag);
// That child, inserted with `vr` when absent (a sequence for VR_SQ).
DICOMELEMENT* EnsureChild(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint16_t vr);
// Items of a sequence element (null: none).
uint32_t ItemCount(ZDicomDS& ds, DICOMELEMENT* sequence);
DICOMELEMENT* ItemAt(ZDicomDS& ds, DICOMELEMENT* sequence, uint32_t index);
DICOMELEMENT* NextItem(ZDicomDS& ds, DICOMELEMENT* item);
// Item `index` of `parent`'s sequence `tag`.
DICOMELEMENT* ChildItem(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint32_t index);

// The first value as text in the element's cache (null when absent or empty).
const char* Text(ZDicomDS& ds, DICOMELEMENT* element);
const char* ChildText(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag);
// The first value of an IS or other integer child; false when absent.
bool ChildNumber(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint32_t* value);
// Exact text comparison of a child's first value, padding removed.
bool ChildTextIs(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const char* text);

// Value setters that create the element with `vr` when absent; false on a refused write.
bool PutText(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint16_t vr, const char* text);
bool PutFloats(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const float* values, uint32_t count);
bool PutShorts(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, const uint16_t* values, uint32_t count);
// An IS value from an unsigned number.
bool PutNumber(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint32_t value);
// The raw value of `from` (any VR) into the same tag under `parent`.
bool CopyValue(ZDicomDS& ds, DICOMELEMENT* from, DICOMELEMENT* parent);

}  // namespace zd::presentation

#endif
