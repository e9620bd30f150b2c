// kernel/annot/ann_object.h: the annotation object behind ZANNOBJECT, and the
// rules of which type takes which attributes. Shared by the object calls
// and the page block reader, so that a block can hold nothing an object
// could not.
#ifndef ZDICOM_KERNEL_ANNOT_ANN_OBJECT_H
#define ZDICOM_KERNEL_ANNOT_ANN_OBJECT_H

#include <zdicom/annot.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZAnnObject {
  uint32_t type = 0;
  uint32_t fill = ZANN_FILL_TRANSPARENT;
  std::vector<ZANNPOINT> points;
  ZANNRECT rect{0, 0, 0, 0};  // only for types that own a rectangle
  std::string text;
  ZAnnObject* parent = nullptr;
  std::vector<ZAnnObject*> items;  // containers only; owned
};

namespace zd::kernel::annot {

// Containers inside containers: at most this many levels, the page counting
// as the first, so that copying, saving and reading stay shallow.
inline constexpr uint32_t kMaxDepth = 8;
// Bounds that keep every page block under 4 GiB.
inline constexpr uint32_t kMaxPoints = 1u << 20;
inline constexpr uint32_t kMaxText = 1u << 20;

enum class PointRule {
  kNone,     // no points: containers, and shapes held by their rectangle
  kOne,      // exactly one: a point, a text pointer's anchor
  kTwo,      // exactly two: lines
  kAny,      // any number: polylines, polygons, freehand, curves
};

bool IsKnownType(uint32_t type);
PointRule PointsOf(uint32_t type);
// Types whose rectangle is stored rather than derived from their points.
bool OwnsRect(uint32_t type);
bool TakesText(uint32_t type);
bool IsFinite(const ZANNPOINT& p);
bool IsFinite(const ZANNRECT& r);
// Valid UTF-8 without NUL bytes (shortest forms, no surrogates).
bool IsCleanUtf8(std::string_view text);
// Whether `count` points suit the type.
bool PointCountFits(uint32_t type, uint64_t count);
// Levels of containers in `object`'s subtree (0 for a shape, 1 for an
// empty container), and the levels above it (0 outside any container).
uint32_t Height(const ZAnnObject* object);
uint32_t Depth(const ZAnnObject* object);
void DestroyTree(ZAnnObject* object) noexcept;

}  // namespace zd::kernel::annot

#endif
